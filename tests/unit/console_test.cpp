// The console sink: a console nobody reads never holds a writer, and what it drops is counted.
#include "platform/console.h"
#include "support/captured_stdout.h"
#include "support/test_pipe.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::ConsoleSink;
using platform::ConsoleStream;

// One page of pipe: a few lines fill it.
class SmallPipe : public testsupport::TestPipe {
public:
    explicit SmallPipe(bool onePage = true) : TestPipe(onePage) {}
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string numbered(int i) { return "line " + std::to_string(i) + " of the work\n"; }

constexpr int kLines = 3000;  // far more than one page of pipe and the queue hold

// Lines written while nobody reads: every write returns, the lines that fit come out in order
// once the console is read, then the count of the dropped ones, on the stream that lost them.
TEST(ConsoleSink, AnUnreadConsoleDropsAndCountsThenTellsOnceRead) {
    for (ConsoleStream stream : {ConsoleStream::out, ConsoleStream::err}) {
        SCOPED_TRACE(stream == ConsoleStream::out ? "out" : "err");
        SmallPipe unread;
        SmallPipe other;
        const int outFd = stream == ConsoleStream::out ? unread.writeEnd() : other.writeEnd();
        const int errFd = stream == ConsoleStream::out ? other.writeEnd() : unread.writeEnd();
        ConsoleSink sink(512, outFd, errFd);
        for (int i = 0; i < kLines; ++i) sink.write(stream, numbered(i));

        std::string text;
        std::thread reader([&] { text = unread.readToEnd(); });
        sink.release(std::chrono::seconds(30));  // ends as soon as the queue is written out
        unread.closeWriteEnd();
        reader.join();

        // The lines in order; each gap in them is told by the notes before the next line kept.
        const std::string notePrefix = "console: ";
        const std::string noteSuffix = " lines dropped (nobody was reading)";
        size_t next = 0;
        size_t told = 0;
        size_t notes = 0;
        size_t kept = 0;
        for (const std::string& line : linesOf(text)) {
            if (line.compare(0, notePrefix.size(), notePrefix) == 0) {
                ASSERT_EQ(line.substr(line.size() - noteSuffix.size()), noteSuffix);
                told += std::stoul(line.substr(notePrefix.size()));
                ++notes;
                continue;
            }
            const size_t number = std::stoul(line.substr(5));
            ASSERT_EQ(line + "\n", numbered(static_cast<int>(number)));
            ASSERT_EQ(number, next + told) << "a gap without its note";
            next = number + 1;
            told = 0;
            ++kept;
        }
        EXPECT_EQ(next + told, static_cast<size_t>(kLines)) << "the last drops are not told";
        EXPECT_GE(notes, 1u);
        EXPECT_EQ(sink.dropped(stream), static_cast<size_t>(kLines) - kept);
        other.closeWriteEnd();
        EXPECT_EQ(other.readToEnd(), "");
    }
}

// Release with nobody reading: the writer gets its grace, counts the rest as dropped and is
// joined; nothing is lost without being counted.
TEST(ConsoleSink, ReleaseNeverWaitsForAReader) {
    SmallPipe unread;
    ConsoleSink sink(64 * 1024, unread.writeEnd(), unread.writeEnd());
    for (int i = 0; i < kLines; ++i) sink.write(ConsoleStream::out, numbered(i));
    sink.release(std::chrono::milliseconds(100));
    unread.closeWriteEnd();
    const std::vector<std::string> lines = linesOf(unread.readToEnd());
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i] + "\n", numbered(static_cast<int>(i)));
    EXPECT_EQ(lines.size() + sink.dropped(ConsoleStream::out), static_cast<size_t>(kLines));
}

// writeConsole goes to the sink it is given, in order, and straight to stdio without one.
TEST(ConsoleSink, WritesReachTheGivenSinkElseStdio) {
    SmallPipe out(false);
    SmallPipe err(false);
    std::string straight;
    {
        testsupport::CapturedStdout captured;
        platform::writeConsole(nullptr, ConsoleStream::out, "straight\n");
        straight = captured.take();
    }
    ConsoleSink sink(ConsoleSink::kCapacity, out.writeEnd(), err.writeEnd());
    std::string besideTheSink;
    {
        testsupport::CapturedStdout captured;
        platform::writeConsole(&sink, ConsoleStream::out, "one\n");
        platform::writeConsole(&sink, ConsoleStream::err, "problem\n");
        platform::writeConsole(&sink, ConsoleStream::out, "two\n");
        sink.release();
        besideTheSink = captured.take();
    }
    out.closeWriteEnd();
    err.closeWriteEnd();
    EXPECT_EQ(straight, "straight\n");
    EXPECT_EQ(besideTheSink, "");
    EXPECT_EQ(out.readToEnd(), "one\ntwo\n");
    EXPECT_EQ(err.readToEnd(), "problem\n");
}

// A console whose reader has gone: lines are counted as dropped instead of raising SIGPIPE.
TEST(ConsoleSink, AConsoleWithoutReaderCountsTheLines) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    {
        ConsoleSink sink(ConsoleSink::kCapacity, fds[1], fds[1]);
        sink.write(ConsoleStream::out, "lost\n");
        sink.write(ConsoleStream::err, "lost too\n");
        sink.release();
        EXPECT_EQ(sink.dropped(ConsoleStream::out), 1u);
        EXPECT_EQ(sink.dropped(ConsoleStream::err), 1u);
    }
    close(fds[1]);
}

}  // namespace
