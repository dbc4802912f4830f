// The network does not wait for the window: the version query leaves while the window
// cannot come up, and a start that hands over to the installed client maps no window.
#include "build_paths.h"
#include "launcher_config.h"
#include "support/scoped_env.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

// Last: it brings in Xlib, whose macros clash with names in other headers.
#include "support/e2e.h"

namespace {

using NetworkFirstTest = e2e::LauncherE2eTest;

// A connection of the test's own that sees every window made or mapped on the screen
// (SubstructureNotify on the root), from the moment it is made.
class RootWatcher {
public:
    explicit RootWatcher(const std::string& displayName) : x_(XOpenDisplay(displayName.c_str())) {
        if (!x_) return;
        XSelectInput(x_.get(), DefaultRootWindow(x_.get()), SubstructureNotifyMask);
        XSync(x_.get(), False);
    }
    Display* x() const { return x_.get(); }

    // The next top-level window made at width × height, or 0 when none is within seconds.
    ::Window nextCreated(int width, int height, double seconds) {
        ::Window found = 0;
        waitFor(
            [&] {
                while (found == 0 && XPending(x_.get()) > 0) {
                    XEvent event;
                    XNextEvent(x_.get(), &event);
                    if (event.type == CreateNotify && event.xcreatewindow.width == width &&
                        event.xcreatewindow.height == height) {
                        found = event.xcreatewindow.window;
                    }
                }
                return found != 0;
            },
            seconds);
        return found;
    }
    // How many windows were mapped among the events received so far.
    int mapsSoFar() {
        XSync(x_.get(), False);
        int maps = 0;
        while (XPending(x_.get()) > 0) {
            XEvent event;
            XNextEvent(x_.get(), &event);
            if (event.type == MapNotify) ++maps;
        }
        return maps;
    }

private:
    std::unique_ptr<Display, e2e::DisplayCloser> x_;
};

// The launcher's window is made; from then on this test holds the X server, so the
// window can be neither drawn nor mapped. The version query still arrives, since it
// left before the window was made; once the server is let go, the window comes up
// while the query runs.
TEST_F(NetworkFirstTest, TheVersionQueryLeavesBeforeTheWindowIsMapped) {
    DevServices services;
    ASSERT_TRUE(services.start(DevServices::Options().all().versionMode("hang").hangSeconds(60)));
    RootWatcher watcher(display.name());
    ASSERT_NE(watcher.x(), nullptr);

    const pid_t launcher = launch();
    ASSERT_GT(launcher, 0);
    const ::Window made = watcher.nextCreated(e2e::kWindowWidth, e2e::kWindowHeight, 30);
    ASSERT_NE(made, 0u) << "no window made; stderr: " << errorOutput(0);
    XGrabServer(watcher.x());
    XSync(watcher.x(), False);
    XWindowAttributes attributes;
    const bool known = XGetWindowAttributes(watcher.x(), made, &attributes) != 0;
    const bool mappedAtGrab = known && attributes.map_state != IsUnmapped;
    // A liveness bound only: before the change the query waited for the mapped window forever.
    const bool queried = waitFor([&] { return !services.versionLog().empty(); }, 30);
    XUngrabServer(watcher.x());
    XSync(watcher.x(), False);

    EXPECT_FALSE(mappedAtGrab) << "the window was mapped before the server was held";
    EXPECT_TRUE(queried) << "the version query waited for the window";
    EXPECT_NE(waitForWindow(launcher), 0u) << "no window while the query runs; stderr: " << errorOutput(0);
    EXPECT_EQ(services.versionLog().size(), 1u);
    killLauncher(launcher);
}

// The installed client is started and the launcher quits: no window is ever mapped.
TEST_F(NetworkFirstTest, TheInstalledClientPathMapsNoWindow) {
    if (std::string(config::kClientPath).rfind(build_paths::kBuildDir, 0) != 0) {
        GTEST_SKIP() << "the client path is outside the build tree: " << config::kClientPath;
    }
    const std::string path = config::kClientPath;
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
    ASSERT_TRUE(testsupport::writeFile(path, "client\n"));
    DevServices services;
    ASSERT_TRUE(services.start(DevServices::Options().all()));
    testsupport::StubCommand starter(config::kClientStartCommand);
    RootWatcher watcher(display.name());
    ASSERT_NE(watcher.x(), nullptr);

    const pid_t launcher = launch();
    EXPECT_EQ(waitForExit(launcher, 60), 0) << "stderr: " << errorOutput(0);
    std::remove(config::kClientPath);

    EXPECT_EQ(starter.calls().size(), 1u);
    EXPECT_EQ(watcher.mapsSoFar(), 0) << "a window was mapped";
    EXPECT_TRUE(services.versionLog().empty());
}

}  // namespace
