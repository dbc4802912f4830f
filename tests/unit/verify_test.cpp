// Digest text and file digests, progress steps and the progress function, the
// failure branches of the closing sequence and the verification step itself
// (no network, no installer).
#include "install/verify.h"
#include "downloader/downloader_object.h"
#include "downloader/transfer.h"
#include "install/digest.h"
#include "install/stream_digest.h"
#include "support/captured_stdout.h"
#include "support/demo_package.h"
#include "support/downloader_probe.h"
#include "support/event_log.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::removeTree;
using testsupport::writeFile;

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::wstring wide(const std::string& text) { return downloaderObject::string_to_wstring(text); }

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

TEST(DownloadProgress, StepsEventsLinesAndCallback) {
    struct Case {
        std::vector<int> percents;
        std::vector<std::string> codes;
        std::string lines;
        int finalStep;
    };
    const Case cases[] = {
        // A jump produces every step passed, in order; 100 % has a line but no event.
        {{0, 35, 100},
         testsupport::kEachProgressStepOnce,
         "downLoad Precent:10\ndownLoad Precent:20\ndownLoad Precent:30\ndownLoad Precent:40\n"
         "downLoad Precent:50\ndownLoad Precent:60\ndownLoad Precent:70\ndownLoad Precent:80\n"
         "downLoad Precent:90\ndownLoad Precent:100\n",
         10},
        // Staying within a step reports it once.
        {{5, 9, 10, 10, 19, 12}, {"11205"}, "downLoad Precent:10\n", 1},
        // A drop (a retry before the size is known) and a rise report the steps again.
        {{65, 37, 61},
         {"11205", "11206", "11207", "11208", "11209", "11210", "11208", "11209", "11210"},
         "downLoad Precent:10\ndownLoad Precent:20\ndownLoad Precent:30\ndownLoad Precent:40\n"
         "downLoad Precent:50\ndownLoad Precent:60\ndownLoad Precent:40\ndownLoad Precent:50\n"
         "downLoad Precent:60\n",
         6},
        {{0, 3}, {}, "", 0},
    };
    DownloaderProbe downloader(DownloaderProbe::quietSettings());
    DownloaderProbe& probe = downloader;
    for (const Case& c : cases) {
        probe.progressStep() = 0;
        probe.takeEvents();
        std::vector<std::pair<int, bool>> calls;
        downloader.setdownloadProgress([&calls](int percent, bool flag) { calls.emplace_back(percent, flag); });

        testsupport::CapturedStdout captured;
        for (int percent : c.percents) probe.downloadProgress(percent);
        EXPECT_EQ(captured.take(), c.lines);

        EXPECT_EQ(probe.takeEvents().codes(), c.codes);
        EXPECT_EQ(probe.progressStep(), c.finalStep);
        ASSERT_EQ(calls.size(), c.percents.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].first, c.percents[i]);
            EXPECT_TRUE(calls[i].second);
        }
    }
    downloader.setdownloadProgress(nullptr);
}

TEST(ProgressFunction, PercentOfThePackageAsKnownNeverOfAPart) {
    struct Case {
        const char* name;
        int64_t probed;
        int64_t known;  // the package's size as known for the answer: its own total, else the probe's
        int64_t offset;
        double dltotal;  // the answer's own length: never the whole
        double dlnow;
        std::vector<int> reported;  // empty: no progress report
    };
    const Case cases[] = {
        {"fresh, size known", 1000, 1000, 0, 1000, 455, {45}},
        {"resumed, size known", 1000, 1000, 450, 550, 100, {55}},
        {"before the answer, the probe's size stands in", 1000, 1000, 600, 0, 0, {60}},
        {"a part's length is not the package's", -1, -1, 600, 400, 400, {}},
        {"a part against the total its answer gave", -1, 2000, 600, 400, 400, {50}},
        {"past the package's size: no figure", 1000, 1000, 600, 0, 401, {}},
        {"nothing known yet", -1, -1, 0, 0, 0, {}},
        {"no probe made and nothing known", 0, -1, 0, 0, 0, {}},
        {"the file already holds the whole package", 1000, 1000, 1000, 0, 0, {100}},
        {"done", 1000, 1000, 0, 1000, 1000, {100}},
    };
    DownloaderProbe downloader(DownloaderProbe::quietSettings());
    DownloaderProbe& probe = downloader;
    for (const Case& c : cases) {
        probe.progressStep() = 0;
        std::vector<int> reported;
        downloader.setdownloadProgress([&reported](int percent, bool) { reported.push_back(percent); });
        DownloadProgressRecord record;
        record.total = c.probed;
        record.known = c.known;
        record.offset = c.offset;
        {
            testsupport::CapturedStdout quiet;
            EXPECT_EQ(probe.progress(record, c.dltotal, c.dlnow), 0) << c.name;
        }
        EXPECT_EQ(reported, c.reported) << c.name;
    }
    probe.takeEvents();

    // Once the work is stopped every call aborts, and nothing is reported.
    std::vector<int> reported;
    downloader.setdownloadProgress([&reported](int percent, bool) { reported.push_back(percent); });
    downloader.release();
    ASSERT_FALSE(probe.running());
    DownloadProgressRecord record;
    record.total = 1000;
    EXPECT_EQ(probe.progress(record, 1000, 500), 1);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(probe.queued(), 0u);
}

// A stall limit below zero is exceeded at once, so the watchdog's place is seen without waiting.
TEST(ProgressFunction, WatchdogAppliesAlsoToAWholeFile) {
    struct Case {
        const char* name;
        int64_t probed;
        int64_t offset;
        double dlnow;
    };
    const Case cases[] = {
        {"bytes arriving", 1000, 0, 10},
        {"the file already holds the whole package", 1000, 1000, 0},
    };
    DownloaderSettings settings = DownloaderProbe::quietSettings();
    settings.stallLimitMs = -1;
    for (const Case& c : cases) {
        DownloaderProbe downloader(settings);
        DownloaderProbe& probe = downloader;
        std::vector<int> reported;
        downloader.setdownloadProgress([&reported](int percent, bool) { reported.push_back(percent); });
        DownloadProgressRecord record;
        record.total = c.probed;
        record.offset = c.offset;
        EXPECT_EQ(probe.progress(record, 1000, c.dlnow), 1) << c.name;
        EXPECT_TRUE(reported.empty()) << c.name;
    }
}

// The closing sequence's failure branches: which file stays, what is printed, which events.
TEST(DealDownloadFile, FailuresKeepOrRemoveThePartialFile) {
    const std::string abcDigest = "900150983cd24fb0d6963f7d28e17f72";
    struct Case {
        const char* name;
        std::function<void(const std::string& partial, const std::string& package)> prepare;
        std::string expected;
        std::string console;
        std::vector<std::string> codes;
        std::string md5File;  // of the digest event
        bool partialKept;
    };
    const Case cases[] = {
        {"wrong content",
         [](const std::string& partial, const std::string&) { writeFile(partial, "abd"); },
         abcDigest,
         "md5:4911e516e5aa21d327512e0c8b197616File deleted successfully.\n",
         {"11217"},
         "4911e516e5aa21d327512e0c8b197616",
         false},
        {"partial file missing",
         [](const std::string&, const std::string&) {},
         abcDigest,
         "Error opening file.\nmd5:",
         {"11217"},
         "",
         false},
        {"read error: the file is kept for a later run",
         [](const std::string& partial, const std::string&) { mkdir(partial.c_str(), 0755); },
         abcDigest,
         "md5:",
         {"11217"},
         "",
         true},
        {"rename fails: a non-empty directory stands at the package path",
         [](const std::string& partial, const std::string& package) {
             writeFile(partial, "abc");
             mkdir(package.c_str(), 0755);
             writeFile(package + "/keep", "x");
         },
         abcDigest,
         "md5:900150983cd24fb0d6963f7d28e17f72Error deleting the file.\n",
         {"11216", "11203"},
         "900150983cd24fb0d6963f7d28e17f72",
         true},
    };
    DownloaderProbe downloader(DownloaderProbe::quietSettings());
    DownloaderProbe& probe = downloader;
    for (const Case& c : cases) {
        const std::string dir = makeTempDir();
        const std::string partialName = c.expected + ".downloadtmp";
        const std::string partial = dir + "/" + partialName;
        const std::string package = dir + "/velunari.dmg";
        c.prepare(partial, package);
        probe.identity().m_filePath = wide(dir);
        probe.identity().m_fileNameOld = wide(partialName);
        probe.identity().m_fileNameNew = L"velunari.dmg";
        probe.package().m_md5 = c.expected;
        probe.takeEvents();

        testsupport::CapturedStdout captured;
        EXPECT_FALSE(probe.dealDownloadFile()) << c.name;
        EXPECT_EQ(captured.take(), c.console) << c.name;

        const testsupport::EventLog log = probe.takeEvents();
        EXPECT_EQ(log.codes(), c.codes) << c.name;
        const std::vector<Json::Value>& events = log.records();
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_EQ(events[0]["md5_file"].asString(), c.md5File) << c.name;
        EXPECT_EQ(events[0]["md5_dst"].asString(), c.expected) << c.name;
        if (events.size() > 1) {
            EXPECT_EQ(events[1]["action"].asString(), "rename") << c.name;
            EXPECT_EQ(events[1]["errmsg"].asString(), "rename failed") << c.name;
        }
        EXPECT_EQ(exists(partial), c.partialKept) << c.name;
        if (c.partialKept && c.codes.size() > 1) {
            EXPECT_EQ(readFile(partial), "abc") << c.name;
        }
        removeTree(dir);
    }
}

// The install step alone: its outcome for each state of the two files, the success cases included.
TEST(VerifyAndPlace, OutcomePerFileState) {
    using install::VerifyStatus;
    const std::string abcDigest = "900150983cd24fb0d6963f7d28e17f72";
    const std::string abdDigest = "4911e516e5aa21d327512e0c8b197616";
    enum class Partial { none, abc, abd, directory, fifo, linkToAbc, secondNameOfAbc };
    enum class Package { none, older, busyDirectory };
    struct Case {
        const char* name;
        Partial partial;
        Package package;
        std::string expected;
        VerifyStatus status;
        std::string digest;
        bool partialLeft;
        std::string packageContent;  // "" when the package path holds no file
    };
    const Case cases[] = {
        {"match, no earlier package", Partial::abc, Package::none, abcDigest, VerifyStatus::placed, abcDigest, false,
         "abc"},
        {"match replaces the earlier package", Partial::abc, Package::older, abcDigest, VerifyStatus::placed, abcDigest,
         false, "abc"},
        {"expected digest in capitals", Partial::abc, Package::older, "900150983CD24FB0D6963F7D28E17F72",
         VerifyStatus::placed, abcDigest, false, "abc"},
        {"wrong content: removed, package untouched", Partial::abd, Package::older, abcDigest, VerifyStatus::mismatch,
         abdDigest, false, "older"},
        {"no partial file", Partial::none, Package::older, abcDigest, VerifyStatus::mismatch, "", false, "older"},
        {"unreadable partial file is kept", Partial::directory, Package::older, abcDigest, VerifyStatus::readFailed, "",
         true, "older"},
        // Never read through another kind of file or name, nor moved into place.
        {"FIFO at the partial path", Partial::fifo, Package::older, abcDigest, VerifyStatus::readFailed, "", true,
         "older"},
        {"symbolic link at the partial path", Partial::linkToAbc, Package::older, abcDigest, VerifyStatus::readFailed,
         "", true, "older"},
        {"second name at the partial path", Partial::secondNameOfAbc, Package::older, abcDigest,
         VerifyStatus::readFailed, "", true, "older"},
        {"package path taken by a folder", Partial::abc, Package::busyDirectory, abcDigest, VerifyStatus::renameFailed,
         abcDigest, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = makeTempDir();
        const std::string partial = dir + "/" + abcDigest + ".downloadtmp";
        const std::string package = dir + "/velunari.dmg";
        bool prepared = true;
        if (c.partial == Partial::abc || c.partial == Partial::abd) {
            prepared = writeFile(partial, c.partial == Partial::abc ? "abc" : "abd");
        } else if (c.partial == Partial::directory) {
            prepared = mkdir(partial.c_str(), 0755) == 0;
        } else if (c.partial == Partial::fifo) {
            prepared = mkfifo(partial.c_str(), 0644) == 0;
        } else if (c.partial == Partial::linkToAbc) {
            prepared = writeFile(dir + "/abc", "abc") && symlink((dir + "/abc").c_str(), partial.c_str()) == 0;
        } else if (c.partial == Partial::secondNameOfAbc) {
            prepared = writeFile(dir + "/abc", "abc") && link((dir + "/abc").c_str(), partial.c_str()) == 0;
        }
        if (c.package == Package::older) {
            prepared = prepared && writeFile(package, "older");
        } else if (c.package == Package::busyDirectory) {
            prepared = prepared && mkdir(package.c_str(), 0755) == 0 && writeFile(package + "/keep", "x");
        }
        ASSERT_TRUE(prepared);

        testsupport::CapturedStdout quiet;
        const install::VerifyOutcome outcome = install::verifyAndPlace(wide(partial), wide(package), c.expected);
        quiet.take();

        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.digest, c.digest);
        EXPECT_EQ(exists(partial), c.partialLeft);
        EXPECT_EQ(readFile(package), c.packageContent);
        removeTree(dir);
    }
}

}  // namespace
