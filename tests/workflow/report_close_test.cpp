// The report sender at the close and the service's answers: a close is bounded by its
// budget whatever the service does, and nothing it could not deliver is lost; what each
// answer to a post means for the record (delivered, spooled, or dropped for good), for
// this run's records and for a spooled round.
#include "launcher_config.h"
#include "net/curl.h"
#include "report/cipher.h"
#include "report/event_queue.h"
#include "report/records.h"
#include "report/spool.h"
#include "support/report_records.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testsupport::fileLines;
using testsupport::makeRecords;
using testsupport::NoteCollector;
namespace notes = testsupport::notes;
using testsupport::pathExists;
using testsupport::postedAt;
using testsupport::readFile;
using testsupport::writeFile;

const int64_t kDay = 24LL * 60 * 60 * 1000;

std::vector<std::string> records(const std::vector<Json::Value>& log) {
    std::vector<std::string> out;
    for (const Json::Value& line : log) out.push_back(line["record"].asString());
    return out;
}

class ReportClose : public testing::Test {
protected:
    std::string folder() const { return m_scratch.path + "/state/pellendor-launcher"; }
    std::string spool() const { return folder() + "/events"; }

    ReportEndpoint endpoint(long timeoutMs, long closeBudgetMs) const {
        ReportEndpoint endpoint = testsupport::reportEndpoint(m_services.reportHost(), timeoutMs, spool());
        endpoint.closeBudgetMs = closeBudgetMs;
        return endpoint;
    }

    void writeSpool(const std::vector<SpooledRecord>& spooled) const {
        mkdir((m_scratch.path + "/state").c_str(), 0700);
        mkdir(folder().c_str(), 0700);
        std::string text;
        for (const SpooledRecord& record : spooled) text += record.line();
        ASSERT_TRUE(writeFile(spool(), text));
    }

    // A sender against a service that takes every post: what it delivers of the spool.
    std::vector<std::string> deliverTheSpool(size_t expected) {
        EXPECT_TRUE(m_services.start(DevServices::Options().report()));
        {
            EventQueue queue;
            EXPECT_TRUE(queue.start(endpoint(5000, 3000), {}));
            EXPECT_TRUE(waitFor([&] { return m_services.reportLog().size() >= expected; }, kServiceWait));
            queue.drainAndStop();
        }
        const std::vector<std::string> delivered = records(m_services.reportLog());
        m_services.stop();
        return delivered;
    }

    net::CurlGlobal m_curl;
    testsupport::ScratchDir m_scratch;
    DevServices m_services{DevServices::Ports::automatic};
};

// A service that takes each post and never answers, a backlog of 100 spooled records and
// this run's records still queued at the close: the post under way when the budget ends is
// cut, nothing more is posted, and every record is in the spool afterwards: the next run
// delivers them all.
TEST_F(ReportClose, AServiceThatNeverAnswersCostsTheBudgetAndLosesNothing) {
    const int64_t now = timestampFun();
    std::vector<SpooledRecord> backlog;
    std::vector<std::string> backlogRecords = makeRecords("backlog", 100);
    for (size_t i = 0; i < backlogRecords.size(); ++i)
        backlog.push_back(postedAt(now - kDay + static_cast<int64_t>(i), backlogRecords[i]));
    writeSpool(backlog);
    const std::vector<std::string> own = makeRecords("this run", 3);

    ASSERT_TRUE(m_services.start(DevServices::Options().report().reportMode("hang").hangSeconds(60)));
    NoteCollector told;
    {
        // Posts of their own would wait 30 s each; the close allows 500 ms in all.
        EventQueue queue;
        ASSERT_TRUE(queue.start(endpoint(30000, 500), told.callback()));
        ASSERT_TRUE(waitFor([this] { return !m_services.reportLog().empty(); }, kServiceWait));
        for (const std::string& record : own) queue.push(record);
        queue.drainAndStop();
        EXPECT_FALSE(queue.senderRunning());
    }
    EXPECT_TRUE(told.notes().empty());  // this run's records were never posted
    // The service took one post, the first of the backlog, and the sender cut it.
    const std::vector<Json::Value> log = m_services.reportLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["stamp"].asString(), backlog[0].stamp);
    m_services.stop();

    // The backlog as it was, then this run's records.
    const std::vector<std::string> lines = fileLines(spool());
    ASSERT_EQ(lines.size(), backlog.size() + own.size());
    for (size_t i = 0; i < backlog.size(); ++i) EXPECT_EQ(lines[i], backlog[i].line());
    std::vector<std::string> all = backlogRecords;
    all.insert(all.end(), own.begin(), own.end());
    EXPECT_EQ(deliverTheSpool(all.size()), all);
    EXPECT_FALSE(pathExists(spool()));
}

// During the close, the first post without an answer ends the posting: the service holds
// the first post until it times out and would take the rest, but they are spooled unposted.
TEST_F(ReportClose, AfterTheFirstFailedPostOfTheCloseNothingMoreIsPosted) {
    const std::vector<std::string> own = makeRecords("this run", 5);
    ASSERT_TRUE(m_services.start(DevServices::Options().report().reportAnswers("hang").hangSeconds(60)));
    NoteCollector told;
    {
        EventQueue queue;
        ASSERT_TRUE(queue.start(endpoint(1000, 60000), told.callback()));
        for (const std::string& record : own) queue.push(record);
        ASSERT_TRUE(waitFor([this] { return !m_services.reportLog().empty(); }, kServiceWait));
        queue.drainAndStop();
    }
    EXPECT_EQ(told.notes(), std::vector<SenderNote>{notes::postFailed(own[0])});
    EXPECT_EQ(records(m_services.reportLog()), std::vector<std::string>{own[0]});
    m_services.stop();
    EXPECT_EQ(fileLines(spool()).size(), own.size());
    EXPECT_EQ(deliverTheSpool(own.size()), own);
}

// What each answer to a post means for the record.
struct Answer {
    const char* given;  // --report-answers item
    bool spooled;       // kept for a later run
    long refused;       // the status of the refused note when dropped for good; 0 none
};
const Answer kAnswers[] = {
    {"200", false, 0},   {"204", false, 0}, {"301", true, 0},    {"400", false, 400},
    {"404", false, 404}, {"408", true, 0},  {"413", false, 413}, {"429", true, 0},
    {"500", true, 0},    {"503", true, 0},  {"hang", true, 0},  // a time-out
};

// This run's records, one per answer, all posted before the close: the spooled ones stay,
// the refused ones are dropped with their note, and the others go on.
TEST_F(ReportClose, EachAnswerToARecordOfThisRunDeliversSpoolsOrDropsIt) {
    std::string given;
    for (const Answer& answer : kAnswers) given += std::string(given.empty() ? "" : ",") + answer.given;
    const std::vector<std::string> own = makeRecords("answered", static_cast<int>(std::size(kAnswers)));
    ASSERT_TRUE(m_services.start(DevServices::Options().report().reportAnswers(given).hangSeconds(60)));
    NoteCollector told;
    {
        EventQueue queue;
        ASSERT_TRUE(queue.start(endpoint(1000, 60000), told.callback()));
        for (const std::string& record : own) queue.push(record);
        // Every post is out before the close begins; the last one times out on its own.
        ASSERT_TRUE(waitFor([&] { return m_services.reportLog().size() >= own.size(); }, kServiceWait));
        queue.drainAndStop();
    }
    EXPECT_EQ(records(m_services.reportLog()), own);
    m_services.stop();

    std::vector<std::string> kept;
    std::vector<SenderNote> refusals;
    for (size_t i = 0; i < own.size(); ++i) {
        if (kAnswers[i].spooled) kept.push_back(own[i]);
        if (kAnswers[i].refused != 0) refusals.push_back(notes::refused(kAnswers[i].refused));
    }
    EXPECT_EQ(told.notes(SenderNote::Kind::refused), refusals);
    // Each post told its answer or that it got none (the time-out), and a refused one its refusal besides.
    EXPECT_EQ(told.notes().size(), own.size() + refusals.size());
    EXPECT_EQ(deliverTheSpool(kept.size()), kept);
}

// A spooled round meets each answer with its first record: a delivered or refused record
// is taken out of the spool and the round goes on to the second; any other answer keeps
// both and ends the round.
TEST_F(ReportClose, EachAnswerToASpooledRecordTakesItOutOrEndsTheRound) {
    for (const Answer& answer : kAnswers) {
        SCOPED_TRACE(answer.given);
        testsupport::removeTree(m_scratch.path + "/state");
        const int64_t now = timestampFun();
        const std::vector<SpooledRecord> spooled = {postedAt(now - kDay, "{\"n\":\"first\"}\n"),
                                                    postedAt(now - kDay + 1, "{\"n\":\"second\"}\n")};
        writeSpool(spooled);
        ASSERT_TRUE(m_services.start(DevServices::Options().report().reportAnswers(answer.given).hangSeconds(60)));
        const size_t posts = answer.spooled ? 1 : 2;
        NoteCollector told;
        {
            EventQueue queue;
            ASSERT_TRUE(queue.start(endpoint(1000, 60000), told.callback()));
            ASSERT_TRUE(waitFor([&] { return m_services.reportLog().size() >= posts; }, kServiceWait));
            queue.drainAndStop();
        }
        // A spooled round tells nothing but a refusal.
        std::vector<SenderNote> expected;
        if (answer.refused != 0) expected.push_back(notes::refused(answer.refused));
        EXPECT_EQ(told.notes(), expected);
        EXPECT_EQ(m_services.reportLog().size(), posts);
        m_services.stop();
        if (answer.spooled)
            EXPECT_EQ(fileLines(spool()), (std::vector<std::string>{spooled[0].line(), spooled[1].line()}));
        else
            EXPECT_FALSE(pathExists(spool()));
    }
}

}  // namespace
