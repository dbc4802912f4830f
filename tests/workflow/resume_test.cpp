// A resume against hosts that answer oddly: a part counts only by the bytes that
// arrived, a 416 is judged by its total, a host that ignores ranges sends the whole
// package into a side file, and no answer costs the partial file a good byte: a file
// the attempt did not complete is never removed for its digest. Also: a stop during the
// re-read of a large partial file is not held up.
#include "build_paths.h"
#include "launcher_config.h"
#include "support/demo_package.h"
#include "support/hex_digest.h"
#include "support/stub_command.h"
#include "support/transfer_fixture.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::kEachProgressStepOnce;
using testsupport::kPlacedCodes;
using testsupport::kProgressCodes;
using testsupport::readFile;
using testsupport::TransferFixture;

const std::vector<int> kEndCodes = {11214, 11215, 11216, 11217, 11218, 11219, 11225};
const std::string kHttpError = "HTTP response code said error";
const int64_t kSize = testsupport::kPackageSize;
const int64_t kAt45 = kSize * 45 / 100;
const std::string kSizeText = std::to_string(kSize);

std::string rangeFrom(int64_t offset) { return "bytes=" + std::to_string(offset) + "-"; }

std::vector<std::string> rangesInParts(int64_t offset, int64_t part) {
    std::vector<std::string> ranges;
    for (; offset < kSize; offset += part) ranges.push_back(rangeFrom(offset));
    return ranges;
}

// What the partial file holds before the run.
enum class Partial {
    at45,          // the package's first 45 %
    whole,         // the whole package
    wholeAndMore,  // the whole package and 1000 bytes more
    wrongWhole,    // the package's size, none of its bytes
    wrongLonger,   // 1000 bytes more than the package, none of them its own
};

enum class Ending {
    placed,       // the package is in place and opened; no partial or side file is left
    keptFailing,  // every attempt fails; the partial file is byte for byte as it was
};

struct ResumeCase {
    const char* name;
    std::string mode;  // the package host's
    Partial partial;
    Ending ending;
    std::vector<std::string> ranges;  // the Range of each GET
    std::vector<std::string> ends;    // the codes of kEndCodes, in order
    std::string errmsg;               // keptFailing: the 11225's
    bool figures;                     // progress figures are shown (a size is known)
};

std::ostream& operator<<(std::ostream& out, const ResumeCase& c) { return out << c.name; }

const std::vector<std::string> kFailing = {"11215", "11215", "11215", "11225"};
const std::vector<std::string> k45Ranges(4, rangeFrom(kAt45));

// clang-format off
const ResumeCase kCases[] = {
    // A body shorter than its Content-Range: the attempt fails, its bytes stay, the next goes on from them.
    {"part_ends_early", "short-body:1000", Partial::at45, Ending::placed,
     {rangeFrom(kAt45), rangeFrom(kAt45 + 1000)}, {"11215", "11214", "11216", "11218", "11219"}, "", true},
    {"star_parts_with_a_probed_size", "short-206:400000,star-total", Partial::at45, Ending::placed,
     rangesInParts(kAt45, 400000), kPlacedCodes, "", true},
    // No size known: after each part the digest decides; no figure is ever shown.
    {"star_parts_without_a_probed_size", "short-206:400000,star-total,head:405", Partial::at45, Ending::placed,
     rangesInParts(kAt45, 400000), kPlacedCodes, "", false},
    // 416: its total against the partial file's size.
    {"416_total_equals_the_file", "range-416:" + kSizeText, Partial::whole, Ending::placed,
     {rangeFrom(kSize)}, kPlacedCodes, "", true},
    {"416_total_equals_the_file_unprobed", "range-416:" + kSizeText + ",head:405", Partial::whole, Ending::placed,
     {rangeFrom(kSize)}, kPlacedCodes, "", false},
    // A file whole before the attempt is never removed for its digest: the whole package is asked for, aside.
    {"416_total_equals_the_file_wrong_bytes", "range-416:" + kSizeText, Partial::wrongWhole, Ending::placed,
     {rangeFrom(kSize), ""}, kPlacedCodes, "", true},
    {"416_total_equals_the_file_wrong_bytes_unprobed", "range-416:" + kSizeText + ",head:405", Partial::wrongWhole, Ending::placed,
     {rangeFrom(kSize), ""}, kPlacedCodes, "", true},
    {"416_total_below_the_file_first_bytes_right", "range-416:" + kSizeText, Partial::wholeAndMore, Ending::placed,
     {rangeFrom(kSize + 1000)}, kPlacedCodes, "", false},
    {"416_total_below_the_file_first_bytes_right_unprobed", "range-416:" + kSizeText + ",head:405", Partial::wholeAndMore, Ending::placed,
     {rangeFrom(kSize + 1000)}, kPlacedCodes, "", false},
    {"416_total_below_the_file_is_the_probed_size", "range-416:" + kSizeText, Partial::wrongLonger, Ending::placed,
     {rangeFrom(kSize + 1000), ""}, kPlacedCodes, "", true},
    {"416_total_below_the_file_unprobed", "range-416:" + kSizeText + ",head:405", Partial::wrongLonger, Ending::placed,
     {rangeFrom(kSize + 1000), ""}, kPlacedCodes, "", true},
    {"416_total_zero", "range-416:0", Partial::at45, Ending::placed,
     {rangeFrom(kAt45), ""}, kPlacedCodes, "", true},
    {"416_total_zero_unprobed", "range-416:0,head:405", Partial::at45, Ending::placed,
     {rangeFrom(kAt45), ""}, kPlacedCodes, "", true},
    {"416_total_past_the_file", "range-416:" + kSizeText, Partial::at45, Ending::keptFailing,
     k45Ranges, kFailing, kHttpError, true},
    {"416_total_past_the_file_unprobed", "range-416:" + kSizeText + ",head:405", Partial::at45, Ending::keptFailing,
     k45Ranges, kFailing, kHttpError, false},
    {"416_without_total_the_probed_size_past_the_file", "range-416", Partial::at45, Ending::keptFailing,
     k45Ranges, kFailing, kHttpError, true},
    // Neither a total nor a probed size: the file as it is, else the whole package once, aside.
    {"416_nothing_known_whole_file", "range-416,head:405", Partial::whole, Ending::placed,
     {rangeFrom(kSize)}, kPlacedCodes, "", false},
    {"416_nothing_known_then_the_whole_package", "range-416,head:405", Partial::at45, Ending::placed,
     {rangeFrom(kAt45), ""}, kPlacedCodes, "", true},
    // A host that ignores ranges and whose probe learns nothing: the whole package, aside.
    {"ignores_ranges_head_refused", "ignore-range,head:405", Partial::at45, Ending::placed,
     {rangeFrom(kAt45)}, kPlacedCodes, "", true},
    {"ignores_ranges_head_refused_file_longer", "ignore-range,head:405", Partial::wrongLonger, Ending::placed,
     {rangeFrom(kSize + 1000)}, kPlacedCodes, "", true},
    {"ignores_ranges_head_without_length", "ignore-range,head-no-length", Partial::at45, Ending::placed,
     {rangeFrom(kAt45)}, kPlacedCodes, "", true},
    {"ignores_ranges_head_without_length_file_longer", "ignore-range,head-no-length", Partial::wrongLonger, Ending::placed,
     {rangeFrom(kSize + 1000)}, kPlacedCodes, "", true},
    {"chunked", "chunked", Partial::at45, Ending::placed,
     {rangeFrom(kAt45)}, kPlacedCodes, "", false},
    {"chunked_file_longer", "chunked", Partial::wrongLonger, Ending::placed,
     {rangeFrom(kSize + 1000)}, kPlacedCodes, "", false},
    // A portal's page in the place of the rest never touches the partial file.
    {"page_in_the_place_of_the_rest", "page-200", Partial::at45, Ending::keptFailing,
     k45Ranges, kFailing, kHttpError, true},
    {"page_in_the_place_of_the_rest_unprobed", "page-200,head:405", Partial::at45, Ending::keptFailing,
     k45Ranges, kFailing, kHttpError, true},
};
// clang-format on

class Resume : public TransferFixture, public testing::WithParamInterface<ResumeCase> {
protected:
    std::string partialBytes(Partial kind) const {
        switch (kind) {
            case Partial::at45:
                return m_package.substr(0, static_cast<size_t>(kAt45));
            case Partial::whole:
                return m_package;
            case Partial::wholeAndMore:
                return m_package + std::string(1000, 'x');
            case Partial::wrongWhole:
                return std::string(static_cast<size_t>(kSize), 'x');
            case Partial::wrongLonger:
                return std::string(static_cast<size_t>(kSize + 1000), 'x');
        }
        return "";
    }
};

TEST_P(Resume, NoAnswerCostsAGoodByte) {
    const ResumeCase& c = GetParam();
    testsupport::StubCommand opener(config::kOpenCommand);
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package().packageMode(c.mode)));
    prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);
    const std::string before = partialBytes(c.partial);
    ASSERT_TRUE(testsupport::writeFile(m_partial, before));
    const std::string packagePath = m_home + "/velunari.dmg";

    runTransfer();
    const testsupport::EventLog events = takeEvents();
    const testsupport::TransferOutcome seen = outcome();

    EXPECT_EQ(getRanges(services), c.ranges);
    EXPECT_EQ(events.codes(kEndCodes), c.ends);
    EXPECT_EQ(fileSize(m_partial + ".whole"), -1) << "no side file is left";
    if (!c.figures) {
        EXPECT_TRUE(seen.percents.empty());
        EXPECT_TRUE(events.codes(kProgressCodes).empty());
    } else {
        EXPECT_FALSE(seen.percents.empty());
    }
    switch (c.ending) {
        case Ending::placed:
            EXPECT_TRUE(seen.quit);
            EXPECT_TRUE(readFile(packagePath) == m_package);
            EXPECT_EQ(fileSize(m_partial), -1);
            EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{packagePath}}));
            break;
        case Ending::keptFailing:
            EXPECT_EQ(seen.finishes, 1);
            EXPECT_FALSE(seen.finishOk);
            EXPECT_EQ(events.first("11225")["errmsg"].asString(), c.errmsg);
            EXPECT_TRUE(readFile(m_partial) == before) << "the partial file is byte for byte as it was";
            EXPECT_EQ(fileSize(packagePath), -1);
            EXPECT_TRUE(opener.calls().empty());
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, Resume, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

// Progress of parts with "*" totals comes from the probed size alone: it only rises,
// and each step is reported once.
using ResumeRun = TransferFixture;

TEST_F(ResumeRun, StarPartsRiseSteadily) {
    testsupport::StubCommand opener(config::kOpenCommand);
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package().packageMode("short-206:400000,star-total")));
    prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);
    ASSERT_TRUE(writePartial(kAt45));

    runTransfer();
    const testsupport::EventLog events = takeEvents();
    const testsupport::TransferOutcome seen = outcome();

    ASSERT_FALSE(seen.percents.empty());
    EXPECT_TRUE(std::is_sorted(seen.percents.begin(), seen.percents.end()));
    EXPECT_EQ(seen.percents.back(), 100);
    EXPECT_EQ(events.codes(kProgressCodes), kEachProgressStepOnce);
}

// A fresh download asks for no size first: one GET, no HEAD, its figures from the GET's
// own length. A resume keeps its size probe.
TEST_F(ResumeRun, OnlyAResumeProbesTheSize) {
    for (const int64_t prefix : {int64_t{0}, kAt45}) {
        SCOPED_TRACE(prefix);
        testsupport::StubCommand opener(config::kOpenCommand);
        DevServices services(DevServices::Ports::automatic);
        ASSERT_TRUE(services.start(DevServices::Options().package()));
        makeDownloader(DownloaderProbe::quietSettings());
        prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);
        ASSERT_TRUE(writePartial(prefix));

        runTransfer();
        std::vector<std::string> methods;
        for (const Json::Value& line : services.packageLog()) methods.push_back(line["method"].asString());
        const std::vector<std::string> expected =
            prefix == 0 ? std::vector<std::string>{"GET"} : std::vector<std::string>{"HEAD", "GET"};
        EXPECT_EQ(methods, expected);
        EXPECT_TRUE(outcome().quit);
        EXPECT_EQ(outcome().percents.back(), 100);
        EXPECT_EQ(takeEvents().codes(kProgressCodes).size(), 9u);
    }
}

// A host whose object is shorter than the partial file (its first 1,000,000 of the
// package's bytes against 2,000,000 on disk), its size probe agreeing or refused. The
// file is cut only when its first bytes are the expected package; otherwise the whole
// object is asked for once, aside, and the file is placed from it when it is right and
// else kept byte for byte, whatever the probe says.
TEST_F(ResumeRun, PartialFileLongerThanTheHostsObject) {
    const int64_t object = 1000000;
    const int64_t longer = 2 * object;
    const std::string objectBytes = m_package.substr(0, static_cast<size_t>(object));
    const std::vector<std::string> rangeThenWhole = {rangeFrom(longer), ""};
    std::vector<std::string> failingRounds;
    for (int attempt = 0; attempt < 4; ++attempt) {
        failingRounds.insert(failingRounds.end(), rangeThenWhole.begin(), rangeThenWhole.end());
    }
    struct Case {
        const char* name;
        std::string mode;   // the package host's
        bool goodBytes;     // the file holds the package's first bytes, else none of them
        bool objectWanted;  // the expected digest is the host's object's, else the whole package's
        bool placed;        // else every attempt fails and the file is kept
        std::vector<std::string> ranges;
    };
    // clang-format off
    const Case cases[] = {
        {"first_bytes_right", "shorter:1000000", true, true, true, {rangeFrom(longer)}},
        {"first_bytes_right_unprobed", "shorter:1000000,head:405", true, true, true, {rangeFrom(longer)}},
        {"wrong_the_probe_agreeing", "shorter:1000000", true, false, false, failingRounds},
        {"wrong_unprobed", "shorter:1000000,head:405", true, false, false, failingRounds},
        {"wrong_the_hosts_object_right", "shorter:1000000", false, true, true, rangeThenWhole},
        {"wrong_the_hosts_object_right_unprobed", "shorter:1000000,head:405", false, true, true, rangeThenWhole},
    };
    // clang-format on
    const std::string packagePath = m_home + "/velunari.dmg";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::StubCommand opener(config::kOpenCommand);
        DevServices services(DevServices::Ports::automatic);
        ASSERT_TRUE(services.start(DevServices::Options().package().packageMode(c.mode)));
        makeDownloader(DownloaderProbe::quietSettings());
        prepare(services.urlOf("mac_arm"),
                c.objectWanted ? testsupport::hexMd5(objectBytes) : std::string(config::kFallbackMd5MacArm));
        const std::string before =
            c.goodBytes ? m_package.substr(0, static_cast<size_t>(longer)) : std::string(longer, 'x');
        ASSERT_TRUE(testsupport::writeFile(m_partial, before));

        runTransfer();
        const testsupport::EventLog events = takeEvents();

        EXPECT_EQ(getRanges(services), c.ranges);
        EXPECT_EQ(fileSize(m_partial + ".whole"), -1) << "no side file is left";
        if (c.placed) {
            EXPECT_EQ(events.codes(kEndCodes), kPlacedCodes);
            EXPECT_TRUE(readFile(packagePath) == objectBytes);
            EXPECT_EQ(fileSize(m_partial), -1);
            EXPECT_EQ(opener.calls().size(), 1u);
        } else {
            EXPECT_EQ(events.codes(kEndCodes), kFailing);
            EXPECT_EQ(events.first("11225")["errmsg"].asString(), kHttpError);
            EXPECT_TRUE(readFile(m_partial) == before) << "the partial file is byte for byte as it was";
            EXPECT_EQ(fileSize(packagePath), -1);
            EXPECT_TRUE(opener.calls().empty());
        }
        std::remove(packagePath.c_str());
        std::remove(m_partial.c_str());
    }
}

// A 2 GiB partial file of a 3 GiB package (both sparse): the hasher re-reads the earlier
// bytes while the rest arrives faster than it can take them, so the write callback waits
// for room in its queue. A release then returns at once, reports nothing and keeps the file.
TEST_F(ResumeRun, ReleaseDuringTheReReadOfALargePartialFile) {
    DevServices services(DevServices::Ports::automatic);
    const std::string relative =
        DevServices::packagePath("mac_arm").substr(std::string(build_paths::kPackageRoot).size());
    const std::string root = services.dir() + "/big";
    std::filesystem::create_directories(std::filesystem::path(root + relative).parent_path());
    ASSERT_TRUE(testsupport::writeFile(root + relative, ""));
    ASSERT_EQ(truncate((root + relative).c_str(), int64_t{3} << 30), 0);
    ASSERT_TRUE(services.start(DevServices::Options().package().packageRoot(root)));
    prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);
    ASSERT_TRUE(testsupport::writeFile(m_partial, ""));
    ASSERT_EQ(truncate(m_partial.c_str(), int64_t{2} << 30), 0);

    ASSERT_TRUE(probe().startTransfer());
    // Liveness bound, not a speed check: the GET goes out within seconds.
    ASSERT_TRUE(waitFor([&] { return !getRanges(services).empty(); }, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the queue fills meanwhile

    const auto start = std::chrono::steady_clock::now();
    downloader().release();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Liveness bound: a stop must not wait for the 2 GiB re-read (seconds of hashing).
    EXPECT_LT(seconds, 1.0);

    EXPECT_TRUE(takeEvents().codes(kEndCodes).empty());
    EXPECT_EQ(outcome().finishes, 0);
    EXPECT_GE(fileSize(m_partial), int64_t{2} << 30);
    EXPECT_EQ(fileSize(m_partial + ".whole"), -1);
}

}  // namespace
