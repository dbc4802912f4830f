// UTF-32 <-> UTF-8 conversions, strict in both directions; the prefix test.
#include "platform/text.h"

#include <strings.h>
#include <utf8.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iterator>

static_assert(sizeof(wchar_t) == 4, "wide strings hold one code point per 32-bit character");

namespace platform {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    // The program keeps the C locale, where strncasecmp folds ASCII letters only.
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string wstring_to_string(const std::wstring& wide, bool* failed) {
    try {
        std::string narrow;
        narrow.reserve(wide.size());
        // utfcpp throws on surrogates and on values above U+10FFFF; a negative
        // wchar_t becomes a huge value through the cast and fails the same way.
        for (wchar_t c : wide) utf8::append(static_cast<uint32_t>(c), std::back_inserter(narrow));
        return narrow;
    } catch (const std::exception&) {
        if (failed != nullptr) *failed = true;
        return std::string();
    }
}

std::wstring string_to_wstring(const std::string& narrow, bool* failed) {
    try {
        std::wstring wide;
        wide.reserve(narrow.size());
        // Rejects stray continuation bytes, overlong forms, encoded surrogates,
        // values above U+10FFFF and sequences cut off at the end.
        utf8::utf8to32(narrow.begin(), narrow.end(), std::back_inserter(wide));
        return wide;
    } catch (const std::exception&) {
        if (failed != nullptr) *failed = true;
        return std::wstring();
    }
}

bool isUtf8(const std::string& narrow) { return utf8::is_valid(narrow.begin(), narrow.end()); }

}  // namespace platform
