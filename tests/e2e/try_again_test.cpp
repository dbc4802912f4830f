// The failure screen's Try again and the speed line, as a user meets them under Xvfb
// against the local services: a package host that fails every attempt until it is
// mended, tried again by a click and by Enter; and a throttled download that shows
// its speed under the bar.
#include "launcher_config.h"
#include "support/event_log.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <json/json.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Last: it brings in Xlib, whose macros clash with names in other headers.
#include "support/e2e.h"

namespace {

using e2e::Rgb;
using e2e::Shot;
using testsupport::EventLog;

constexpr int kDrop = 100000;  // bytes each failing GET sends before the host drops it

// The Try again button at a point above its label: the picture's blue.
bool retryShown(const Shot& shot) {
    if (shot.rgb.empty()) return false;
    const Rgb c = shot.at(700, 510);
    return c.r < 60 && c.g > 110 && c.b > 150;
}

class TryAgainE2eTest : public e2e::LauncherE2eTest {
protected:
    // Starts the launcher and finds its window; false (with the reason) when either fails.
    ::testing::AssertionResult launchWithWindow() {
        launcher = launch();
        if (launcher <= 0) return ::testing::AssertionFailure() << "not started";
        window = waitForWindow(launcher);
        if (!window) return ::testing::AssertionFailure() << "no window; stderr: " << errorOutput(0);
        display.origin(window, originX, originY);
        return ::testing::AssertionSuccess();
    }
    Shot screenshot() const { return display.shot(originX, originY, e2e::kWindowWidth, e2e::kWindowHeight); }
    Shot waitForScreen(const std::function<bool(const Shot&)>& test, double seconds) const {
        Shot shot;
        waitFor([&] { return test(shot = screenshot()); }, seconds);
        return shot;
    }
    void mouse(int x, int y, const std::vector<std::string>& more = {}) { mouseAt(originX + x, originY + y, more); }

    // The failing host, the failure screen, the host mended, then tryAgain (a click or
    // a key): one resuming GET, the package placed and opened, the events in order.
    void failThenTryAgain(const std::string& name, const std::function<void()>& tryAgain) {
        DevServices services;
        const std::string mended = services.dir() + "/mended";
        ASSERT_TRUE(services.start(
            DevServices::Options().all().packageMode("drop-each:" + std::to_string(kDrop)).packageMendedBy(mended)));
        testsupport::StubCommand opener(config::kOpenCommand);
        ASSERT_TRUE(launchWithWindow());

        ASSERT_TRUE(waitFor([&] { return EventLog::fromReportLog(services.reportLog()).has("11225"); }, 60))
            << "no final transfer failure; stdout: " << output(0);
        const Shot failed = waitForScreen(retryShown, 10);
        failed.save(name + "_failed");
        ASSERT_TRUE(retryShown(failed)) << "no Try again button";
        const auto gets = [&] {
            std::vector<std::string> ranges;
            for (const Json::Value& request : services.packageLog()) {
                if (request["method"].asString() == "GET") ranges.push_back(request["range"].asString());
            }
            return ranges;
        };
        const std::vector<std::string> before = gets();
        ASSERT_EQ(before.size(), 4u) << "the first attempt and three retries";
        EXPECT_TRUE(opener.calls().empty());

        std::ofstream(mended).put('\n');
        tryAgain();
        ASSERT_EQ(waitForExit(launcher, 60), 0) << "stderr: " << errorOutput(0);

        std::vector<std::string> expected = before;
        expected.push_back("bytes=" + std::to_string(4 * kDrop) + "-");
        EXPECT_EQ(gets(), expected) << "exactly one more GET, resuming the partial file";
        const std::string package = home + "/velunari.dmg";
        EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{package}}));

        const EventLog events = EventLog::fromReportLog(services.reportLog());
        EXPECT_EQ(events.codes({11214, 11215, 11216, 11217, 11218, 11219, 11225, 11228}),
                  (std::vector<std::string>{"11215", "11215", "11215", "11225", "11228", "11214", "11216", "11218",
                                            "11219"}));
        const std::vector<Json::Value> tries = events.withCode("11228");
        ASSERT_EQ(tries.size(), 1u);
        EXPECT_EQ(tries[0]["times"].asString(), "1");
        EXPECT_EQ(tries[0]["url"].asString(), DevServices::packageUrl("mac_intel"));
    }

    pid_t launcher = -1;
    ::Window window = 0;
    int originX = 0, originY = 0;
};

TEST_F(TryAgainE2eTest, AClickOnTryAgainResumesOnceTheHostIsMended) {
    failThenTryAgain("try_again_click", [this] {
        const Point retry = centreOf("retry");
        mouse(retry.x, retry.y, {"click", "1"});
    });
}

TEST_F(TryAgainE2eTest, EnterOnTheFailureScreenTriesAgain) {
    failThenTryAgain("try_again_enter", [this] { mouse(300, 300, {"key", "Return"}); });
}

// The caption's colour, #dfe7ff at 90 %, over the dark background.
bool textColoured(Rgb c) { return c.r > 120 && c.g > 120 && c.b > 140 && c.b >= c.r; }

TEST_F(TryAgainE2eTest, SpeedLineShowsUnderTheBarDuringAThrottledDownload) {
    DevServices services;
    // 4 MiB at 256 KiB a second: about 16 seconds of transfer.
    ASSERT_TRUE(services.start(DevServices::Options().all().packageMode("slow:262144")));
    testsupport::StubCommand opener(config::kOpenCommand);
    ASSERT_TRUE(launchWithWindow());
    ASSERT_TRUE(waitFor([&] { return EventLog::fromReportLog(services.reportLog()).has("11204"); }, 60))
        << "no transfer started";

    // The band between the bar (to y 470) and the caption (from y 504).
    const auto lineShown = [](const Shot& s) {
        return !s.rgb.empty() && s.count(60, 474, 790, 496, textColoured) > 40;
    };
    const Shot shot = waitForScreen(lineShown, 15);
    shot.save("speed_line");
    EXPECT_TRUE(lineShown(shot)) << "no speed line under the bar";
    EXPECT_EQ(shot.count(60, 474, 200, 496, textColoured), 0) << "centred: nothing at the bar's left end";

    const Point close = centreOf("close");
    mouse(close.x, close.y, {"click", "1"});
    EXPECT_EQ(waitForExit(launcher, 30), 0) << errorOutput(0);
}

}  // namespace
