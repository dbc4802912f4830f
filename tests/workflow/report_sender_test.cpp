// The event queue's sender against the local report service: order, wire form and
// deciphering of the reports, a service that is down or hangs, and the drain at the
// end with and without queued records. Records are queued as they are, so what the
// service deciphers can be compared byte for byte.
#include "launcher_config.h"
#include "net/curl.h"
#include "report/event_queue.h"
#include "report/records.h"
#include "support/report_records.h"
#include "support/services.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::makeRecords;
using testsupport::NoteCollector;
namespace notes = testsupport::notes;

const char* const kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "tarnwick-client/1.1.1 Chrome/126.0.6478.234 Electron/31.7.6 Safari/537.36 Zorva/1.0 "
    "(hw_enc/enabled; hw_dec/enabled; d_model/8086-9a49; vendor/Intel; device/Intel(R) Iris(R) "
    "Xe Graphics (0x00009A49) Direct3D11 vs_5_0 ps_5_0, D3D11-30.0.101.1960)";

class ReportSender : public testing::Test {
protected:
    // The report service as options set it up (on a free port), and the sender posting to it
    // with this time-out per post and this budget for the close.
    void startServiceAndSender(DevServices::Options options = {}, long timeoutMs = 5000, long closeBudgetMs = 3000) {
        ASSERT_TRUE(m_services.start(options.report()));
        ReportEndpoint withBudget = endpoint(timeoutMs);
        withBudget.closeBudgetMs = closeBudgetMs;
        ASSERT_TRUE(m_queue.start(withBudget, m_notes.callback()));
    }
    ReportEndpoint endpoint(long timeoutMs = 5000) const {
        return testsupport::reportEndpoint(m_services.reportHost(), timeoutMs, "");
    }

    void TearDown() override {
        m_queue.drainAndStop();
        m_services.stop();
    }

    // One after the other, as a burst of events would queue them.
    void enqueue(const std::vector<std::string>& records) {
        for (const std::string& record : records) m_queue.push(record);
    }

    // Queues the records, drains and stops the queue.
    void sendAndDrain(const std::vector<std::string>& records) {
        enqueue(records);
        m_queue.drainAndStop();
    }

    size_t queued() const { return m_queue.size(); }

    std::vector<std::string> deliveredRecords() const {
        std::vector<std::string> records;
        for (const Json::Value& line : m_services.reportLog()) records.push_back(line["record"].asString());
        return records;
    }

    net::CurlGlobal m_curl;
    DevServices m_services{DevServices::Ports::automatic};
    NoteCollector m_notes;  // before the queue: its sender tells it until it is joined
    EventQueue m_queue;
};

TEST_F(ReportSender, BurstIsPostedInQueueOrderWithItsHeadersAndDeciphers) {
    startServiceAndSender();
    const std::vector<std::string> records = makeRecords("record", 5);
    const int64_t before = timestampFun();
    enqueue(records);
    EXPECT_TRUE(waitFor([this] { return m_services.reportLog().size() >= 5; }, kServiceWait));
    m_queue.drainAndStop();
    const int64_t after = timestampFun();

    // The service cut the key from its own "I:" header, so a match also proves the
    // key came from the stamp that was sent.
    EXPECT_EQ(deliveredRecords(), records);
    EXPECT_EQ(m_notes.notes(), std::vector<SenderNote>(5, notes::answered("{\"code\":0}")));
    // One handle for the sender's life: the five posts shared one TLS connection.
    EXPECT_EQ(m_services.connections("report"), 1u);

    for (const Json::Value& line : m_services.reportLog()) {
        const std::string stamp = line["stamp"].asString();
        EXPECT_TRUE(line["checks"]["stamp"].asBool()) << stamp;
        const int64_t time = std::stoll(stamp.substr(std::string(config::kReportStampPrefix).size(), 13));
        EXPECT_EQ(time % 1000, 0);
        EXPECT_GE(time, before);
        EXPECT_LE(time, after);

        std::vector<std::pair<std::string, std::string>> ours;
        for (const Json::Value& header : line["headers"]) {
            const std::string name = header[0].asString();
            if (name == "Content-Type" || name == "T" || name == "User-Agent" || name == "I")
                ours.emplace_back(name, header[1].asString());
        }
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"Content-Type", "text/plain"}, {"T", "tarnwick/pc_client"}, {"User-Agent", kUserAgent}, {"I", stamp}};
        EXPECT_EQ(ours, expected);
    }
}

// Before the close each record gets its own attempt; without a spool the records are lost.
TEST_F(ReportSender, ServiceDownCostsEachRecordOneAttempt) {
    startServiceAndSender(DevServices::Options().args({"--report-port", "refuse"}));
    const std::vector<std::string> records = makeRecords("record", 3);
    enqueue(records);
    // Taken from the queue: the ones before it are done, it is under way.
    EXPECT_TRUE(waitFor([this] { return queued() == 0; }, kServiceWait));
    m_queue.drainAndStop();

    std::vector<SenderNote> expected;
    for (const std::string& record : records) expected.push_back(notes::postFailed(record));
    EXPECT_EQ(m_notes.notes(), expected);
}

TEST_F(ReportSender, ReleaseReturnsOnlyAfterEveryQueuedRecordWasAttempted) {
    startServiceAndSender();
    const std::vector<std::string> records = makeRecords("record", 3);
    sendAndDrain(records);

    EXPECT_EQ(m_notes.notes(), std::vector<SenderNote>(3, notes::answered("{\"code\":0}")));
    EXPECT_FALSE(m_queue.senderRunning());
    EXPECT_EQ(queued(), 0u);
    EXPECT_TRUE(waitFor([this] { return m_services.reportLog().size() >= 3; }, kServiceWait));
    EXPECT_EQ(deliveredRecords(), records);
}

TEST_F(ReportSender, ReleaseWithNothingQueuedEndsTheSenderWithoutPosting) {
    startServiceAndSender();
    m_queue.drainAndStop();

    EXPECT_FALSE(m_queue.senderRunning());
    EXPECT_TRUE(m_notes.notes().empty());
    EXPECT_TRUE(m_services.reportLog().empty());
    // A record queued now stays queued: nobody takes it any more.
    enqueue(makeRecords("record", 1));
    m_queue.drainAndStop();
    EXPECT_EQ(queued(), 1u);
}

// A post under way at the close gives up when the close's budget is spent, long before its
// own time-out, so release still returns; the records after it are not posted.
TEST_F(ReportSender, HangingServiceStillLetsReleaseReturn) {
    startServiceAndSender(DevServices::Options().reportMode("hang").hangSeconds(30), 20000, 300);
    const std::vector<std::string> records = makeRecords("record", 2);
    enqueue(records);
    EXPECT_TRUE(waitFor([this] { return !m_services.reportLog().empty(); }, kServiceWait));
    m_queue.drainAndStop();

    EXPECT_EQ(m_notes.notes(), std::vector<SenderNote>{notes::postFailed(records[0])});
    EXPECT_FALSE(m_queue.senderRunning());
    EXPECT_EQ(deliveredRecords(), std::vector<std::string>{records[0]});
}

// The service's answer is read up to 1024 bytes; a longer one still means the record
// arrived: it is neither retried nor shown as a failure.
TEST_F(ReportSender, LongAnswerIsReadUpToItsLimitAndCountsAsDelivered) {
    const std::string code = "{\"code\":0}";
    struct Case {
        const char* name;
        size_t answerSize;
        std::string shown;  // the answer as read
    };
    const Case cases[] = {
        {"exactly the limit", 1024, code + std::string(1024 - code.size(), ' ')},
        {"one byte more", 1025, code + std::string(1024 - code.size(), ' ')},
        {"100 kB", 100000, code + std::string(1024 - code.size(), ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            m_services.start(DevServices::Options().report().reportMode("long:" + std::to_string(c.answerSize))));
        NoteCollector told;
        EventQueue queue;
        ASSERT_TRUE(queue.start(endpoint(), told.callback()));
        const std::vector<std::string> records = makeRecords("record", 2);
        for (const std::string& record : records) queue.push(record);
        queue.drainAndStop();

        EXPECT_EQ(told.notes(), std::vector<SenderNote>(2, notes::answered(c.shown)));
        EXPECT_EQ(deliveredRecords(), records);
    }
}

}  // namespace
