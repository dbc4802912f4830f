// The digest class: known MD5 values however the bytes are split, the digest so far
// leaving the digest as it was, and a finished digest that takes no more; the digest's
// text, and the digest of a file (only a regular file of one link is read).
#include "install/digest.h"
#include "downloader/downloader_object.h"
#include "install/stream_digest.h"
#include "support/captured_stdout.h"
#include "support/downloader_probe.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using install::Digest;
using install::DigestAlgorithm;
using testsupport::makeTempDir;
using testsupport::removeTree;
using testsupport::writeFile;

std::wstring wide(const std::string& text) { return downloaderObject::string_to_wstring(text); }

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

TEST(Md5Text, EachByteBecomesTwoLowercaseDigits) {
    struct Case {
        unsigned char first;
        unsigned char step;
        const char* text;
    };
    const Case cases[] = {
        {0x00, 0x00, "00000000000000000000000000000000"},
        {0x00, 0x01, "000102030405060708090a0b0c0d0e0f"},
        {0xff, 0x00, "ffffffffffffffffffffffffffffffff"},
        {0xa0, 0x11, "a0b1c2d3e4f5061728394a5b6c7d8e9f"},
    };
    for (const Case& c : cases) {
        unsigned char digest[16];
        for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(c.first + i * c.step);
        EXPECT_EQ(md5_to_string(digest), c.text);
    }
    EXPECT_EQ(md5_to_string(nullptr), "");
}

TEST(FileDigest, KnownContentsAcrossBlockBoundaries) {
    struct Case {
        std::string content;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {std::string(1023, 'a'), "e3e210ff5dfc9da789cdbee262348db6"},
        {std::string(1024, 'a'), "c9a34cfc85d982698c6ac89f76071abd"},
        {std::string(1025, 'a'), "ae187e1febee2a150b64849c32d566ca"},
        {std::string(2048, 'a'), "b7ea2d21ad2ef3e28085d30247603e0b"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    const std::string dir = makeTempDir();
    DownloaderProbe downloader(DownloaderProbe::quietSettings());
    DownloaderProbe& probe = downloader;
    for (const Case& c : cases) {
        const std::string path = dir + "/file";
        ASSERT_TRUE(writeFile(path, c.content));
        testsupport::CapturedStdout captured;
        const FileDigest digest = md5_of_file(wide(path));
        const std::string text = probe.getMd5(wide(path));
        EXPECT_EQ(captured.take(), "");
        EXPECT_EQ(digest.status, DigestStatus::ok) << c.content.size();
        EXPECT_EQ(digest.text, c.digest) << c.content.size();
        EXPECT_EQ(text, c.digest) << c.content.size();
    }
    removeTree(dir);
}

TEST(FileDigest, MissingFileAndReadErrorGiveNoDigest) {
    const std::string dir = makeTempDir();
    DownloaderProbe downloader(DownloaderProbe::quietSettings());
    DownloaderProbe& probe = downloader;

    testsupport::CapturedStdout missingOutput;
    const FileDigest missing = md5_of_file(wide(dir + "/absent"));
    const std::string missingText = probe.getMd5(wide(dir + "/absent"));
    // The digest itself prints nothing; the downloader's getMd5 tells it.
    EXPECT_EQ(missingOutput.take(), "Error opening file.\n");
    EXPECT_EQ(missing.status, DigestStatus::openFailed);
    EXPECT_EQ(missing.text, "");
    EXPECT_EQ(missingText, "");

    // A directory opens but cannot be read: a read error, not a digest.
    testsupport::CapturedStdout unreadableOutput;
    const FileDigest unreadable = md5_of_file(wide(dir));
    EXPECT_EQ(unreadableOutput.take(), "");
    EXPECT_EQ(unreadable.status, DigestStatus::readFailed);
    EXPECT_EQ(unreadable.text, "");
    EXPECT_EQ(probe.getMd5(wide(dir)), "");
    removeTree(dir);
}

// What stands at the path decides whether it is read at all: only a regular file of
// one link is; anything else is unreadable at once, for the whole-file digest and for
// the earlier bytes of a resumed one. Nothing waits on a FIFO.
TEST(FileDigest, OnlyARegularFileOfOneLinkIsRead) {
    using Kind = testsupport::NotRegular;
    struct Case {
        const char* name;
        std::optional<Kind> kind;  // none: a regular file
        DigestStatus status;
    };
    const Case cases[] = {
        {"regular file", std::nullopt, DigestStatus::ok},
        {"FIFO", Kind::fifo, DigestStatus::readFailed},
        {"symbolic link to a file", Kind::symbolicLink, DigestStatus::readFailed},
        {"second name of a file", Kind::secondName, DigestStatus::readFailed},
        {"symbolic link to a FIFO", Kind::linkToFifo, DigestStatus::readFailed},
    };
    const std::string dir = makeTempDir();
    const std::string path = dir + "/partial";
    const std::string other = dir + "/other";
    const std::string fifo = dir + "/fifo";
    ASSERT_TRUE(writeFile(other, "abc"));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeTree(path);
        if (c.kind) {
            ASSERT_TRUE(testsupport::makeNotRegular(*c.kind, path, other, fifo));
        } else {
            ASSERT_TRUE(writeFile(path, "abc"));
        }
        alarm(30);  // liveness: a read that waits on a FIFO ends the test here
        testsupport::CapturedStdout out;
        const FileDigest digest = md5_of_file(wide(path));
        EXPECT_EQ(out.take(), "");
        install::StreamHasher hasher;
        const std::atomic<bool> running{true};
        ASSERT_TRUE(hasher.start(wide(path), 3, running));
        hasher.feed("d", 1);
        const install::StreamedDigest streamed = hasher.finish();
        alarm(0);

        const bool read = c.status == DigestStatus::ok;
        EXPECT_EQ(digest.status, c.status);
        EXPECT_EQ(digest.text, read ? "900150983cd24fb0d6963f7d28e17f72" : "");
        EXPECT_EQ(streamed.ok, read);
        EXPECT_EQ(streamed.text, read ? "e2fc714c4727ee9395f324cd2e7f331f" : "");  // "abcd"
    }
    removeTree(dir);
}

}  // namespace
