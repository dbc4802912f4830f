// How the transfer takes the package host's answers to a resumed request: a 206 that
// brings only part of the rest is followed, in the same attempt, by a request for what
// is still missing; a 206 of other bytes and a page in the package's place are refused
// without a byte of them reaching the partial file.
#include "launcher_config.h"
#include "support/demo_package.h"
#include "support/stub_command.h"
#include "support/transfer_fixture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::kEachProgressStepOnce;
using testsupport::kPlacedCodes;
using testsupport::kProgressCodes;
using testsupport::readFile;
using testsupport::TransferFixture;

const std::string kHttpError = "HTTP response code said error";
const int64_t kSize = testsupport::kPackageSize;
const int64_t kAt45 = kSize * 45 / 100;

std::string rangeFrom(int64_t offset) { return "bytes=" + std::to_string(offset) + "-"; }

// The Range of each request when every answer brings at most part bytes.
std::vector<std::string> rangesInParts(int64_t offset, int64_t part) {
    std::vector<std::string> ranges;
    for (; offset < kSize; offset += part) ranges.push_back(rangeFrom(offset));
    return ranges;
}

int emptyLines(const std::string& text) {
    std::istringstream in(text);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.empty() ? 1 : 0;
    return count;
}

struct AnswerCase {
    const char* name;
    std::string mode;  // the package host's
    int64_t prefix;    // package bytes already in the partial file
    bool succeeds;     // else every attempt fails with kHttpError
    std::vector<std::string> ranges;
};

std::ostream& operator<<(std::ostream& out, const AnswerCase& c) { return out << c.name; }

const AnswerCase kCases[] = {
    {"short_parts_from_45_percent", "short-206:400000", kAt45, true, rangesInParts(kAt45, 400000)},
    {"short_parts_ending_on_the_last_byte",
     "short-206:524288",
     kSize - 2 * 524288,
     true,
     {rangeFrom(kSize - 2 * 524288), rangeFrom(kSize - 524288)}},
    {"other_bytes_than_asked_for", "other-range", kAt45, false, std::vector<std::string>(4, rangeFrom(kAt45))},
    {"a_page_in_the_place_of_the_rest", "page-200", kAt45, false, std::vector<std::string>(4, rangeFrom(kAt45))},
};

class TransferAnswers : public TransferFixture, public testing::WithParamInterface<AnswerCase> {};

TEST_P(TransferAnswers, ResumedRequest) {
    const AnswerCase& c = GetParam();
    testsupport::StubCommand opener(config::kOpenCommand);
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package().packageMode(c.mode)));
    prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);
    ASSERT_TRUE(writePartial(c.prefix));
    const std::string packagePath = m_home + "/velunari.dmg";

    const std::string output = runTransfer();
    const testsupport::EventLog events = takeEvents();
    const testsupport::TransferOutcome seen = outcome();

    EXPECT_EQ(getRanges(services), c.ranges);
    if (c.succeeds) {
        // One attempt, however many requests it took.
        EXPECT_EQ(events.codes({11214, 11215, 11216, 11217, 11218, 11219, 11225}), kPlacedCodes);
        EXPECT_EQ(events.codes(kProgressCodes), kEachProgressStepOnce);
        EXPECT_TRUE(seen.quit);
        EXPECT_EQ(seen.finishes, 0);
        ASSERT_FALSE(seen.percents.empty());
        EXPECT_TRUE(std::is_sorted(seen.percents.begin(), seen.percents.end()));
        EXPECT_EQ(seen.percents.back(), 100);
        EXPECT_TRUE(readFile(packagePath) == m_package);
        EXPECT_EQ(fileSize(m_partial), -1);
        EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{packagePath}}));
        EXPECT_EQ(emptyLines(output), 1) << output;
        return;
    }
    EXPECT_EQ(events.codes({11214, 11215, 11216, 11217, 11218, 11219, 11225}),
              (std::vector<std::string>{"11215", "11215", "11215", "11225"}));
    // The progress is what the partial file holds, shown once; the refused answers add nothing.
    const int64_t step = c.prefix * 10 / kSize;
    const std::vector<Json::Value> retries = events.withCode("11215");
    for (size_t i = 0; i < retries.size(); ++i) {
        EXPECT_EQ(retries[i]["times"].asString(), std::to_string(i + 1));
        EXPECT_EQ(retries[i]["percent"].asString(), std::to_string(step));
    }
    const Json::Value failure = events.first("11225");
    EXPECT_EQ(failure["errmsg"].asString(), kHttpError);
    EXPECT_EQ(failure["percent"].asString(), std::to_string(step));
    EXPECT_EQ(events.codes(kProgressCodes),
              std::vector<std::string>(kEachProgressStepOnce.begin(), kEachProgressStepOnce.begin() + step));
    EXPECT_TRUE(std::all_of(seen.percents.begin(), seen.percents.end(),
                            [&](int percent) { return percent == c.prefix * 100 / kSize; }));
    EXPECT_FALSE(seen.quit);
    EXPECT_EQ(seen.finishes, 1);
    EXPECT_FALSE(seen.finishOk);
    // Not a byte of the answers reached the partial file, and nothing was cut from it.
    EXPECT_EQ(fileSize(m_partial), c.prefix);
    EXPECT_TRUE(readFile(m_partial) == m_package.substr(0, static_cast<size_t>(c.prefix)));
    EXPECT_EQ(fileSize(packagePath), -1);
    EXPECT_TRUE(opener.calls().empty());
    EXPECT_EQ(emptyLines(output), 4) << output;
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferAnswers, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

}  // namespace
