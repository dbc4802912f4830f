// The real launcher under Xvfb: window geometry and shape, one copy at a time,
// the installed-client path, and the endings with their event delivery.
#include "build_paths.h"
#include "launcher_config.h"
#include "support/e2e.h"
#include "support/event_log.h"
#include "support/instance_port.h"
#include "support/report_records.h"
#include "support/scoped_env.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

using e2e::isRootColour;

constexpr int kWindowX = 215;  // (1280 - 850) / 2
constexpr int kWindowY = 222;  // (1024 - 580) / 2

// The installed client bundle, created for one test and removed after it.
class InstalledClient {
public:
    InstalledClient() {
        const std::string path = config::kClientPath;
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            mkdir(path.substr(0, slash).c_str(), 0755);
        }
        created_ = testsupport::writeFile(path, "client\n");
    }
    ~InstalledClient() { std::remove(config::kClientPath); }
    bool created() const { return created_; }

private:
    bool created_ = false;
};

using LauncherTest = e2e::LauncherE2eTest;

// True when the instance port could be bound now (the probe is closed again at once).
bool instancePortFree() {
    const int probe = testsupport::takeInstancePort(false);
    if (probe < 0) return false;
    close(probe);
    return true;
}

TEST_F(LauncherTest, WindowIsCentredUndecoratedAndCutToRoundedCorners) {
    const pid_t launcher = launch();
    const ::Window window = waitForWindow(launcher);
    ASSERT_NE(window, 0u) << "no window drawn; stderr: " << errorOutput(0);

    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display.x(), window, &attributes));
    EXPECT_EQ(attributes.width, 850);
    EXPECT_EQ(attributes.height, 580);
    int x = 0;
    int y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display.x(), window, DefaultRootWindow(display.x()), 0, 0, &x, &y, &child);
    EXPECT_EQ(x, kWindowX);
    EXPECT_EQ(y, kWindowY);
    // No title bar: the window asks the window manager for no decorations at all.
    const Atom motifHints = XInternAtom(display.x(), "_MOTIF_WM_HINTS", False);
    EXPECT_TRUE(display.cardinal(window, motifHints, 0) & 2) << "decorations flag";
    EXPECT_EQ(display.cardinal(window, motifHints, 2), 0) << "decorations";

    auto shot = display.screenshot();
    ASSERT_TRUE(shot);
    struct Probe {
        int x, y;  // relative to the window's top-left corner
        bool window;
    };
    // clang-format off
    const Probe probes[] = {
        // Just outside the window's rectangle.
        {-1, 290, false},
        {850, 290, false},
        {425, -1, false},
        {425, 580, false},
        // The four corners, outside the radius-20 arcs.
        {0, 0, false},
        {849, 0, false},
        {0, 579, false},
        {849, 579, false},
        {5, 5, false},
        {844, 5, false},
        {5, 574, false},
        {844, 574, false},
        {15, 0, false},
        {834, 0, false},
        {0, 15, false},
        {849, 564, false},
        // Just inside the arcs, and the straight edges.
        {7, 7, true},
        {842, 7, true},
        {7, 572, true},
        {842, 572, true},
        {16, 0, true},
        {833, 0, true},
        {0, 20, true},
        {849, 559, true},
        {425, 0, true},
        {425, 579, true},
        {0, 290, true},
        {849, 290, true},
    };
    // clang-format on
    for (const Probe& p : probes) {
        EXPECT_EQ(!isRootColour(shot.get(), kWindowX + p.x, kWindowY + p.y), p.window)
            << "pixel " << p.x << "," << p.y << " of the window";
    }
}

TEST_F(LauncherTest, SecondCopyExitsWithStatusOneAndOpensNoWindow) {
    const pid_t first = launch();
    ASSERT_NE(waitForWindow(first), 0u) << "stderr: " << errorOutput(0);

    const pid_t second = launch();
    EXPECT_EQ(waitForExit(second, 20), 1);
    EXPECT_EQ(output(1), "");
    EXPECT_EQ(errorOutput(1), "");
    EXPECT_EQ(display.windowOf(second), 0u);
    EXPECT_TRUE(stillRunning(first));
    EXPECT_TRUE(display.viewable(display.windowOf(first)));
}

TEST_F(LauncherTest, ForeignProgramOnTheInstancePortMakesEveryStartExitOne) {
    const int holder = testsupport::takeInstancePort(true);
    ASSERT_GE(holder, 0) << "port 23164 is taken";

    for (int start = 0; start < 2; ++start) {
        const pid_t launcher = launch();
        EXPECT_EQ(waitForExit(launcher, 20), 1) << "start " << start;
        EXPECT_EQ(output(start), "");
        EXPECT_EQ(errorOutput(start), "");
        EXPECT_EQ(display.windowOf(launcher), 0u);
    }
    close(holder);
}

TEST_F(LauncherTest, NoDisplayIsLoggedAndAborts) {
    const testsupport::ScopedEnv noDisplay("DISPLAY", std::nullopt);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const pid_t launcher = launch();
    EXPECT_EQ(waitForExit(launcher, 20), 128 + SIGABRT);
    EXPECT_NE(("\n" + errorOutput(0)).find("\nOpenGL 3 is not supported\n"), std::string::npos) << errorOutput(0);
}

TEST_F(LauncherTest, InstalledClientIsStartedAndNothingIsDownloaded) {
    if (std::string(config::kClientPath).rfind(build_paths::kBuildDir, 0) != 0) {
        GTEST_SKIP() << "the client path is outside the build tree: " << config::kClientPath;
    }
    InstalledClient client;
    ASSERT_TRUE(client.created());
    const struct {
        const char* name;
        bool childSignalIgnored;  // by the parent, so the launcher inherits it
    } cases[] = {
        {"plain start", false},
        {"started with SIGCHLD ignored", true},
    };
    for (size_t start = 0; start < sizeof cases / sizeof cases[0]; ++start) {
        SCOPED_TRACE(cases[start].name);
        DevServices services;
        ASSERT_TRUE(services.start(DevServices::Options().all()));
        testsupport::StubCommand starter(config::kClientStartCommand);
        const testsupport::ScratchDir caseHome;

        // Ignored only around the start: this test still waits for the launcher.
        struct sigaction ignore {
        }, before{};
        ignore.sa_handler = SIG_IGN;
        if (cases[start].childSignalIgnored) sigaction(SIGCHLD, &ignore, &before);
        const pid_t launcher = launch(caseHome.path);
        if (cases[start].childSignalIgnored) sigaction(SIGCHLD, &before, nullptr);
        EXPECT_EQ(waitForExit(launcher, 60), 0) << "stderr: " << errorOutput(start);

        const auto calls = starter.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], std::vector<std::string>{config::kClientPath});
        EXPECT_NE(output(start).find("命令执行成功--------\n"), std::string::npos) << output(start);
        EXPECT_EQ(errorOutput(start).find("打开出错"), std::string::npos) << errorOutput(start);
        const std::vector<std::string> expected{"11201", "11221", "11224"};
        EXPECT_EQ(testsupport::EventLog::fromReportLog(services.reportLog()).codes(), expected);
        EXPECT_TRUE(services.versionLog().empty());
        EXPECT_TRUE(services.packageLog().empty());
        EXPECT_NE(access((caseHome.path + "/velunari.dmg").c_str(), F_OK), 0);
    }
}

TEST_F(LauncherTest, ClosingTheWindowHidesItEndsWithZeroAndKeepsQueuedEvents) {
    // Each report is held for a second and then cut, so events are still queued when the
    // window closes.
    DevServices services;
    ASSERT_TRUE(services.start(DevServices::Options().report().reportMode("hang").hangSeconds(1)));
    testsupport::StubCommand opener(config::kOpenCommand);

    const pid_t launcher = launch();
    const ::Window window = waitForWindow(launcher);
    ASSERT_NE(window, 0u) << "stderr: " << errorOutput(0);
    const size_t postedBeforeClose = services.reportLog().size();
    display.requestClose(window);

    // Hidden at once, while the queued events are still being dealt with.
    bool hiddenWhileRunning = false;
    waitFor(
        [&] {
            if (!display.viewable(display.windowOf(launcher))) {
                hiddenWhileRunning = stillRunning(launcher);
                return true;
            }
            return false;
        },
        10);
    EXPECT_TRUE(hiddenWhileRunning);

    EXPECT_EQ(waitForExit(launcher, 120), 0) << "stderr: " << errorOutput(0);
    const std::vector<Json::Value> posted = services.reportLog();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(testsupport::EventLog::fromReportLog(posted).codes()[0], "11201");
    // Nothing the service did not answer is lost: the cut posts and those the close left
    // unposted wait in the spool (the home's, XDG_STATE_HOME being empty), by their stamps.
    std::set<std::string> kept;
    for (const std::string& line : testsupport::fileLines(home + "/.local/state/pellendor-launcher/events"))
        kept.insert(line.substr(0, line.find(' ')));
    std::set<std::string> stamps = kept;
    for (const Json::Value& post : posted) {
        EXPECT_EQ(kept.count(post["stamp"].asString()), 1u) << "a post that got no answer is not spooled";
        stamps.insert(post["stamp"].asString());
    }
    EXPECT_GT(stamps.size(), postedBeforeClose) << "nothing was left at the close";
    EXPECT_TRUE(opener.calls().empty());
    EXPECT_NE(access((home + "/imgui.ini").c_str(), F_OK), 0) << "settings file left in the working folder";
}

TEST_F(LauncherTest, NewStartRunsWhileAClosedCopyStillDeliversItsEvents) {
    // Each report is held for two seconds: the closed copy goes on delivering for a while.
    DevServices services;
    ASSERT_TRUE(services.start(DevServices::Options().report().reportMode("hang").hangSeconds(2)));
    testsupport::StubCommand opener(config::kOpenCommand);

    const pid_t first = launch();
    const ::Window window = waitForWindow(first);
    ASSERT_NE(window, 0u) << "stderr: " << errorOutput(0);
    EXPECT_FALSE(instancePortFree());
    display.requestClose(window);
    // The lock goes once the work has stopped, before the queued events are delivered.
    ASSERT_TRUE(waitFor(instancePortFree, 30)) << "the closed copy kept the instance port";
    EXPECT_TRUE(stillRunning(first)) << "nothing was left to deliver at the close";

    const pid_t second = launch();
    const ::Window secondWindow = waitForWindow(second);
    EXPECT_NE(secondWindow, 0u) << "stderr: " << errorOutput(1);
    EXPECT_TRUE(stillRunning(first)) << "the first copy ended before the second one showed its window";
    EXPECT_TRUE(stillRunning(second));
    EXPECT_EQ(waitForExit(first, 120), 0) << "stderr: " << errorOutput(0);
}

}  // namespace
