// The journal's lines for the application and the screen: each operation's exact text and
// stream, on stdio without a sink and through the sink when it has one.
#include "downloader/journal.h"
#include "platform/console.h"
#include "support/captured_stdout.h"
#include "support/test_pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace {

using platform::ConsoleStream;
using testsupport::TestPipe;

// One operation and what it must write: tell calls it on the given journal, and text is the whole
// output, line end included.
struct Case {
    const char* name;
    std::function<void(Journal&)> tell;
    ConsoleStream stream;
    std::string text;
};

// Shared by both tests, so a new row is checked with and without a sink. Each text is matched
// exactly, so changing a journal line's wording means changing its row.
const Case kCases[] = {
    {"instance lock failed", [](Journal& j) { j.instanceLockFailed("Address already in use"); }, ConsoleStream::err,
     "Listen failed: Address already in use\n"},
    {"system line", [](Journal& j) { j.systemLine("OpenGL 3 is not supported"); }, ConsoleStream::err,
     "OpenGL 3 is not supported\n"},
    {"window system error", [](Journal& j) { j.windowSystemError(65542, "GLX: GLX extension not found"); },
     ConsoleStream::err, "Glfw Error 65542: GLX: GLX extension not found\n"},
    {"picture failed", [](Journal& j) { j.pictureFailed("no such resource"); }, ConsoleStream::err,
     "Failed to load texture: no such resource\n"},
    {"picture failed with a reason",
     [](Journal& j) { j.pictureFailed("p1_2x.png (built in): baked picture of the wrong length"); }, ConsoleStream::err,
     "Failed to load texture: p1_2x.png (built in): baked picture of the wrong length\n"},
    {"timer already running", [](Journal& j) { j.timerAlreadyRunning(); }, ConsoleStream::err,
     "Timer is already running!\n"},
    {"timer not started", [](Journal& j) { j.timerNotStarted("Resource temporarily unavailable"); }, ConsoleStream::err,
     "Timer could not start: Resource temporarily unavailable\n"},
    {"open URL failed", [](Journal& j) { j.openUrlFailed("xdg-open", "No such file or directory"); },
     ConsoleStream::err, "open url: cannot start xdg-open: No such file or directory\n"},
};

// Both streams are captured, and the one not named by the row must stay empty, so a line on the
// wrong stream or written twice fails.
TEST(JournalApplication, EachOperationWritesItsLineOnItsStreamWithoutASink) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        testsupport::CapturedStdout out;
        testsupport::CapturedStderr err;
        c.tell(journal);
        EXPECT_EQ(out.take(), c.stream == ConsoleStream::out ? c.text : "");
        EXPECT_EQ(err.take(), c.stream == ConsoleStream::err ? c.text : "");
        // The line was written directly and nothing was left waiting in the journal.
        EXPECT_EQ(journal.queued(), 0u) << "no event";
    }
}

// Through the journal's own sink, never straight to stdio (nor through a sink installed for
// others); flush has the line written when it returns.
TEST(JournalApplication, EachOperationGoesThroughTheJournalsSink) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // One pipe for each stream, so that the test can tell which one the sink wrote to.
        TestPipe outPipe, errPipe;
        platform::ConsoleSink sink(platform::ConsoleSink::kCapacity, outPipe.writeEnd(), errPipe.writeEnd());
        // The journal keeps using the sink, so it is declared after it and thus destroyed first.
        Journal journal(&sink);
        // Stdio is captured here too, so a line that bypassed the sink would show up and fail the
        // empty checks below.
        testsupport::CapturedStdout out;
        testsupport::CapturedStderr err;
        c.tell(journal);
        // Must come before the pipes are read: readNow takes what has arrived, and a line still
        // held by the sink would be missed.
        journal.flush(std::chrono::seconds(30));  // a liveness bound: the pipe has room
        const std::string sinkOut = outPipe.readNow();
        const std::string sinkErr = errPipe.readNow();
        sink.release();
        EXPECT_EQ(out.take(), "");
        EXPECT_EQ(err.take(), "");
        // As without a sink, the stream not named by the row must have received nothing.
        EXPECT_EQ(sinkOut, c.stream == ConsoleStream::out ? c.text : "");
        EXPECT_EQ(sinkErr, c.stream == ConsoleStream::err ? c.text : "");
    }
}

}  // namespace
