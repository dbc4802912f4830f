// A display that offers no OpenGL 3 (an Xvfb without GLX) is a failure that ends cleanly:
// the work that started before the window is released, so the events queued by then reach
// the report service, and the program ends with status 1 rather than an abort.
#include "support/event_log.h"
#include "support/services.h"

#include <string>
#include <vector>

// Last: it brings in Xlib, whose macros clash with names in other headers.
#include "support/e2e.h"

namespace {

using testsupport::EventLog;

class NoOpenGLTest : public e2e::LauncherE2eTest {
protected:
    e2e::DisplaySettings displaySettings() const override {
        e2e::DisplaySettings settings;
        settings.serverArgs = {"-extension", "GLX"};
        return settings;
    }
};

// The version query is held unanswered, so the downloader is still at work when the window
// cannot be made: its release must cut the query and still deliver what was queued.
TEST_F(NoOpenGLTest, EndsWithStatusOneAfterTheQueuedEventsAreDelivered) {
    DevServices services;
    ASSERT_TRUE(services.start(DevServices::Options().all().versionMode("hang").hangSeconds(60)));

    const pid_t launcher = launch();
    ASSERT_GT(launcher, 0);
    // A liveness bound, not a speed check: the query is held longer than this.
    EXPECT_EQ(waitForExit(launcher, 40), 1) << "stderr: " << errorOutput(0);

    // The program's line comes after the one GLFW writes about the missing GLX.
    const std::string errors = errorOutput(0);
    const size_t glfwLine = errors.find("Glfw Error ");
    const size_t line = errors.find("\nOpenGL 3 is not supported\n");
    ASSERT_NE(glfwLine, std::string::npos) << errors;
    ASSERT_NE(line, std::string::npos) << errors;
    EXPECT_LT(glfwLine, line) << errors;

    // init's and the hand-off's events, queued before the window, and nothing for the cut query.
    EXPECT_EQ(EventLog::fromReportLog(services.reportLog()).codes(), (std::vector<std::string>{"11201", "11221"}));
}

}  // namespace
