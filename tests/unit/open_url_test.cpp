// Handing web addresses to the opener: which texts count as web URLs, and the
// opener's exact argument vector.
#include "platform/open_url.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(OpenUrlTest, OnlyHttpAndHttpsAddressesAreWebUrls) {
    const struct {
        std::string text;
        bool web;
    } cases[] = {
        {"https://dl.example.com/release/velunari/v1.1.7/velunari.dmg", true},
        {"http://127.0.0.1:19042/p?a=1&b=$(id)", true},
        {"HTTPS://Example.COM/", true},
        {"", false},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https:example.com", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com/x", false},
        {"javascript:alert(1)", false},
        {"-https://example.com", false},
        {"https://exa mple.com/", false},
        {"https://example.com/\n--help", false},
        {std::string("https://example.com/\0x", 21), false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::isWebUrl(c.text), c.web) << "'" << c.text << "'";
}

TEST(OpenUrlTest, OpenerGetsTheUrlAsItsOnlyArgument) {
    testsupport::StubCommand opener("xdg-open");
    const std::string url = "https://dl.example.com/a b'\"$(touch x);?q=1&r=2";
    // Spaces are refused; the same text without them goes through untouched.
    ASSERT_FALSE(platform::openWebUrl(url));
    const std::string plain = "https://dl.example.com/a'\"$(touch%20x);?q=1&r=2";
    ASSERT_TRUE(platform::openWebUrl(plain));

    std::vector<std::vector<std::string>> calls;
    for (int i = 0; i < 250 && calls.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        calls = opener.calls();
    }
    ASSERT_EQ(calls.size(), 1u) << "the refused URL started nothing";
    EXPECT_EQ(calls[0], std::vector<std::string>{plain});
}

TEST(OpenUrlTest, RefusedOrUnstartableOpenerReportsFalse) {
    testsupport::StubCommand opener("xdg-open");
    for (const char* text : {"", "file:///etc/passwd", "velunari.dmg"}) EXPECT_FALSE(platform::openWebUrl(text)) << text;

    testing::internal::CaptureStderr();
    EXPECT_FALSE(platform::openWebUrl("https://example.com/", "/nonexistent/opener"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/nonexistent/opener"), std::string::npos);

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(opener.calls().empty());
}

}  // namespace
