// The test helpers themselves: environment restore, stdout and stderr capture, MD5 in hex,
// event records by code.
#include "support/captured_stdout.h"
#include "support/event_log.h"
#include "support/hex_digest.h"
#include "support/scoped_env.h"
#include "support/stub_command.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace {

using testsupport::CapturedStderr;
using testsupport::CapturedStdout;
using testsupport::ScopedEnv;

// Shared by both ScopedEnv tests. The environment belongs to the whole process, so each test
// leaves this variable unset when it ends.
const char* const kName = "LAUNCHER_SUPPORT_TEST_VARIABLE";

// Copies the value out at once, since a later setenv or unsetenv may invalidate the pointer getenv
// returned. Unset gives nullopt, while set but empty gives an empty string.
std::optional<std::string> current(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Sets the starting state without ScopedEnv, so the helper is not tested against itself. The 1
// makes setenv replace a value that is already there.
void put(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

TEST(ScopedEnv, SetsForItsScopeAndRestoresExactly) {
    // An empty value is a set variable, and must not come back as unset (or the reverse).
    const std::optional<std::string> values[] = {std::nullopt, std::string(), std::string("before"),
                                                 std::string("a=b c")};
    // All 16 pairs run, including those where both values are the same. With before unset and
    // during empty, for example, the variable must end up unset again, not empty.
    for (const auto& before : values) {
        for (const auto& during : values) {
            SCOPED_TRACE(std::string("before ") + (before ? "'" + *before + "'" : "unset") + ", during " +
                         (during ? "'" + *during + "'" : "unset"));
            put(kName, before);
            {
                ScopedEnv env(kName, during);
                EXPECT_EQ(current(kName), during);
                EXPECT_EQ(env.saved(), before);
            }
            EXPECT_EQ(current(kName), before);
        }
    }
    // The last round restores "a=b c", which would otherwise outlive the test.
    unsetenv(kName);
}

TEST(ScopedEnv, NestedScopesUnwindInOrder) {
    unsetenv(kName);
    {
        ScopedEnv outer(kName, std::string("outer"));
        {
            // The inner scope removes a variable that the outer one set. Its end must bring back
            // "outer", the value at its own start, and not the unset state from before both
            // scopes.
            ScopedEnv inner(kName, std::nullopt);
            EXPECT_EQ(current(kName), std::nullopt);
        }
        EXPECT_EQ(current(kName), std::optional<std::string>("outer"));
    }
    EXPECT_EQ(current(kName), std::nullopt);
}

TEST(CapturedStdout, TakeReturnsWhatWasPrintedOnce) {
    CapturedStdout captured;
    EXPECT_TRUE(captured.running());
    std::printf("printf ");
    // Mixes C stdio with iostream: both must land in the one capture, in the order written.
    std::cout << "and stream" << std::endl;
    EXPECT_EQ(captured.take(), "printf and stream\n");
    EXPECT_FALSE(captured.running());
    EXPECT_EQ(captured.take(), "");
}

TEST(CapturedStdout, EndsWithItsScopeEvenAfterAFailedAssertion) {
    // GoogleTest aborts the test binary when a capture starts while another runs,
    // so each new capture below proves that the one before it has ended.
    EXPECT_FATAL_FAILURE(
        {
            CapturedStdout captured;
            std::printf("lost\n");
            ASSERT_TRUE(false) << "on purpose";
        },
        "on purpose");
    {
        // Ends without take, so the destructor alone has to stop the capture.
        CapturedStdout captured;
        std::printf("dropped\n");
    }
    CapturedStdout captured;
    std::printf("kept\n");
    // An exact match, so text left over from the two earlier captures would show here as well.
    EXPECT_EQ(captured.take(), "kept\n");
}

TEST(CapturedStderr, TakeReturnsWhatWasWrittenOnce) {
    CapturedStderr captured;
    EXPECT_TRUE(captured.running());
    std::fprintf(stderr, "fprintf ");
    std::cerr << "and stream" << std::endl;
    EXPECT_EQ(captured.take(), "fprintf and stream\n");
    EXPECT_FALSE(captured.running());
    EXPECT_EQ(captured.take(), "");
}

TEST(CapturedStderr, EndsWithItsScopeEvenAfterAFailedAssertion) {
    // As with stdout: a second capture while one runs would abort the test binary.
    EXPECT_FATAL_FAILURE(
        {
            CapturedStderr captured;
            std::fprintf(stderr, "lost\n");
            ASSERT_TRUE(false) << "on purpose";
        },
        "on purpose");
    {
        CapturedStderr captured;
        std::fprintf(stderr, "dropped\n");
    }
    CapturedStderr captured;
    std::fprintf(stderr, "kept\n");
    EXPECT_EQ(captured.take(), "kept\n");
}

TEST(CapturedStderr, RunsBesideAStdoutCaptureAndKeepsTheStreamsApart) {
    CapturedStdout out;
    CapturedStderr err;
    std::printf("to stdout\n");
    std::fprintf(stderr, "to stderr\n");
    // Taking stderr first ends that capture while the stdout one is still running, and must not
    // disturb what the latter has gathered.
    EXPECT_EQ(err.take(), "to stderr\n");
    EXPECT_EQ(out.take(), "to stdout\n");
}

// RFC 1321's test suite, a NUL byte, and bytes above 0x7f.
struct DigestCase {
    // A std::string and not a char pointer, because the last row is a single NUL byte: read as a C
    // string it would have length 0 and give the digest of empty input.
    std::string bytes;
    const char* hex;
};
const DigestCase kDigests[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(1, '\0'), "93b885adfe0da089cdf634904fd59f71"},
};

TEST(HexDigest, KnownDigestsOfBytesAndOfFiles) {
    const std::string dir = testsupport::makeTempDir();
    for (const DigestCase& c : kDigests) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(testsupport::hexMd5(c.bytes), c.hex);
        // Every row rewrites the same file, so the old content has to go: the 1-byte row follows
        // one of 80 bytes, and any leftover would change the digest.
        ASSERT_TRUE(testsupport::writeFile(dir + "/file", c.bytes));
        EXPECT_EQ(testsupport::hexMd5OfFile(dir + "/file"), c.hex);
    }
    testsupport::removeTree(dir);
}

TEST(HexDigest, FileLongerThanOneReadBlock) {
    // 3 MiB and 7 bytes of every byte value: several blocks and a short last one.
    std::string bytes(3 * 1024 * 1024 + 7, '\0');
    // On its own, i * 7 would repeat every 256 bytes. Adding i / 251 shifts the pattern: i = 0
    // gives 0, but i = 256 gives 1792 + 1, which is 1 after the mask.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    const std::string dir = testsupport::makeTempDir();
    ASSERT_TRUE(testsupport::writeFile(dir + "/big", bytes));
    const std::string whole = testsupport::hexMd5(bytes);
    EXPECT_EQ(testsupport::hexMd5OfFile(dir + "/big"), whole);
    // The equality above would also hold if both helpers ignored the end of the input. Dropping
    // one byte must therefore change the digest.
    EXPECT_NE(testsupport::hexMd5(bytes.substr(0, bytes.size() - 1)), whole);
    testsupport::removeTree(dir);
}

// Empty text cannot be mistaken for a digest, as even an empty file gives 32 hex digits. The
// folder differs from the absent path in that it exists, and opening it may succeed with only the
// read failing.
TEST(HexDigest, UnreadableFileGivesEmptyText) {
    const std::string dir = testsupport::makeTempDir();
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    EXPECT_EQ(testsupport::hexMd5OfFile(dir + "/absent"), "");
    EXPECT_EQ(testsupport::hexMd5OfFile(dir + "/folder"), "");
    testsupport::removeTree(dir);
}

TEST(EventLog, HasTellsWhetherACodeWasSeen) {
    const testsupport::EventLog log = testsupport::EventLog::fromRecords(
        {"{\"code\":\"11201\"}\n", "not a record", "{\"code\":\"11204\",\"url\":\"u\"}\n"});
    EXPECT_TRUE(log.has("11201"));
    EXPECT_TRUE(log.has("11204"));
    EXPECT_TRUE(log.has("?")) << "a record that does not parse counts as code ?";
    EXPECT_FALSE(log.has("11202"));
    // The record that does not parse is filed under "?", not under an empty code.
    EXPECT_FALSE(log.has(""));
    EXPECT_FALSE(testsupport::EventLog().has("11201"));
}

}  // namespace
