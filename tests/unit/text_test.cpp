// Strict UTF-32 <-> UTF-8 conversions and the prefix test.
#include "platform/text.h"
#include "downloader/downloader_object.h"
#include "support/captured_stdout.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace {

// The conversions live in the platform layer; the downloader's statics hand them on.
struct Conversions {
    const char* name;
    std::string (*toNarrow)(const std::wstring&);
    std::wstring (*toWide)(const std::string&);
};
const Conversions kConversions[] = {
    {"platform", [](const std::wstring& wide) { return platform::wstring_to_string(wide); },
     [](const std::string& narrow) { return platform::string_to_wstring(narrow); }},
    {"downloaderObject", downloaderObject::wstring_to_string, downloaderObject::string_to_wstring},
};

TEST(TextConversion, ValidTextConvertsBothWaysWithoutMessages) {
    struct Case {
        std::wstring wide;
        std::string narrow;
    };
    const Case cases[] = {
        {L"", ""},
        {L"velunari.dmg", "velunari.dmg"},
        {std::wstring(1, wchar_t(0x1F600)), "\xF0\x9F\x98\x80"},
        {L"/home/\x7528\x6237", "/home/\xE7\x94\xA8\xE6\x88\xB7"},
        // A leading byte-order mark is an ordinary character in both directions.
        {std::wstring(1, wchar_t(0xFEFF)) + L"a",
         "\xEF\xBB\xBF"
         "a"},
        {std::wstring(1, wchar_t(0x10FFFF)), "\xF4\x8F\xBF\xBF"},
        {std::wstring(1, wchar_t(0xE000)), "\xEE\x80\x80"},
        {std::wstring(1, L'\0') + L"x", std::string("\0x", 2)},
    };
    for (const Conversions& convert : kConversions) {
        SCOPED_TRACE(convert.name);
        for (const Case& c : cases) {
            testsupport::CapturedStderr err;
            const std::string narrow = convert.toNarrow(c.wide);
            const std::wstring wide = convert.toWide(c.narrow);
            EXPECT_EQ(err.take(), "");
            EXPECT_EQ(narrow, c.narrow);
            EXPECT_EQ(wide, c.wide) << c.narrow;
        }
    }
}

// A failure is an empty result and, when asked for, the failed flag; nothing is printed (the
// journal tells it where the downloader converts).
TEST(TextConversion, InvalidWideTextGivesEmptyResultAndTheFailedFlag) {
    const std::wstring cases[] = {
        std::wstring(1, wchar_t(0xD800)),         std::wstring(1, wchar_t(0xDFFF)),
        L"ok" + std::wstring(1, wchar_t(0xDC00)), std::wstring(1, wchar_t(0x110000)),
        L"abc" + std::wstring(1, wchar_t(-1)),
    };
    for (const Conversions& convert : kConversions) {
        SCOPED_TRACE(convert.name);
        for (const std::wstring& wide : cases) {
            testsupport::CapturedStderr err;
            EXPECT_EQ(convert.toNarrow(wide), "");
            EXPECT_EQ(err.take(), "");
        }
    }
    for (const std::wstring& wide : cases) {
        bool failed = false;
        EXPECT_EQ(platform::wstring_to_string(wide, &failed), "");
        EXPECT_TRUE(failed);
    }
    bool failed = false;
    EXPECT_EQ(platform::wstring_to_string(L"ok", &failed), "ok");
    EXPECT_FALSE(failed);
}

TEST(TextConversion, MalformedUtf8GivesEmptyResultAndTheFailedFlag) {
    const std::string cases[] = {
        "\xFF",                 // never a UTF-8 byte
        "\xC0\xAF",             // overlong "/"
        "\xE4\xB8",             // cut off at the end
        "ok\x80",               // stray continuation byte
        "\xC1\x81",             // lead byte C1
        "\xF5\x80\x80\x80",     // lead byte above F4
        "\xED\xA0\x80",         // encoded surrogate U+D800
        "\xF4\x90\x80\x80",     // U+110000
        "\xE0\x80\xAF",         // overlong three-byte form
        "abc\xE4\xB8\xAD\xE4",  // valid text followed by a cut-off sequence
    };
    for (const Conversions& convert : kConversions) {
        SCOPED_TRACE(convert.name);
        for (const std::string& narrow : cases) {
            testsupport::CapturedStderr err;
            EXPECT_EQ(convert.toWide(narrow), L"") << testing::PrintToString(narrow);
            EXPECT_EQ(err.take(), "");
        }
    }
    for (const std::string& narrow : cases) {
        bool failed = false;
        EXPECT_EQ(platform::string_to_wstring(narrow, &failed), L"");
        EXPECT_TRUE(failed) << testing::PrintToString(narrow);
    }
    bool failed = false;
    EXPECT_EQ(platform::string_to_wstring("ok", &failed), L"ok");
    EXPECT_FALSE(failed);
}

TEST(TextConversion, RandomValidCodePointsRoundTrip) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<uint32_t> pick(1, 0x10FFFF);
    std::uniform_int_distribution<int> length(1, 64);
    for (int round = 0; round < 500; ++round) {
        std::wstring wide;
        for (int i = length(random); i > 0; --i) {
            uint32_t cp = pick(random);
            if (cp >= 0xD800 && cp <= 0xDFFF) cp -= 0x800;
            wide.push_back(static_cast<wchar_t>(cp));
        }
        const std::string narrow = platform::wstring_to_string(wide);
        ASSERT_FALSE(narrow.empty());
        ASSERT_EQ(platform::string_to_wstring(narrow), wide);
    }
}

// ASCII letters match without case; nothing else is folded, and the text's length counts
// (a view of a header line that is not NUL-terminated).
TEST(StartsWithNoCase, ComparesTheLeadingCharactersIgnoringAsciiCase) {
    const struct {
        std::string_view text;
        std::string_view prefix;
        bool starts;
    } cases[] = {
        {"HTTP/1.1 200 OK", "HTTP/", true},
        {"http/2 206", "HTTP/", true},
        {"Proxy-Authorization: Basic eA==", "proxy-authorization:", true},
        {"hTtPs://example", "https://", true},
        {"anything", "", true},
        {"HTTP", "HTTP/", false},
        {"", "h", false},
        {"HTTPX", "HTTP/", false},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9t", false},  // only ASCII is folded
        {std::string_view("HTTP/1.1", 4), "HTTP/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::startsWithNoCase(c.text, c.prefix), c.starts) << c.text << " / " << c.prefix;
    }
}

}  // namespace
