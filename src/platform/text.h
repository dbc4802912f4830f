// Strict UTF-32 <-> UTF-8 conversion of wide strings (one code point per wchar_t), and
// the ASCII prefix test that URLs and header lines are read with. Used by every layer.
#pragma once

#include <string>
#include <string_view>

namespace platform {
// Any thread. On a value that is not a code point: "", and *failed set when failed is given.
std::string wstring_to_string(const std::wstring& wide, bool* failed = nullptr);
// Any thread. On bytes that are not UTF-8: L"", and *failed set when failed is given.
std::wstring string_to_wstring(const std::string& narrow, bool* failed = nullptr);
// Any thread. Whether narrow is UTF-8 by the rules string_to_wstring applies; prints nothing.
bool isUtf8(const std::string& narrow);
// Any thread. Whether text begins with prefix, ASCII letters compared without case (a
// scheme, a header's name).
bool startsWithNoCase(std::string_view text, std::string_view prefix);
}  // namespace platform
