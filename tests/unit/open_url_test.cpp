// Handing web addresses to the opener: which texts count as web URLs, the opener's
// exact argument vector and descriptors, that it is not waited for but reaped once it
// has ended, and the open-URL action's line when it cannot be started.
#include "platform/open_url.h"
#include "app/actions.h"
#include "downloader/journal.h"
#include "platform/process.h"
#include "support/captured_stdout.h"
#include "support/downloader_probe.h"
#include "support/scoped_env.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// True when this process has no child at all, running or waiting to be reaped.
bool noChildLeft() {
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Reaps ended children until none is left; false when one is still there after 10 s
// (a liveness bound, not a speed check).
bool reapedToTheLast() {
    for (int i = 0; i < 500; ++i) {
        platform::reapEndedChildren();
        if (noChildLeft()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Waits (bounded) for a file to appear; its content, or "" when it never does.
std::string waitForFile(const std::string& path) {
    for (int i = 0; i < 500 && access(path.c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return testsupport::readFile(path);
}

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
    EXPECT_TRUE(reapedToTheLast());
}

// The opener waits for a gate that the test opens only after openWebUrl has returned,
// then writes whether it got descriptor 57, its parent and the URL it got. Had
// anything waited for it, it would have given up on the gate first.
TEST(OpenUrlTest, OpenerOutlivesTheCallAndIsReapedOnceEnded) {
    const std::string dir = testsupport::makeTempDir();
    const std::string opener = dir + "/opener";
    ASSERT_TRUE(
        testsupport::writeFile(opener,
                               "#!/bin/sh\n"
                               "dir=$(dirname \"$0\")\n"
                               "if [ -e /proc/$$/fd/57 ]; then fd=open; else fd=closed; fi\n"
                               "i=0\n"
                               "while [ ! -e \"$dir/gate\" ] && [ $i -lt 200 ]; do\n"
                               "    sleep 0.05; i=$((i+1))\n"
                               "done\n"
                               "if [ -e \"$dir/gate\" ]; then gate=open; else gate=shut; fi\n"
                               "parent=$(cut -d' ' -f4 /proc/$$/stat)\n"
                               "printf '%s\\n%s\\n%s\\n%s' \"$fd\" \"$gate\" \"$parent\" \"$1\" >\"$dir/seen.tmp\"\n"
                               "mv \"$dir/seen.tmp\" \"$dir/seen\"\n"));
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    const int own = open("/dev/null", O_RDONLY);  // no close-on-exec, like the instance lock
    ASSERT_GE(own, 0);
    ASSERT_EQ(dup2(own, 57), 57);

    const std::string url = "https://dl.example.com/velunari.dmg?a=1&b=$(id)";
    ASSERT_TRUE(platform::openWebUrl(url, opener));
    close(57);
    close(own);
    // Returns at once although the opener still runs.
    platform::reapEndedChildren();
    ASSERT_TRUE(testsupport::writeFile(dir + "/gate", ""));

    const std::string seen = waitForFile(dir + "/seen");
    std::vector<std::string> lines;
    for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
        end = seen.find('\n', start);
        lines.push_back(seen.substr(start, end == std::string::npos ? end : end - start));
    }
    ASSERT_EQ(lines.size(), 4u) << "the opener never reported: '" << seen << "'";
    EXPECT_EQ(lines[0], "closed") << "a descriptor of ours reached the opener";
    EXPECT_EQ(lines[1], "open") << "nothing waited for the opener";
    EXPECT_EQ(lines[2], std::to_string(getpid())) << "started directly, with no copy of ours in between";
    EXPECT_EQ(lines[3], url);
    EXPECT_TRUE(reapedToTheLast());
    testsupport::removeTree(dir);
}

// Neither writes anything: what happened comes back, for the caller to tell.
TEST(OpenUrlTest, RefusedUrlOrUnstartableOpenerSaysWhichAndWhy) {
    using Result = platform::UrlOpening::Result;
    testsupport::StubCommand opener("xdg-open");
    testsupport::CapturedStderr err;
    for (const char* text : {"", "file:///etc/passwd", "velunari.dmg"}) {
        const platform::UrlOpening refused = platform::openWebUrl(text);
        EXPECT_FALSE(refused) << text;
        EXPECT_EQ(refused.result, Result::refused) << text;
    }

    const platform::UrlOpening failed = platform::openWebUrl("https://example.com/", "/nonexistent/opener");
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.result, Result::openerNotStarted);
    EXPECT_EQ(failed.opener, "/nonexistent/opener");
    EXPECT_EQ(failed.error, std::strerror(ENOENT));
    EXPECT_EQ(err.take(), "");
    EXPECT_TRUE(noChildLeft());

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(opener.calls().empty());
}

// The button's action with no opener on the PATH: the open-URL event is queued all the
// same, and the journal's line names the opener and the reason.
TEST(OpenUrlAction, OpenerThatCannotStartIsToldThroughTheJournal) {
    const std::string empty = testsupport::makeTempDir();
    DownloaderProbe downloader;
    Journal journal;
    {
        const testsupport::ScopedEnv path("PATH", empty);
        testsupport::CapturedStderr err;
        openURL(downloader, journal, "https://example.com/velunari.dmg");
        EXPECT_EQ(err.take(), "open url: cannot start xdg-open: No such file or directory\n");
    }
    EXPECT_EQ(downloader.takeEvents().codes(), std::vector<std::string>{"11227"});
    EXPECT_TRUE(noChildLeft());
    testsupport::removeTree(empty);
}

}  // namespace
