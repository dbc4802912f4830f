// Save, change and restore of one environment variable.
#include "support/scoped_env.h"

#include <cstdlib>
#include <utility>

namespace testsupport {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
    // An empty string still counts as a value: the variable is then set but empty, and only
    // nullopt removes it.
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
    // Copied into m_saved before put runs, because setenv or unsetenv may invalidate the pointer
    // getenv returned.
    if (const char* old = std::getenv(m_name.c_str())) m_saved = old;
    put(m_name, value);
}

ScopedEnv::~ScopedEnv() { put(m_name, m_saved); }

}  // namespace testsupport
