// One environment variable set or unset for a scope, then put back exactly as it was.
// Used by tests of every level that change HOME, PATH, DISPLAY and the like.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

// Sets name to value (unsets it when value is nullopt) for its lifetime. The destructor
// restores the earlier value, or unsets the variable again when it was not set before.
// Make it before the code under test starts a thread and drop it after they are joined:
// setenv is not safe beside another thread's getenv or spawn.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // The value the variable had before, nullopt when it was unset.
    const std::optional<std::string>& saved() const { return m_saved; }

private:
    std::string m_name;
    std::optional<std::string> m_saved;
};

}  // namespace testsupport
