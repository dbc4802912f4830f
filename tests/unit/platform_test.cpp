// The Linux stand-ins: child processes and machine facts, and the platform the
// downloader chooses from them.
#include "platform/process.h"
#include "platform/system.h"
#include "support/captured_stdout.h"
#include "support/downloader_probe.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Collects the stream in pieces of up to 256 bytes until fread returns 0. For a child's pipe that
// is the end of its output, so this call blocks until nobody holds the writing end any more.
// Appending by count keeps zero bytes in the text.
std::string readAll(FILE* stream) {
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
    return text;
}

// The expected status is the raw value from waitpid, with the exit code in the second byte: exit 1
// gives 1 * 256 = 256 and exit 3 gives 768. printf repeats "%s|" for each argument, so a split,
// expanded or dropped argument would show between the bars.
TEST(ChildProcess, ArgumentsArriveUnchangedAndStatusIsRaw) {
    struct Case {
        std::vector<std::string> argv;
        std::string output;
        int status;
    };
    // clang-format off
    const Case cases[] = {
        {{"printf", "%s|", "a b", "$(touch x)", "`id`", "'\"", "l1\nl2", "\xE7\x94\xA8"},
         "a b|$(touch x)|`id`|'\"|l1\nl2|\xE7\x94\xA8|", 0},
        {{"sh", "-c", "echo out; exit 1"}, "out\n", 256},
        {{"sh", "-c", "exit 3"}, "", 3 * 256},
    };
    // clang-format on
    for (const Case& c : cases) {
        platform::ChildProcess child;
        ASSERT_TRUE(child.start(c.argv)) << c.argv[0];
        ASSERT_NE(child.output(), nullptr);
        // The output is read to its end before wait(), so a child with much to say cannot hang on
        // a full pipe while the test waits for it.
        EXPECT_EQ(readAll(child.output()), c.output);
        EXPECT_EQ(child.wait(), c.status);
        EXPECT_EQ(child.wait(), -1);  // nothing left to wait for
    }
}

TEST(ChildProcess, MissingCommandIsNotStarted) {
    platform::ChildProcess child;
    EXPECT_FALSE(child.start({"launcher-no-such-command-h1"}));
    EXPECT_EQ(child.output(), nullptr);
    EXPECT_EQ(child.wait(), -1);
}

TEST(ChildProcess, OwnDescriptorsStayOutOfTheChild) {
    const int fd = open("/dev/null", O_RDONLY);  // no close-on-exec, like the instance lock
    ASSERT_GE(fd, 0);
    // dup2 leaves close-on-exec off on the copy, so 57 would survive exec unless start() keeps it
    // out. The fixed number lets the script look for it under /proc/self/fd.
    ASSERT_EQ(dup2(fd, 57), 57);
    platform::ChildProcess child;
    ASSERT_TRUE(child.start({"sh", "-c", "if [ -e /proc/self/fd/57 ]; then echo open; else echo closed; fi"}));
    EXPECT_EQ(readAll(child.output()), "closed\n");
    EXPECT_EQ(child.wait(), 0);
    close(57);
    close(fd);
}

TEST(ChildProcess, ClosedOutputStillWaitsForTheChild) {
    testsupport::StubCommand stub("launcher-stub-h1", std::string(200000, 'x'), 0);
    platform::ChildProcess child;
    ASSERT_TRUE(child.start({"launcher-stub-h1", "only"}));
    child.closeOutput();
    // The status is not checked: a command that writes into a closed pipe may be ended by SIGPIPE
    // or report an error of its own. What counts is that the recorded call is complete once wait()
    // returns.
    child.wait();
    EXPECT_EQ(stub.calls(), (std::vector<std::vector<std::string>>{{"only"}}));
}

// Liveness bound for a line that should come at once; never a speed expectation.
constexpr std::chrono::seconds kLineBound(60);

// Each answer must arrive before the next word is sent, so a writer or reader that held data back
// until the input closed would fail here. The shell's read needs the newline added to each word,
// and readLine returns the answer without its own.
TEST(ChildProcess, InputLinesAreAnsweredOneByOneWhileInputStaysOpen) {
    platform::ChildProcess child;
    ASSERT_TRUE(child.start({"sh", "-c", "while read -r line; do echo \"got $line\"; done"},
                            platform::ChildProcess::Input::ours));
    std::string line;
    for (const std::string word : {"one", "two"}) {
        ASSERT_TRUE(child.writeInput(word + "\n"));
        ASSERT_EQ(child.readLine(kLineBound, 100, line), platform::ChildProcess::LineRead::line) << word;
        EXPECT_EQ(line, "got " + word);
    }
    // The command sees the end of its input only when it is closed.
    child.closeInput();
    // With its input at an end the shell loop stops and the command exits, so the output ends with
    // no further line.
    EXPECT_EQ(child.readLine(kLineBound, 100, line), platform::ChildProcess::LineRead::ended);
    EXPECT_EQ(child.wait(), 0);
}

// The limit of 10 leaves room for "abc" and "de", but "0123456789x" has 11 characters and gives
// ended although its newline is there. All three lines may arrive in a single read, so whatever
// follows the first newline has to be kept for the next call.
TEST(ChildProcess, LinesComeWholeAndTooLongOnesEndTheReading) {
    platform::ChildProcess child;
    ASSERT_TRUE(child.start({"printf", "%s", "abc\nde\n0123456789x\n"}));
    std::string line;
    ASSERT_EQ(child.readLine(kLineBound, 10, line), platform::ChildProcess::LineRead::line);
    EXPECT_EQ(line, "abc");
    ASSERT_EQ(child.readLine(kLineBound, 10, line), platform::ChildProcess::LineRead::line);
    EXPECT_EQ(line, "de");
    EXPECT_EQ(child.readLine(kLineBound, 10, line), platform::ChildProcess::LineRead::ended);
    EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcess, WritingToAnEndedCommandFailsWithoutABrokenPipeSignal) {
    platform::ChildProcess child;
    // Its line comes once the command has closed its input.
    ASSERT_TRUE(
        child.start({"sh", "-c", "exec 0<&-; echo closed; exec sleep 60"}, platform::ChildProcess::Input::ours));
    std::string line;
    // Reading this line first fixes the order: the shell closes its input before the echo, so no
    // reader is left when the write comes. Without it the write could land in the pipe buffer and
    // succeed.
    ASSERT_EQ(child.readLine(kLineBound, 100, line), platform::ChildProcess::LineRead::line);
    EXPECT_EQ(line, "closed");
    EXPECT_FALSE(child.writeInput("late\n"));  // SIGPIPE would end this test's process
    // The exec made sleep take the shell's place, so the signal hits the process that would
    // otherwise run for 60 s, and wait() returns promptly.
    child.sendSignal(SIGKILL);
    child.wait();
    EXPECT_FALSE(child.writeInput("after the end\n"));
}

// cat reads until its input ends, and the test keeps that input open, so only the signal can end
// it. The raw status therefore has to show a signal and not an exit code.
TEST(ChildProcess, SignalEndsACommandThatWaitsForInput) {
    platform::ChildProcess child;
    ASSERT_TRUE(child.start({"cat"}, platform::ChildProcess::Input::ours));
    child.sendSignal(SIGKILL);
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    child.sendSignal(SIGKILL);  // nothing left to signal: no effect
}

// The second child, started with the default settings, is the control: its "kept" proves that the
// capture does see a child's standard error. Without it, an empty capture would prove nothing
// about the first child.
TEST(ChildProcess, DiscardedErrorsStayOffOurStandardError) {
    testsupport::CapturedStderr err;
    {
        platform::ChildProcess child;
        ASSERT_TRUE(child.start({"sh", "-c", "echo hidden >&2; echo shown"}, platform::ChildProcess::Input::inherited,
                                platform::ChildProcess::Errors::discarded));
        EXPECT_EQ(readAll(child.output()), "shown\n");
        EXPECT_EQ(child.wait(), 0);
    }
    {
        platform::ChildProcess child;
        ASSERT_TRUE(child.start({"sh", "-c", "echo kept >&2"}));
        EXPECT_EQ(child.wait(), 0);
    }
    EXPECT_EQ(err.take(), "kept\n");
}

// The system log only: the console's copy is the journal's (systemLine), written once.
TEST(SystemFacts, LogLineStaysOffTheConsole) {
    testsupport::CapturedStderr err;
    platform::systemLogLine("no GPU device");
    EXPECT_EQ(err.take(), "");
}

// The last row has an explicit length of 8, which keeps the zero byte in the string. A comparison
// that stopped at the zero byte, as C string functions do, would wrongly accept it.
TEST(PlatformChoice, OnlyTheMachineNameAarch64IsArm) {
    // clang-format off
    const struct {
        std::string machine;  // as uname reports it
        bool arm;
    } cases[] = {
        {"aarch64", true},
        // Other machines: Intel, 32-bit and big-endian arm, and more.
        {"x86_64", false}, {"i686", false}, {"armv7l", false}, {"armv8l", false}, {"aarch64_be", false},
        {"riscv64", false}, {"ppc64le", false}, {"s390x", false},
        // The name macOS gives the same processor is not what Linux reports.
        {"arm64", false},
        // Near misses: only the exact name counts.
        {"", false}, {"AARCH64", false}, {"aarch64 ", false}, {" aarch64", false}, {"aarch6", false},
        {std::string("aarch64\0", 8), false},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(platform::isArmMachineName(c.machine), c.arm) << "machine \"" << c.machine << "\"";
    }
}

TEST(PlatformChoice, ThisMachine) {
    utsname name;
    ASSERT_EQ(uname(&name), 0);
    DownloaderProbe downloader(DownloaderProbe::quietSettings());
    DownloaderProbe& probe = downloader;
    probe.initPlatForm();
    EXPECT_EQ(probe.identity().m_clientType, "MAC");
    // The machine rule itself is the table of PlatformChoice.OnlyTheMachineNameAarch64IsArm.
    EXPECT_EQ(probe.identity().m_platform, platform::isArmMachineName(name.machine) ? "mac_arm" : "mac_intel");
}

// The first non-loopback interface, by interface index, with a non-zero 6-byte address.
std::string expectedHardwareAddress() {
    // Works the answer out from sysfs, as a second source to hold against
    // platform::firstHardwareAddress(). An empty result means that no interface qualifies.
    std::string best;
    int bestIndex = -1;
    FILE* list = popen("ls /sys/class/net", "r");
    if (!list) return best;
    char name[256];
    while (std::fscanf(list, "%255s", name) == 1) {
        const std::string base = std::string("/sys/class/net/") + name + "/";
        // The zeros matter: a file that cannot be opened leaves its variable as it was, and a
        // length of 0 then rules the interface out below.
        int index = 0, flags = 0, length = 0;
        std::string address;
        std::ifstream(base + "ifindex") >> index;
        std::ifstream(base + "flags") >> std::hex >> flags;
        std::ifstream(base + "addr_len") >> length;
        std::ifstream(base + "address") >> address;
        // Bit 0x8 marks a loopback interface: flags of 0x9 are skipped, while 0x1003 pass.
        if ((flags & 0x8) || length != 6 || address == "00:00:00:00:00:00") continue;
        // ls sorts by name, not by index, so the lowest index has to be tracked: with eth0 at 3
        // and wlan0 at 2, wlan0 replaces eth0.
        if (bestIndex == -1 || index < bestIndex) {
            bestIndex = index;
            best = address;
        }
    }
    pclose(list);
    return best;
}

TEST(SystemFacts, FirstHardwareAddressIsARealCard) {
    const platform::HardwareAddress address = platform::firstHardwareAddress();
    ASSERT_TRUE(address.listed);
    const std::string expected = expectedHardwareAddress();
    ASSERT_EQ(address.found, !expected.empty());
    if (!address.found) return;
    // Six pairs of digits and five colons make 17 characters, plus one for the terminating zero.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", address.bytes[0], address.bytes[1],
                  address.bytes[2], address.bytes[3], address.bytes[4], address.bytes[5]);
    EXPECT_EQ(text, expected);
}

}  // namespace
