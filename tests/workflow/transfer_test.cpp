// The package transfer against the local package host: fresh and resumed
// downloads, faults and retries, release during a transfer, refused URLs.
#include "downloader/downloader_object.h"
#include "launcher_config.h"
#include "support/captured_stdout.h"
#include "support/demo_package.h"
#include "support/downloader_probe.h"
#include "support/report_records.h"
#include "support/services.h"
#include "support/stub_command.h"
#include "support/transfer_fixture.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testsupport::kEachProgressStepOnce;
using testsupport::kOpenedTransferRunCodes;
using testsupport::kPackageSize;
using testsupport::kPlacedCodes;
using testsupport::kProgressCodes;
using testsupport::linesStartingWith;
using testsupport::readFile;
using testsupport::TransferOutcome;

// Adds nothing to the fixture; it gives the plain tests their suite name and is the common base of
// TransferFault and StreamedDigest, which mix in their own parameter type.
class Transfer : public testsupport::TransferFixture {};

// Follows the successful path from an empty start: one request without a Range, a matching digest,
// the rename to velunari.dmg, then one call of the open command with that path.
TEST_F(Transfer, FreshDownloadIsVerifiedRenamedAndOpened) {
    testsupport::StubCommand opener(config::kOpenCommand);
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package()));
    prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);

    // The run's console text is the return value, while events and callbacks are collected by the
    // fixture, so takeEvents and outcome are read after the run has ended.
    const std::string output = runTransfer();
    const testsupport::EventLog events = takeEvents();

    EXPECT_EQ(events.codes(), kOpenedTransferRunCodes);
    const std::vector<Json::Value> match = events.withCode("11216");
    ASSERT_EQ(match.size(), 1u);
    // On a match both fields hold the same digest. They differ in meaning: md5_file is what the
    // received bytes gave, md5_dst what the transfer was told to expect.
    EXPECT_EQ(match[0]["md5_file"].asString(), config::kFallbackMd5MacArm);
    EXPECT_EQ(match[0]["md5_dst"].asString(), config::kFallbackMd5MacArm);

    std::vector<std::string> expectedLines;
    // Builds ten lines, 10 to 100. The lists are compared whole, so a repeated step, a skipped one
    // or a line for 0 would fail.
    for (int percent = 10; percent <= 100; percent += 10) {
        expectedLines.push_back("downLoad Precent:" + std::to_string(percent));
    }
    EXPECT_EQ(linesStartingWith(output, "downLoad Precent:"), expectedLines);
    // Digest and message are searched for as one string, so nothing may be printed between them.
    EXPECT_NE(output.find(std::string("md5:") + config::kFallbackMd5MacArm + "Error deleting the file.\n"),
              std::string::npos)
        << output;

    const std::string packagePath = m_home + "/velunari.dmg";
    // One call with one argument; a second opening or an extra argument would make the nested
    // lists differ.
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{packagePath}}));
    {
        const TransferOutcome seen = outcome();
        EXPECT_TRUE(seen.quit);
        EXPECT_EQ(seen.finishes, 0);
        // Stops here on an empty list, because back() on an empty vector is undefined.
        ASSERT_FALSE(seen.percents.empty());
        EXPECT_EQ(seen.percents.back(), 100);
        EXPECT_TRUE(std::is_sorted(seen.percents.begin(), seen.percents.end()));
    }
    // A size of -1 stands for no file: the rename has moved the partial file away, not copied it.
    EXPECT_EQ(fileSize(m_partial), -1);
    EXPECT_TRUE(readFile(packagePath) == m_package);
    // An empty string is a GET that carried no Range, and the single entry shows that one request
    // was enough.
    EXPECT_EQ(getRanges(services), (std::vector<std::string>{""}));
}

TEST_F(Transfer, PartialFileIsResumedFromItsSize) {
    testsupport::StubCommand opener(config::kOpenCommand);
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package()));
    prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);
    // Multiplies before dividing, since 45 / 100 on its own is 0 in integer arithmetic.
    const int64_t offset = kPackageSize * 45 / 100;
    ASSERT_TRUE(writePartial(offset));

    runTransfer();
    const testsupport::EventLog events = takeEvents();

    EXPECT_EQ(getRanges(services), (std::vector<std::string>{"bytes=" + std::to_string(offset) + "-"}));
    // Each step once: the offset counts from the first report on.
    EXPECT_EQ(events.codes(kProgressCodes), kEachProgressStepOnce);
    {
        const TransferOutcome seen = outcome();
        EXPECT_TRUE(seen.quit);
        ASSERT_FALSE(seen.percents.empty());
        // The file already holds 45 percent, so the first figure must be well above zero; counting
        // just this run's bytes would begin near 0. The bound of 30 leaves slack.
        EXPECT_GE(seen.percents.front(), 30);
    }
    // 11215 and 11225 are in the filter though not in the expected list, which proves that the
    // resume needed no retry and reported no failure.
    EXPECT_EQ(events.codes({11214, 11215, 11216, 11217, 11225}), (std::vector<std::string>{"11214", "11216"}));
    EXPECT_TRUE(readFile(m_home + "/velunari.dmg") == m_package);
}

// In the partial file's place: a directory, a FIFO, a symbolic link to another file,
// a second name of another file.
enum class Setup { none, partialIsDirectory, partialIsFifo, partialIsLink, partialIsSecondName, packagePathBlocked };
// Which digest prepare is given: the package's own, the same in capital letters, or a well-formed
// one that belongs to other bytes.
enum class Expected { actual, upperCase, wrong };
// What must be in the partial file's place after the run. For placeUntouched the entry itself is
// compared with its state before the run, not its contents.
enum class PartialAfter { gone, prefixKept, wholeKept, placeUntouched };

// One row gives the starting state, the host's fault and the results to expect. A row with a
// failure text needs at least one entry in retryPercents, because the test takes the failure's
// percent from the last of them.
struct FaultCase {
    const char* name;
    std::string mode;  // the package host's fault
    // 0 writes no partial file at all, so the run starts with the place empty or taken by what
    // setup puts there.
    int64_t prefix;    // package bytes already in the partial file
    Setup setup;
    Expected digest;                         // the expected digest the transfer is given
    int64_t stallLimitMs;                    // 0: the program's own
    bool succeeds;                           // quit callback; else finish callback
    // Whole tenths of the package held when the retry is announced, rounded down: a third of the
    // package gives "3", 1000 bytes give "0".
    std::vector<std::string> retryPercents;  // "percent" of each 11215, in order
    // "" is a request from the first byte. The list is empty where the partial file cannot be
    // opened, because the attempt then fails before it asks the host for anything.
    std::vector<std::string> ranges;         // Range of each GET, in order
    std::string failure;                     // errmsg of 11225, "" when none is expected
    bool failureNamesPartial;                // the partial file's path follows the failure text
    std::vector<std::string> closing;        // 11214 and the verification events
    // Empty means that the output is not checked.
    std::string console;                     // must appear on standard output
    PartialAfter partialAfter;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

const std::string kHttpError = "HTTP response code said error";
// The same rounded-down third goes into the host's fault and into kResumeThird, so the second
// request must continue at exactly the byte where the host stopped.
const std::string kThird = std::to_string(kPackageSize / 3);
const std::string kResumeThird = "bytes=" + std::to_string(kPackageSize / 3) + "-";

// clang-format off
const FaultCase kFaults[] = {
    {"dropped_at_a_third_then_served", "drop-after:" + kThird, 0, Setup::none, Expected::actual, 0, true,
     {"3"}, {"", kResumeThird}, "", false, kPlacedCodes, "", PartialAfter::gone},
    {"stall_longer_than_the_limit", "stall-after:" + kThird + ":8", 0, Setup::none, Expected::actual, 300, true,
     {"3"}, {"", kResumeThird}, "", false, kPlacedCodes, "", PartialAfter::gone},
    {"error_500_once_then_served", "500-once", 0, Setup::none, Expected::actual, 0, true,
     {"0"}, {"", ""}, "", false, kPlacedCodes, "", PartialAfter::gone},
    {"not_found_on_every_attempt", "404", 1000, Setup::none, Expected::actual, 0, false,
     {"0", "0", "0"}, {"bytes=1000-", "bytes=1000-", "bytes=1000-", "bytes=1000-"}, kHttpError, false, {}, "",
     PartialAfter::prefixKept},
    {"ranges_ignored_restart_from_zero", "ignore-range", kPackageSize * 45 / 100, Setup::none, Expected::actual, 0,
     true, {}, {"bytes=" + std::to_string(kPackageSize * 45 / 100) + "-"}, "", false,
     kPlacedCodes, "", PartialAfter::gone},
    {"range_not_satisfiable_on_a_complete_file", "normal", kPackageSize, Setup::none, Expected::actual, 0, true,
     {}, {"bytes=" + std::to_string(kPackageSize) + "-"}, "", false, kPlacedCodes, "",
     PartialAfter::gone},
    {"digest_mismatch_removes_the_download", "normal", 0, Setup::none, Expected::wrong, 0, false,
     {}, {""}, "", false, {"11214", "11217"}, "File deleted successfully.\n", PartialAfter::gone},
    {"rename_failure_keeps_the_download", "normal", 0, Setup::packagePathBlocked, Expected::actual, 0, false,
     {}, {""}, "", false, {"11214", "11216", "11203"}, "Error deleting the file.\n", PartialAfter::wholeKept},
    {"partial_file_not_writable", "normal", 0, Setup::partialIsDirectory, Expected::actual, 0, false,
     {"0", "0", "0"}, {}, "open Failed:", true, {}, "", PartialAfter::prefixKept},
    // Nothing blocks on a FIFO, nothing is written through a link or a second name.
    {"partial_path_is_a_fifo", "normal", 0, Setup::partialIsFifo, Expected::actual, 0, false,
     {"0", "0", "0"}, {}, "open Failed:", true, {}, "", PartialAfter::placeUntouched},
    {"partial_path_is_a_symbolic_link", "normal", 0, Setup::partialIsLink, Expected::actual, 0, false,
     {"0", "0", "0"}, {}, "open Failed:", true, {}, "", PartialAfter::placeUntouched},
    {"partial_path_is_a_second_name", "normal", 0, Setup::partialIsSecondName, Expected::actual, 0, false,
     {"0", "0", "0"}, {}, "open Failed:", true, {}, "", PartialAfter::placeUntouched},
    {"upper_case_expected_digest", "normal", 0, Setup::none, Expected::upperCase, 0, true,
     {}, {""}, "", false, kPlacedCodes, "", PartialAfter::gone},
};
// clang-format on

class TransferFault : public Transfer, public testing::WithParamInterface<FaultCase> {};

// Prepares the row's downloader, digest and files, runs the transfer once, then checks callbacks,
// events, requests and finally what is left on disk.
TEST_P(TransferFault, EndsAsExpected) {
    const FaultCase& c = GetParam();
    testsupport::StubCommand opener(config::kOpenCommand);
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package().packageMode(c.mode)));
    // The replacement is made before prepare, so that the URL and digest go to the downloader that
    // will run. With a limit of 300 ms and ticks of 50 ms, six ticks fit into the limit.
    if (c.stallLimitMs > 0) {
        DownloaderSettings settings = DownloaderProbe::quietSettings();
        settings.stallLimitMs = c.stallLimitMs;
        settings.watchdogTickMs = 50;  // the program's whole seconds would make the test wait them out
        makeDownloader(settings);
    }

    std::string md5 = config::kFallbackMd5MacArm;
    if (c.digest == Expected::upperCase) {
        // Takes unsigned char because std::toupper is undefined for negative values, which a plain
        // char can have.
        std::transform(md5.begin(), md5.end(), md5.begin(), [](unsigned char ch) { return std::toupper(ch); });
    }
    // Has the 32 hex digits of an MD5, so the run fails on the comparison and not on the digest's
    // form.
    if (c.digest == Expected::wrong) md5 = "0123456789abcdef0123456789abcdef";
    prepare(services.urlOf("mac_arm"), md5);
    const std::string packagePath = m_home + "/velunari.dmg";
    if (c.prefix > 0) {
        ASSERT_TRUE(writePartial(c.prefix));
    }
    if (c.setup == Setup::partialIsDirectory) {
        // The row with this setup has prefix 0, so no partial file stands in the way of mkdir.
        ASSERT_EQ(mkdir(m_partial.c_str(), 0755), 0);
    }
    // Written for every row, not just for the two that link to it, so the check at the end needs
    // no condition. It must exist before link(), which cannot name a missing file.
    const std::string other = m_home + "/other file";
    const std::string otherText = "another program's file\n";
    ASSERT_TRUE(testsupport::writeFile(other, otherText));
    if (c.setup == Setup::partialIsFifo) {
        // Opening a FIFO for writing normally blocks until a reader appears, and there is none
        // here; a transfer that opened it that way would hang.
        ASSERT_EQ(mkfifo(m_partial.c_str(), 0644), 0);
    } else if (c.setup == Setup::partialIsLink) {
        ASSERT_EQ(symlink(other.c_str(), m_partial.c_str()), 0);
    } else if (c.setup == Setup::partialIsSecondName) {
        ASSERT_EQ(link(other.c_str(), m_partial.c_str()), 0);
    }
    struct stat placeBefore;
    // lstat describes a symbolic link itself, where stat would follow it to the other file.
    // placeBefore is filled only when this succeeds, hence placeTaken.
    const bool placeTaken = lstat(m_partial.c_str(), &placeBefore) == 0;
    if (c.setup == Setup::packagePathBlocked) {
        // A directory with a file in it can be neither replaced by renaming a file onto it nor
        // removed by a plain remove(), so the rename is certain to fail.
        ASSERT_EQ(mkdir(packagePath.c_str(), 0755), 0);
        ASSERT_TRUE(testsupport::writeFile(packagePath + "/other", "x"));
    }

    const std::string output = runTransfer();
    const testsupport::EventLog events = takeEvents();

    {
        const TransferOutcome seen = outcome();
        EXPECT_EQ(seen.quit, c.succeeds);
        // Success and failure use different callbacks: quit without a finish, or exactly one
        // finish and no quit.
        EXPECT_EQ(seen.finishes, c.succeeds ? 0 : 1);
        if (!c.succeeds) {
            EXPECT_FALSE(seen.finishOk);
            EXPECT_EQ(seen.finishUrl, downloaderObject::string_to_wstring(services.urlOf("mac_arm")));
        }
    }

    const std::vector<Json::Value> retries = events.withCode("11215");
    // Must hold before the loop, which indexes retryPercents by the number of events.
    ASSERT_EQ(retries.size(), c.retryPercents.size());
    for (size_t i = 0; i < retries.size(); ++i) {
        // Counts retries from 1, so "1", "2", "3" belong to the second, third and fourth attempts;
        // the first is not announced.
        EXPECT_EQ(retries[i]["times"].asString(), std::to_string(i + 1));
        EXPECT_EQ(retries[i]["percent"].asString(), c.retryPercents[i]);
    }
    const std::vector<Json::Value> failures = events.withCode("11225");
    if (c.failure.empty()) {
        EXPECT_TRUE(failures.empty());
    } else {
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0]["errmsg"].asString(), c.failure + (c.failureNamesPartial ? m_partial : ""));
        // Nothing is gained between the last retry and giving up, so the failure repeats that
        // retry's percent.
        EXPECT_EQ(failures[0]["percent"].asString(), c.retryPercents.back());
    }
    // These codes are compared in order. In the rename row 11203 comes after 11216: the digest had
    // already matched when the rename failed.
    EXPECT_EQ(events.codes({11214, 11216, 11217, 11203, 11218, 11219}), c.closing);
    for (const Json::Value& digest : events.withCode("11216")) {
        EXPECT_EQ(digest["md5_file"].asString(), config::kFallbackMd5MacArm);
        // Compared with md5 as it was given: in the upper-case row md5_dst keeps its capitals
        // while md5_file is lower case, so the match must ignore case without rewriting the text.
        EXPECT_EQ(digest["md5_dst"].asString(), md5);
    }
    for (const Json::Value& digest : events.withCode("11217")) {
        EXPECT_EQ(digest["md5_file"].asString(), config::kFallbackMd5MacArm);
        EXPECT_EQ(digest["md5_dst"].asString(), md5);
    }
    for (const Json::Value& rename : events.withCode("11203")) {
        // The action tells which step an 11203 is about, as the code alone does not.
        EXPECT_EQ(rename["action"].asString(), "rename");
        EXPECT_EQ(rename["errmsg"].asString(), "rename failed");
    }
    // Also shows whether a fault cost a new request: a host that ignores the Range gets one GET,
    // since its full answer is used in the same attempt, while 404 with 1000 bytes on disk gets
    // four, each from byte 1000.
    EXPECT_EQ(getRanges(services), c.ranges);
    if (!c.console.empty()) {
        EXPECT_NE(output.find(c.console), std::string::npos) << output;
    }

    if (c.succeeds) {
        EXPECT_TRUE(readFile(packagePath) == m_package);
        EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{packagePath}}));
    } else {
        // The open command may run only after the package has been verified and renamed.
        EXPECT_TRUE(opener.calls().empty());
    }
    switch (c.partialAfter) {
        case PartialAfter::gone:
            EXPECT_EQ(fileSize(m_partial), -1);
            break;
        case PartialAfter::prefixKept:
            // A directory has no bytes to compare. For the 404 row this shows that the error page
            // was not added to the 1000 bytes.
            if (c.setup != Setup::partialIsDirectory) {
                EXPECT_TRUE(readFile(m_partial) == m_package.substr(0, static_cast<size_t>(c.prefix)));
            }
            break;
        case PartialAfter::wholeKept:
            // The failed rename must not cost the user the download: the complete file stays under
            // its partial name.
            EXPECT_TRUE(readFile(m_partial) == m_package);
            break;
        // The braces give the local struct a scope of its own, as a jump to a later label may not
        // enter the scope of some initialised variables and this keeps the case self-contained.
        case PartialAfter::placeUntouched: {
            ASSERT_TRUE(placeTaken);
            struct stat after;
            ASSERT_EQ(lstat(m_partial.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, placeBefore.st_mode);
            // An equal inode number shows that the entry was not deleted and made again; mode and
            // size cover its kind and any bytes added.
            EXPECT_EQ(after.st_ino, placeBefore.st_ino);
            EXPECT_EQ(after.st_size, placeBefore.st_size);
            break;
        }
    }
    // A second name shares its inode with the other file, and a link leads to it, so bytes written
    // through either would show up here.
    EXPECT_EQ(readFile(other), otherText);
}

// The row's name becomes part of the test's name, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, TransferFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Stops a slow transfer midway, then lets a new downloader finish it, to show that the bytes kept
// are a usable start.
TEST_F(Transfer, ReleaseStopsTheTransferAndKeepsItsBytesForLater) {
    testsupport::StubCommand opener(config::kOpenCommand);
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package().packageMode("slow:262144")));
    prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);

    testsupport::CapturedStdout quiet;
    ASSERT_TRUE(probe().startTransfer());
    // The result is kept and asserted further down: leaving the test here would skip the release
    // and the end of the output capture.
    const bool receiving = waitFor([this] { return fileSize(m_partial) > 0; }, kRunWait);
    downloader().release();
    quiet.take();
    ASSERT_TRUE(receiving);

    // Read after release, when the worker has stopped and the file no longer grows, so the same
    // number can be used for the prefix and for the later Range.
    const int64_t kept = fileSize(m_partial);
    EXPECT_GT(kept, 0);
    // Less than the whole package proves that release cut the transfer short and did not come
    // after its end.
    EXPECT_LT(kept, kPackageSize);
    EXPECT_TRUE(readFile(m_partial) == m_package.substr(0, static_cast<size_t>(kept)));
    // A release is neither a completion, a retry nor a failure, so none of the three is reported.
    EXPECT_EQ(takeEvents().codes({11214, 11215, 11225}), std::vector<std::string>{});
    {
        const TransferOutcome seen = outcome();
        EXPECT_FALSE(seen.quit);
        EXPECT_EQ(seen.finishes, 0);
    }
    // No new transfer starts once the work is stopped.
    EXPECT_FALSE(probe().startTransfer());
    // The refused start must not leave a worker behind either.
    EXPECT_FALSE(probe().workerStarted());

    // A later run with the same digest asks for the rest only.
    ASSERT_TRUE(services.start(DevServices::Options().package()));
    // The released downloader takes no more work, so the second run needs a new one; the partial
    // file is all that carries over.
    makeDownloader(DownloaderProbe::quietSettings());
    prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);
    runTransfer();
    // With 262144 bytes kept, the one entry would be "bytes=262144-". The first run's request,
    // which had no Range, must not be in this list.
    EXPECT_EQ(getRanges(services), (std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"}));
    EXPECT_TRUE(readFile(m_home + "/velunari.dmg") == m_package);
    const TransferOutcome seen = outcome();
    EXPECT_TRUE(seen.quit);
}

// Only https is fetched: other schemes fail every attempt without reading anything.
TEST_F(Transfer, NonHttpsUrlsAreRefused) {
    const std::string packagePath = DevServices::packagePath("mac_arm");
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package()));
    // Swaps just the scheme and keeps host, port and path, so the refusal can come from nothing
    // else.
    const std::string plainUrl = "http://" + services.urlOf("mac_arm").substr(std::string("https://").size());
    const std::string urls[] = {plainUrl, "file://" + packagePath};
    for (const std::string& url : urls) {
        makeDownloader(DownloaderProbe::quietSettings());
        // Drops the events so far, because the full list of codes is compared below and must hold
        // this URL's run alone.
        takeEvents();
        prepare(url, config::kFallbackMd5MacArm);

        runTransfer();
        const testsupport::EventLog events = takeEvents();
        // A refused scheme goes through the same three retries as a network fault before it is
        // reported as failed.
        EXPECT_EQ(events.codes(), (std::vector<std::string>{"11215", "11215", "11215", "11225"})) << url;
        const std::vector<Json::Value> failures = events.withCode("11225");
        ASSERT_EQ(failures.size(), 1u);
        // The expected text is asked of libcurl itself, so the test does not depend on the wording
        // of the installed version.
        EXPECT_EQ(failures[0]["errmsg"].asString(), curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)) << url;
        // The partial file is created before the request is tried, so it exists, but empty.
        EXPECT_EQ(fileSize(m_partial), 0) << url;
        const TransferOutcome seen = outcome();
        EXPECT_EQ(seen.finishes, 1) << url;
        EXPECT_FALSE(seen.quit) << url;
        EXPECT_EQ(seen.finishUrl, downloaderObject::string_to_wstring(url)) << url;
    }
    // Checked once after both URLs: not even the plain http one reached the host.
    EXPECT_TRUE(services.packageLog().empty());
}

}  // namespace

namespace {

// The digest taken while the bytes arrive: it stands for the file's whenever a body
// went whole into it, and verification then reads nothing; a 416 on a complete file
// has no body, so verification reads the file.
struct StreamCase {
    const char* name;
    std::string mode;  // the package host's fault
    int64_t prefix;    // package bytes already in the partial file
    bool wrongDigest;  // the transfer expects another digest
    // Also sets the number of file reads expected of verification: 0 with a streamed digest, 1
    // without.
    bool streamed;     // a streamed digest of the whole file is expected
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.name; }

// The rows reach the full file in different ways. After a resume the 45 percent on disk must be in
// the digest too; after a 200 they must not, or it would cover 145 percent of the package.
const StreamCase kStreamCases[] = {
    {"fresh", "normal", 0, false, true},
    {"resumed_from_45_percent", "normal", kPackageSize * 45 / 100, false, true},
    {"dropped_at_30_percent_then_resumed", "drop-after:" + std::to_string(kPackageSize * 30 / 100), 0, false, true},
    {"restarted_by_a_200", "ignore-range", kPackageSize * 45 / 100, false, true},
    {"mismatch", "normal", 0, true, true},
    // The earlier bytes are hashed while the 416 is awaited: no second read.
    {"range_not_satisfiable_on_a_complete_file", "normal", kPackageSize, false, true},
};

class StreamedDigest : public Transfer, public testing::WithParamInterface<StreamCase> {};

TEST_P(StreamedDigest, StandsForTheFileWhenItCoversIt) {
    const StreamCase& c = GetParam();
    testsupport::StubCommand opener(config::kOpenCommand);
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package().packageMode(c.mode)));
    prepare(services.urlOf("mac_arm"), c.wrongDigest ? "0123456789abcdef0123456789abcdef" : config::kFallbackMd5MacArm);
    if (c.prefix > 0) {
        ASSERT_TRUE(writePartial(c.prefix));
    }

    runTransfer();
    const testsupport::EventLog events = takeEvents();

    // The namespace is needed: inside this test the bare name means the fixture class.
    const install::StreamedDigest& streamed = probe().streamedDigest();
    EXPECT_EQ(streamed.ok, c.streamed);
    if (c.streamed) {
        EXPECT_EQ(streamed.text, config::kFallbackMd5MacArm);
        // The byte count guards against a digest of just the part that this run received.
        EXPECT_EQ(streamed.bytes, kPackageSize);
    }
    // Counts the times verification read the file for its digest; none is needed when the streamed
    // one covers it.
    EXPECT_EQ(probe().digestReads(), c.streamed ? 0 : 1);
    EXPECT_EQ(events.codes({11214, 11216, 11217}),
              (std::vector<std::string>{"11214", c.wrongDigest ? "11217" : "11216"}));
    for (const Json::Value& digest : events.withCode(c.wrongDigest ? "11217" : "11216")) {
        // Even on a mismatch the event carries the digest of the bytes received, not the expected
        // one.
        EXPECT_EQ(digest["md5_file"].asString(), config::kFallbackMd5MacArm);
    }
    if (c.wrongDigest) {
        // A download that fails verification is removed, so a later run cannot resume from wrong
        // bytes.
        EXPECT_EQ(fileSize(m_partial), -1);
        EXPECT_TRUE(opener.calls().empty());
    } else {
        EXPECT_TRUE(readFile(m_home + "/velunari.dmg") == m_package);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamedDigest, testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
