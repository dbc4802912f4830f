// The failure branches of the closing sequence and the verification step itself
// (no network, no installer).
#include "install/verify.h"
#include "downloader/downloader_object.h"
#include "install/digest.h"
#include "support/captured_stdout.h"
#include "support/demo_package.h"
#include "support/downloader_probe.h"
#include "support/event_log.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::removeTree;
using testsupport::writeFile;

// Follows symbolic links and accepts a path of any kind, so a folder, a FIFO or a link with a
// living target counts as present. The cases that keep something other than a plain file rely on
// this.
bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::wstring wide(const std::string& text) { return downloaderObject::string_to_wstring(text); }

// The closing sequence's failure branches: which file stays, what is printed, which events.
TEST(DealDownloadFile, FailuresKeepOrRemoveThePartialFile) {
    // The MD5 of the three bytes "abc". A partial file holding "abc" therefore passes the digest
    // check, while "abd" fails it.
    const std::string abcDigest = "900150983cd24fb0d6963f7d28e17f72";
    struct Case {
        const char* name;
        std::function<void(const std::string& partial, const std::string& package)> prepare;
        std::string expected;
        std::string console;
        // Event codes in the order they are sent. Only the rename case sends two, the digest event
        // first.
        std::vector<std::string> codes;
        std::string md5File;  // of the digest event
        bool partialKept;
    };
    // No line break follows the printed digest, so the next message joins on to it in the expected
    // console text. With nothing read, the digest is empty and the output ends at "md5:". A folder
    // stands in for the read error: it exists, yet yields no bytes as a file.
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
             // The content has to match the digest here, or the sequence would end at the mismatch
             // and never reach the rename.
             writeFile(partial, "abc");
             mkdir(package.c_str(), 0755);
             // With an entry inside, the folder cannot be removed the way an empty one could, so
             // the package path stays blocked whether the code tries to remove or to rename over
             // it.
             writeFile(package + "/keep", "x");
         },
         abcDigest,
         "md5:900150983cd24fb0d6963f7d28e17f72Error deleting the file.\n",
         {"11216", "11203"},
         "900150983cd24fb0d6963f7d28e17f72",
         true},
    };
    // One downloader serves all the cases, so each round must set its paths, names and digest
    // again and empty the event log before the call.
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
        // Drops whatever was logged before this case, so that index 0 below is this case's digest
        // event.
        probe.takeEvents();

        // Starts after the preparation and is taken straight after the call, so the comparison
        // sees the output of the closing sequence alone.
        testsupport::CapturedStdout captured;
        EXPECT_FALSE(probe.dealDownloadFile()) << c.name;
        EXPECT_EQ(captured.take(), c.console) << c.name;

        const testsupport::EventLog log = probe.takeEvents();
        EXPECT_EQ(log.codes(), c.codes) << c.name;
        const std::vector<Json::Value>& events = log.records();
        // A fatal check, because events[0] is read next.
        ASSERT_FALSE(events.empty()) << c.name;
        // The digest event carries both sides of the comparison: the digest computed from the
        // file, empty if it could not be read, and the expected one.
        EXPECT_EQ(events[0]["md5_file"].asString(), c.md5File) << c.name;
        EXPECT_EQ(events[0]["md5_dst"].asString(), c.expected) << c.name;
        if (events.size() > 1) {
            EXPECT_EQ(events[1]["action"].asString(), "rename") << c.name;
            EXPECT_EQ(events[1]["errmsg"].asString(), "rename failed") << c.name;
        }
        EXPECT_EQ(exists(partial), c.partialKept) << c.name;
        // The read-error case keeps its partial path too, but that is a folder without content to
        // compare. Requiring a second event code limits this check to the failed rename, which
        // must leave the downloaded bytes as they were.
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
    // The last four are paths that exist but must not be taken for a downloaded file. Two of them
    // lead to the bytes "abc", which would match the digest if they were read.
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
    // The status tells apart two outcomes with an empty digest: a missing partial file is a
    // mismatch, while one that exists but may not be read is readFailed and stays. The case with
    // capitals shows that letter case is ignored in the comparison, while the reported digest is
    // still in small letters.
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
        // The name uses the digest of "abc" in every case, even where the expected digest is in
        // capitals, since the step is handed both paths in full.
        const std::string partial = dir + "/" + abcDigest + ".downloadtmp";
        const std::string package = dir + "/velunari.dmg";
        // Collects the result of each setup step, so a case stops at the check below instead of
        // passing or failing on a state that was never created.
        bool prepared = true;
        if (c.partial == Partial::abc || c.partial == Partial::abd) {
            prepared = writeFile(partial, c.partial == Partial::abc ? "abc" : "abd");
        } else if (c.partial == Partial::directory) {
            prepared = mkdir(partial.c_str(), 0755) == 0;
        } else if (c.partial == Partial::fifo) {
            // Nobody opens the writing end, so an ordinary blocking open for reading would wait
            // here forever. The test can only finish if the step avoids that.
            prepared = mkfifo(partial.c_str(), 0644) == 0;
        } else if (c.partial == Partial::linkToAbc) {
            // The link's target has the right content, so only the link itself can be the reason
            // for readFailed.
            prepared = writeFile(dir + "/abc", "abc") && symlink((dir + "/abc").c_str(), partial.c_str()) == 0;
        } else if (c.partial == Partial::secondNameOfAbc) {
            // A hard link is a regular file in every respect but its link count, which is 2 here,
            // so a check of the file type alone would let it through.
            prepared = writeFile(dir + "/abc", "abc") && link((dir + "/abc").c_str(), partial.c_str()) == 0;
        }
        if (c.package == Package::older) {
            // Keeps an earlier failure: once prepared is false, the write is skipped and the value
            // stays false.
            prepared = prepared && writeFile(package, "older");
        } else if (c.package == Package::busyDirectory) {
            prepared = prepared && mkdir(package.c_str(), 0755) == 0 && writeFile(package + "/keep", "x");
        }
        ASSERT_TRUE(prepared);

        // Keeps the step's console output out of the test log; the text itself is not compared
        // here.
        testsupport::CapturedStdout quiet;
        const install::VerifyOutcome outcome = install::verifyAndPlace(wide(partial), wide(package), c.expected);
        quiet.take();

        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.digest, c.digest);
        EXPECT_EQ(exists(partial), c.partialLeft);
        // Shows that a failure leaves the earlier package intact: "older" must still be there
        // after a mismatch or a failed read, and "abc" only after a placement.
        EXPECT_EQ(readFile(package), c.packageContent);
        removeTree(dir);
    }
}

}  // namespace
