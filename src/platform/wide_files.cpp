// File calls on wide paths: convert to UTF-8, then call the C library.
#include "platform/wide_files.h"

#include "platform/text.h"

#include <string>

// A path that cannot be converted becomes "", which every file call rejects.
static std::string narrow(const wchar_t* text) {
    return text ? platform::wstring_to_string(text) : std::string();
}

FILE* wfopen_compat(const wchar_t* path, const wchar_t* mode) {
    const std::string narrowPath = narrow(path);
    const std::string narrowMode = narrow(mode);
    if (narrowMode.empty()) return nullptr;
    return std::fopen(narrowPath.c_str(), narrowMode.c_str());
}

int wremove_compat(const wchar_t* path) {
    return std::remove(narrow(path).c_str());
}

int wrename_compat(const wchar_t* from, const wchar_t* to) {
    return std::rename(narrow(from).c_str(), narrow(to).c_str());
}
