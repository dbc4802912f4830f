// The digest class: known MD5 values however the bytes are split, the digest so far
// leaving the digest as it was, and a finished digest that takes no more.
#include "install/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using install::Digest;
using install::DigestAlgorithm;

// count 'a's in pieces of uneven sizes, across the 64-byte blocks of MD5.
std::vector<std::string> piecesOfAs(size_t count) {
    const size_t sizes[] = {1, 55, 64, 65, 4096, 7, 1000};
    std::vector<std::string> pieces;
    for (size_t i = 0; count > 0; ++i) {
        const size_t size = std::min(count, sizes[i % (sizeof sizes / sizeof sizes[0])]);
        pieces.emplace_back(size, 'a');
        count -= size;
    }
    return pieces;
}

TEST(Digest, Md5OfKnownInputsWithTheDigestSoFarOnTheWay) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        size_t askAfter;     // pieces taken when the digest so far is asked for
        const char* soFar;   // its text
        const char* digest;  // the final text
    };
    // A million 'a's in two halves, so that the digest so far can be asked for in the middle.
    std::vector<std::string> million = piecesOfAs(500000);
    const size_t half = million.size();
    for (std::string& piece : piecesOfAs(500000)) million.push_back(std::move(piece));
    const std::vector<std::string> eightyDigits(8, "1234567890");
    const Case cases[] = {
        {"empty input", {}, 0, "d41d8cd98f00b204e9800998ecf8427e", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", {"abc"}, 1, "900150983cd24fb0d6963f7d28e17f72", "900150983cd24fb0d6963f7d28e17f72"},
        {"abc with an empty piece",
         {"a", "", "bc"},
         2,
         "0cc175b9c0f1b6a831c399e269772661",
         "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest",
         {"message ", "digest"},
         0,
         "d41d8cd98f00b204e9800998ecf8427e",
         "f96b697d7cb7938d525a2f31aaf161d0"},
        {"eighty digits over a block boundary", eightyDigits, 7, "689de1e396ad9c089ae2b9aaffd6faf7",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"abc, then d after the digest so far",
         {"abc", "d"},
         1,
         "900150983cd24fb0d6963f7d28e17f72",
         "e2fc714c4727ee9395f324cd2e7f331f"},
        {"a million a's in pieces", million, million.size(), "7707d6ae4e027c70eea2a935c2296f21",
         "7707d6ae4e027c70eea2a935c2296f21"},
        {"a million a's, the digest so far half way", million, half, "87b1c2bb5bcb76dfdd141c5cbf3bec48",
         "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Digest digest(DigestAlgorithm::md5);
        ASSERT_TRUE(digest.usable());
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            if (i == c.askAfter) {
                EXPECT_EQ(digest.soFar(), std::optional<std::string>(c.soFar));
                // Asked twice: the first ask left nothing behind.
                EXPECT_EQ(digest.soFar(), std::optional<std::string>(c.soFar));
            }
            ASSERT_TRUE(digest.update(c.pieces[i].data(), c.pieces[i].size()));
        }
        if (c.askAfter == c.pieces.size()) {
            EXPECT_EQ(digest.soFar(), std::optional<std::string>(c.soFar));
        }
        EXPECT_EQ(digest.finish(), std::optional<std::string>(c.digest));
    }
}

// A finished or moved-from digest gives no text: each failure is a value, never a
// text of other bytes.
TEST(Digest, AFinishedOrMovedDigestGivesNothing) {
    Digest finished(DigestAlgorithm::md5);
    ASSERT_TRUE(finished.update("abc", 3));
    ASSERT_TRUE(finished.finish().has_value());
    EXPECT_FALSE(finished.usable());
    EXPECT_FALSE(finished.update("d", 1));
    EXPECT_EQ(finished.soFar(), std::nullopt);
    EXPECT_EQ(finished.finish(), std::nullopt);

    Digest from(DigestAlgorithm::md5);
    ASSERT_TRUE(from.update("abc", 3));
    Digest to(std::move(from));
    EXPECT_FALSE(from.usable());  // NOLINT(bugprone-use-after-move): what a move leaves is the point
    EXPECT_EQ(from.finish(), std::nullopt);
    EXPECT_EQ(to.finish(), std::optional<std::string>("900150983cd24fb0d6963f7d28e17f72"));
}

}  // namespace
