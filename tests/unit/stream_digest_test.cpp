// The digest taken while the bytes arrive: earlier bytes from the file, then the blocks
// fed, through a queue that fills up (feed must wait and be woken, the hashing thread
// must be woken for every block), and a restart that drops everything so far.
#include "install/stream_digest.h"
#include "platform/text.h"
#include "support/hex_digest.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

struct Case {
    const char* name;
    size_t earlier;    // bytes already in the file, read by the hashing thread first
    size_t fed;        // bytes fed after them
    size_t block;      // in blocks of this size
    size_t restartAt;  // fed bytes after which the file starts again from zero; 0: never
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

constexpr size_t kMiB = 1024 * 1024;

const Case kCases[] = {
    {"fresh_one_block", 0, 3, 3, 0},
    {"fresh_more_than_the_queue_holds", 0, 3 * install::StreamHasher::kQueueLimit, 16 * 1024, 0},
    // The hashing thread is busy with the earlier bytes while the queue fills up.
    {"resumed_with_more_than_the_queue_holds", 32 * kMiB, 3 * install::StreamHasher::kQueueLimit, 16 * 1024, 0},
    {"blocks_larger_than_the_queue", 32 * kMiB, 3 * install::StreamHasher::kQueueLimit, 5 * kMiB, 0},
    {"restarted_after_a_full_queue", 32 * kMiB, 3 * install::StreamHasher::kQueueLimit, 16 * 1024, 6 * kMiB},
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
    // The file as it ends: after a restart, only what was fed from there on.
    const std::string file = c.restartAt == 0 ? earlier + fed : fed.substr(c.restartAt);

    // Nothing but feeding in the loop, so that it outruns the hashing thread.
    install::StreamHasher hasher;
    ASSERT_TRUE(hasher.start(platform::string_to_wstring(path), static_cast<int64_t>(c.earlier)));
    for (size_t at = 0; at < fed.size(); at += c.block) {
        if (c.restartAt != 0 && at == c.restartAt) hasher.restart();
        hasher.feed(fed.data() + at, std::min(c.block, fed.size() - at));
    }
    const install::StreamedDigest digest = hasher.finish();

    EXPECT_TRUE(digest.ok);
    EXPECT_EQ(digest.bytes, static_cast<int64_t>(file.size()));
    EXPECT_EQ(digest.text, testsupport::hexMd5(file));
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamHasherCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
