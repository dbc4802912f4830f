// Closing frees the launcher at once: after a close click during a version query that
// never answers, the window goes, the query is abandoned, and a copy started a second
// later runs while the closed one ends.
#include "launcher_config.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <unistd.h>

#include <string>

// Last: it brings in Xlib, whose macros clash with names in other headers.
#include "support/e2e.h"

namespace {

constexpr int kWindowX = 215;  // (1280 - 850) / 2
constexpr int kWindowY = 222;  // (1024 - 580) / 2

using CloseTest = e2e::LauncherE2eTest;

TEST_F(CloseTest, ACopyStartedAfterACloseDuringASilentQueryRuns) {
    DevServices services;
    ASSERT_TRUE(services.start(DevServices::Options().all().versionMode("hang").hangSeconds(45)));
    testsupport::StubCommand opener(config::kOpenCommand);

    const pid_t first = launch();
    ASSERT_GT(first, 0);
    const ::Window window = waitForWindow(first);
    ASSERT_NE(window, 0u) << errorOutput(0);
    ASSERT_TRUE(waitFor([&] { return !services.versionLog().empty(); }, 30)) << "no version query";
    const Point close = centreOf("close");
    mouseAt(kWindowX + close.x, kWindowY + close.y, {"click", "1"});
    ASSERT_TRUE(waitFor([&] { return !display.viewable(window); }, 10)) << "the window stays after the close click";

    sleep(1);
    const pid_t second = launch();
    ASSERT_GT(second, 0);
    EXPECT_NE(waitForWindow(second), 0u) << "the new copy shows no window: " << errorOutput(1);
    // A liveness deadline, not a speed check: the closed copy must not hold on for its query.
    EXPECT_EQ(waitForExit(first, 10), 0) << output(0);
    EXPECT_TRUE(stillRunning(second));
    killLauncher(second);
}

}  // namespace
