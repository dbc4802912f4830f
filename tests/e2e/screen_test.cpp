// The launcher screen as a user sees it, under Xvfb against the local services:
// screenshots of the downloading and failed states, the hovered button, and the
// two buttons clicked with xdotool. Screenshots are kept in <build>/screenshots.
#include "launcher_config.h"
#include "support/e2e.h"
#include "support/event_log.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using e2e::Rgb;
using e2e::Shot;
using testsupport::EventLog;

bool bright(Rgb c) { return c.r > 180 && c.g > 180 && c.b > 180; }
// Thin text scaled to its drawn size is grey rather than white on the dark background.
bool light(Rgb c) { return c.r > 110 && c.g > 110 && c.b > 110; }

class LauncherScreenTest : public e2e::LauncherE2eTest {
protected:
    void launch() {
        launcher = e2e::LauncherE2eTest::launch();
        ASSERT_GT(launcher, 0);
    }

    // The launcher's top-level window and its place on the screen, once drawn.
    bool findWindow() {
        window = waitForWindow(launcher);
        if (!window) return false;
        display.origin(window, originX, originY);
        return true;
    }

    Shot screenshot() { return display.shot(originX, originY, e2e::kWindowWidth, e2e::kWindowHeight); }

    // Waits for a screenshot for which test holds; the last one taken either way.
    Shot waitForScreen(const std::function<bool(const Shot&)>& test, double seconds) {
        Shot shot;
        waitFor([&] { return test(shot = screenshot()); }, seconds);
        return shot;
    }

    // xdotool at a point of the window, then the given actions (e.g. "click", "1").
    void mouse(int x, int y, std::vector<std::string> more = {}) { mouseAt(originX + x, originY + y, more); }

    std::string errorOutput() const { return e2e::LauncherE2eTest::errorOutput(0); }

    pid_t launcher = -1;
    Window window = 0;
    int originX = 0, originY = 0;
};

// Bar colours: fill starts at (0, 174, 255); the track is (41, 41, 66).
bool fill(Rgb c) { return c.r < 60 && c.g > 140 && c.b > 200; }
bool track(Rgb c) { return std::abs(c.r - 41) < 12 && std::abs(c.g - 41) < 12 && std::abs(c.b - 66) < 12; }

TEST_F(LauncherScreenTest, DownloadingShowsBarCaptionAndFigureAndTheCloseButtonEndsIt) {
    DevServices services;
    // 4 MiB at 256 KiB a second: about 16 seconds of transfer.
    ASSERT_TRUE(services.start(DevServices::Options().all().packageMode("slow:262144")));
    testsupport::StubCommand opener(config::kOpenCommand);
    launch();
    ASSERT_TRUE(findWindow()) << errorOutput();

    ASSERT_TRUE(waitFor([&] { return EventLog::fromReportLog(services.reportLog()).has("11206"); }, 60))
        << "no progress past 20 %";
    const Shot shot = waitForScreen([](const Shot& s) { return !s.rgb.empty() && fill(s.at(70, 464)); }, 10);
    shot.save("downloading");
    EXPECT_TRUE(fill(shot.at(70, 464))) << "the fill starts at the bar's left end";
    EXPECT_TRUE(track(shot.at(780, 464))) << "the track shows at the right end, before the end of the transfer";
    EXPECT_GT(shot.count(310, 504, 483, 520, light), 30) << "caption";
    EXPECT_GT(shot.count(499, 501, 540, 525, bright), 40) << "percent figure";
    EXPECT_EQ(shot.count(555, 504, 643, 544, fill), 0) << "no open-URL button while downloading";

    const Point close = centreOf("close");
    mouse(close.x, close.y, {"click", "1"});
    EXPECT_EQ(waitForExit(launcher, 30), 0) << errorOutput();
    EXPECT_TRUE(opener.calls().empty()) << "closing opens nothing";
    EXPECT_FALSE(EventLog::fromReportLog(services.reportLog()).has("11227"));
}

// The screen is drawn only when something shown changes: the background's steps (one
// every two seconds) and the moving figure must still reach the screen.
TEST_F(LauncherScreenTest, BackgroundStepsAndFigureChangesAreDrawn) {
    DevServices services;
    ASSERT_TRUE(services.start(DevServices::Options().all().packageMode("slow:262144")));
    testsupport::StubCommand opener(config::kOpenCommand);
    launch();
    ASSERT_TRUE(findWindow()) << errorOutput();

    // A fingerprint of a box of the screen: its bytes, row by row.
    auto box = [](const Shot& shot, int x0, int y0, int x1, int y1) {
        std::string bytes;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const Rgb c = shot.at(x, y);
                bytes += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
            }
        }
        return bytes;
    };
    std::set<std::string> backgrounds;
    std::set<std::string> figures;
    waitFor(
        [&] {
            const Shot shot = screenshot();
            if (shot.rgb.empty()) return false;
            backgrounds.insert(box(shot, 100, 100, 300, 300));
            figures.insert(box(shot, 499, 501, 560, 525));
            return backgrounds.size() >= 3 && figures.size() >= 3;
        },
        20);
    EXPECT_GE(backgrounds.size(), 3u) << "background steps drawn";
    EXPECT_GE(figures.size(), 3u) << "figures drawn";

    const Point close = centreOf("close");
    mouse(close.x, close.y, {"click", "1"});
    EXPECT_EQ(waitForExit(launcher, 30), 0) << errorOutput();
}

TEST_F(LauncherScreenTest, FailureShowsMessageAndButtonThatLightsUpAndOpensThePackageUrl) {
    DevServices services;
    ASSERT_TRUE(services.start(DevServices::Options().all().packageMode("404")));
    testsupport::StubCommand opener(config::kOpenCommand);
    launch();
    ASSERT_TRUE(findWindow()) << errorOutput();

    // Button colours at a point above its label: (0, 146, 214) and, hovered, (51, 194, 255).
    auto buttonShown = [](const Shot& s) { return !s.rgb.empty() && s.at(600, 510).b > 150 && s.at(600, 510).r < 30; };
    const Shot failed = waitForScreen(buttonShown, 60);
    failed.save("failed");
    ASSERT_TRUE(buttonShown(failed)) << errorOutput();
    EXPECT_GT(failed.count(223, 516, 495, 532, [](Rgb c) { return c.r > 150 && c.g > 120; }), 30) << "failure message";
    EXPECT_EQ(failed.count(499, 501, 550, 525, bright), 0) << "no percent figure after a failure";
    EXPECT_EQ(failed.count(310, 504, 483, 515, light), 0) << "no downloading caption after a failure";

    const Point openUrl = centreOf("openUrl");
    mouse(openUrl.x, openUrl.y);
    auto hovered = [](const Shot& s) { return !s.rgb.empty() && s.at(600, 510).r > 30; };
    const Shot lit = waitForScreen(hovered, 10);
    lit.save("failed_hover");
    ASSERT_TRUE(hovered(lit));
    const Rgb before = failed.at(600, 510), after = lit.at(600, 510);
    EXPECT_GT(after.r + after.g + after.b, before.r + before.g + before.b + 60) << "the hovered button is brighter";

    mouse(openUrl.x, openUrl.y, {"click", "1"});
    EXPECT_EQ(waitForExit(launcher, 30), 0) << errorOutput();
    ASSERT_TRUE(waitFor([&] { return !opener.calls().empty(); }, 10));
    EXPECT_EQ(opener.calls(), std::vector<std::vector<std::string>>{{DevServices::packageUrl("mac_intel")}});
    bool reported = false;
    for (const Json::Value& record : EventLog::fromReportLog(services.reportLog()).withCode("11227")) {
        reported = true;
        EXPECT_EQ(record["url"].asString(), DevServices::packageUrl("mac_intel"));
    }
    EXPECT_TRUE(reported) << "the open-URL event";
}

}  // namespace
