// The digest taken while the bytes arrive: earlier bytes from the file, then the blocks
// fed, through a queue that fills up (feed must wait and be woken, the hashing thread
// must be woken for every block); the digest so far while hashing goes on; and a stop
// that no wait and no re-read may hold up.
#include "install/stream_digest.h"
#include "platform/text.h"
#include "support/hex_digest.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace {

struct Case {
    const char* name;
    size_t earlier;    // bytes already in the file, read by the hashing thread first
    size_t fed;        // bytes fed after them
    size_t block;      // in blocks of this size
    size_t currentAt;  // fed bytes after which the digest so far is asked for; 0: never
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

constexpr size_t kMiB = 1024 * 1024;

const Case kCases[] = {
    {"fresh_one_block", 0, 3, 3, 0},
    {"fresh_more_than_the_queue_holds", 0, 3 * install::StreamHasher::kQueueLimit, 16 * 1024, 0},
    // The hashing thread is busy with the earlier bytes while the queue fills up.
    {"resumed_with_more_than_the_queue_holds", 32 * kMiB, 3 * install::StreamHasher::kQueueLimit, 16 * 1024, 0},
    {"blocks_larger_than_the_queue", 32 * kMiB, 3 * install::StreamHasher::kQueueLimit, 5 * kMiB, 0},
    {"digest_so_far_after_a_full_queue", 32 * kMiB, 3 * install::StreamHasher::kQueueLimit, 16 * 1024, 6 * kMiB},
    {"digest_so_far_of_the_earlier_bytes_alone", 3 * kMiB, 1024, 512, 512},
};

class StreamHasherCase : public testing::TestWithParam<Case> {};

// Bytes that differ from block to block, so that a lost or repeated block shows.
std::string pattern(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<char>(x >> 24);
    }
    return bytes;
}

TEST_P(StreamHasherCase, DigestCoversTheFileAsItEnds) {
    const Case& c = GetParam();
    const testsupport::ScratchDir dir;
    const std::string path = dir.path + "/partial";
    const std::string earlier = pattern(c.earlier, 1);
    ASSERT_TRUE(testsupport::writeFile(path, earlier));
    const std::string fed = pattern(c.fed, 2);
    const std::string file = earlier + fed;

    // Nothing but feeding in the loop, so that it outruns the hashing thread.
    install::StreamHasher hasher;
    const std::atomic<bool> running{true};
    ASSERT_TRUE(hasher.start(platform::string_to_wstring(path), static_cast<int64_t>(c.earlier), running));
    for (size_t at = 0; at < fed.size(); at += c.block) {
        if (c.currentAt != 0 && at == c.currentAt) {
            const install::StreamedDigest soFar = hasher.current();
            EXPECT_TRUE(soFar.ok);
            EXPECT_EQ(soFar.bytes, static_cast<int64_t>(c.earlier + at));
            EXPECT_EQ(soFar.text, testsupport::hexMd5(file.substr(0, c.earlier + at)));
        }
        EXPECT_TRUE(hasher.feed(fed.data() + at, std::min(c.block, fed.size() - at)));
    }
    const install::StreamedDigest digest = hasher.finish();

    EXPECT_TRUE(digest.ok);
    EXPECT_EQ(digest.bytes, static_cast<int64_t>(file.size()));
    EXPECT_EQ(digest.text, testsupport::hexMd5(file));
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamHasherCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A 2 GiB partial file (sparse: it costs no disk) keeps the hashing thread re-reading
// while the fed blocks fill the queue, so that feed and current wait. Once the work
// flag clears, each wait gives up and the re-read stops: no call returns late and the
// digest is not claimed.
TEST(StreamHasherStop, AClearedFlagEndsEveryWait) {
    const testsupport::ScratchDir dir;
    const std::string path = dir.path + "/partial";
    ASSERT_TRUE(testsupport::writeFile(path, ""));
    const int64_t earlier = int64_t{2} << 30;
    ASSERT_EQ(truncate(path.c_str(), earlier), 0);
    const std::string block(64 * 1024, 'x');

    for (const bool throughCurrent : {false, true}) {
        SCOPED_TRACE(throughCurrent ? "current" : "feed");
        std::atomic<bool> running{true};
        install::StreamHasher hasher;
        ASSERT_TRUE(hasher.start(platform::string_to_wstring(path), earlier, running));
        std::thread stopper([&running] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            running = false;
        });
        bool fed = true;
        if (throughCurrent) {
            EXPECT_FALSE(hasher.current().ok);
        } else {
            // More than the queue holds: feed must wait on the re-read until the stop.
            for (size_t bytes = 0; fed && bytes < 2 * install::StreamHasher::kQueueLimit; bytes += block.size()) {
                fed = hasher.feed(block.data(), block.size());
            }
            EXPECT_FALSE(fed);
        }
        stopper.join();
        EXPECT_FALSE(hasher.feed(block.data(), block.size()));
        EXPECT_FALSE(hasher.finish().ok);
    }
}

TEST(DigestOfPrefix, FirstBytesOfAFile) {
    const testsupport::ScratchDir dir;
    const std::string path = dir.path + "/partial";
    ASSERT_TRUE(testsupport::writeFile(path, "abcdef"));
    const std::atomic<bool> running{true};
    const std::atomic<bool> stopped{false};
    const std::wstring wide = platform::string_to_wstring(path);
    struct Case {
        int64_t count;
        const std::atomic<bool>* flag;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {3, &running, true, testsupport::hexMd5("abc")},
        {0, &running, true, testsupport::hexMd5("")},
        {6, &running, true, testsupport::hexMd5("abcdef")},
        {7, &running, false, ""},  // more than the file holds
        {3, &stopped, false, ""},
    };
    for (const Case& c : cases) {
        const install::StreamedDigest digest = install::digestOfPrefix(wide, c.count, *c.flag);
        EXPECT_EQ(digest.ok, c.ok) << c.count;
        EXPECT_EQ(digest.text, c.text) << c.count;
        if (c.ok) {
            EXPECT_EQ(digest.bytes, c.count);
        }
    }
}

}  // namespace
