// Event records: identity fields, the exact serialised text, the queue.
#include "report/records.h"
#include "downloader/downloader_object.h"
#include "support/captured_stdout.h"
#include "support/downloader_probe.h"
#include "support/scoped_env.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The test's own downloader has no sender, so every record stays queued for the checks.
class Records : public testing::Test {
protected:
    // HOME has to point at the new directory before init(), because the record and the printed
    // line made there both contain it. The two timestamps around init() bound the times it may
    // record.
    void SetUp() override {
        // The name mixes multi-byte characters, one outside the 16-bit range, a space and quotes,
        // so that the JSON escaping is tested on a real path.
        m_home = m_dir + "/\xE7\x94\xA8\xE6\x88\xB7\xF0\x9F\x98\x80 \"x\"";
        ASSERT_EQ(mkdir(m_home.c_str(), 0755), 0);
        m_homeEnv.emplace("HOME", m_home);
        testsupport::CapturedStdout captured;
        m_before = timestampFun();
        m_downloader.init();
        m_after = timestampFun();
        m_initOutput = captured.take();
    }
    void TearDown() override { testsupport::removeTree(m_dir); }
    // Removes and returns every queued record.
    std::vector<std::string> takeAll() { return m_probe.takeRecords(); }
    static Json::Value parse(const std::string& record) {
        Json::Value value;
        Json::Reader().parse(record, value);
        return value;
    }

    DownloaderProbe m_downloader{DownloaderProbe::quietSettings()};
    DownloaderProbe& m_probe{m_downloader};
    // Members are initialised in the order they are declared, so this reference has to stay below
    // the probe it is taken from.
    EventIdentity& m_identity = m_probe.identity();
    std::string m_dir = testsupport::makeTempDir();
    std::string m_home;
    std::string m_initOutput;
    int64_t m_before = 0;
    int64_t m_after = 0;
    std::optional<testsupport::ScopedEnv> m_homeEnv;  // HOME is m_home from SetUp on
};

TEST_F(Records, InitRecordIsExactFastWriterText) {
    const std::vector<std::string> records = takeAll();
    ASSERT_EQ(records.size(), 1u);
    const std::string mac = m_identity.m_mac;
    const std::string start = std::to_string(m_identity.m_startTime);
    // The time cannot be known in advance, so it is taken from the record for the exact comparison
    // and checked against the bounds further down.
    const std::string time = parse(records[0])["time"].asString();

    // The home directory in \u escapes of UTF-16 code units (a surrogate pair for U+1F600).
    const std::string escapedHome = m_dir + "/\\u7528\\u6237\\ud83d\\ude00 \\\"x\\\"";
    // The keys are in alphabetical order, as Json::Value keeps them, with no spaces and one
    // newline at the end. The uuid is the hardware address followed directly by the start time.
    const std::string expected =
        "{\"clientType\":\"MAC\",\"code\":\"11201\",\"dstChannel\":\"velunari\","
        "\"fileNameNew\":\"velunari.dmg\",\"fileNameOld\":\"\",\"filePathSave\":\"" +
        escapedHome + "\",\"from\":\"Tarnwick\",\"mac\":\"" + mac +
        "\",\"myversion\":\"1.8.6\",\"oldChannel\":\"\",\"packageName\":\"tarnwick-client\","
        "\"platform\":\"" +
        m_identity.m_platform + "\",\"time\":\"" + time + "\",\"uuid\":\"" + mac + start + "\"}\n";
    EXPECT_EQ(records[0], expected);

    // The start time is cut to a whole second: a clock at 1700000000123 gives 1700000000000. A
    // lower bound that kept its 123 would lie above that, so the comparisons below need
    // timestampFun() to be cut the same way.
    EXPECT_EQ(m_identity.m_startTime % 1000, 0);
    EXPECT_GE(m_identity.m_startTime, m_before);
    EXPECT_LE(m_identity.m_startTime, m_after);
    EXPECT_GE(std::stoll(time), m_before);
    EXPECT_LE(std::stoll(time), m_after);
    // The path message has no newline of its own, so the address message follows on the same line.
    EXPECT_EQ(m_initOutput, "m_filePath" + m_home + "macdizhi:" + mac + "\n");
}

TEST_F(Records, IdentityFieldsWinOverTheCallersAndExtrasStay) {
    // Drops the record that init() queued, so that each later takeAll() returns just what the test
    // reported.
    takeAll();
    m_identity.m_oldChannel = "abc\n";
    m_identity.m_fileNameOld = L"0123456789abcdef0123456789abcdef.downloadtmp";
    struct Case {
        int code;
        Json::Value extra;
        std::vector<std::string> extraNames;
    };
    Json::Value ownCode(Json::objectValue);
    ownCode["code"] = "99999";
    ownCode["percent"] = "7";
    Json::Value notAnObject("text");
    // A null value and a plain text add no fields, leaving the 14 standard ones. The object adds
    // percent, making 15, but its code of 99999 loses to the reported 11215.
    const Case cases[] = {
        {11214, Json::Value(), {}},
        {11215, ownCode, {"percent"}},
        {11203, notAnObject, {}},
    };
    for (const Case& c : cases) {
        m_downloader.reportFn(c.code, c.extra);
        const std::vector<std::string> records = takeAll();
        ASSERT_EQ(records.size(), 1u);
        const Json::Value record = parse(records[0]);
        EXPECT_EQ(record.size(), 14u + c.extraNames.size()) << records[0];
        EXPECT_EQ(record["code"].asString(), std::to_string(c.code));
        EXPECT_EQ(record["oldChannel"].asString(), "abc\n");
        EXPECT_EQ(record["fileNameOld"].asString(), "0123456789abcdef0123456789abcdef.downloadtmp");
        for (const std::string& name : c.extraNames) EXPECT_EQ(record[name], c.extra[name]);
        // Numbers such as code and time are also sent as JSON strings.
        for (const std::string& name : record.getMemberNames()) EXPECT_TRUE(record[name].isString()) << name;
    }
    EXPECT_EQ(ownCode["code"].asString(), "99999");  // the caller's object is untouched
}

TEST_F(Records, EventsOfOneSecondShareTheirTime) {
    takeAll();
    // Repeat until no second boundary fell between the two calls.
    for (;;) {
        const int64_t before = timestampFun();
        m_downloader.reportFn(11205, Json::Value());
        m_downloader.reportFn(11206, Json::Value());
        const int64_t after = timestampFun();
        // The queue is emptied before the times are compared, so a round that is thrown away
        // leaves nothing behind for the next one.
        const std::vector<std::string> records = takeAll();
        ASSERT_EQ(records.size(), 2u);
        if (before != after) continue;
        EXPECT_EQ(parse(records[0])["time"].asString(), std::to_string(before));
        EXPECT_EQ(parse(records[1])["time"].asString(), std::to_string(before));
        EXPECT_EQ(parse(records[0])["code"].asString(), "11205");
        EXPECT_EQ(parse(records[1])["code"].asString(), "11206");
        break;
    }
}

TEST_F(Records, OpenUrlSendsTheKnownPackageUrl) {
    takeAll();
    struct Case {
        std::string known;
        std::string argument;
    };
    // The url comes from the package, not from the argument. With no known address the field is
    // still sent as an empty string, so both rows have 14 + 1 = 15 fields.
    const Case cases[] = {
        {"", ""},
        {"https://127.0.0.1/release/velunari/v1.1.7/velunari.dmg", "ignored"},
    };
    for (const Case& c : cases) {
        m_probe.package().m_downloadUrl = c.known;
        m_downloader.reportOpenUrl(c.argument);
        const std::vector<std::string> records = takeAll();
        ASSERT_EQ(records.size(), 1u);
        const Json::Value record = parse(records[0]);
        EXPECT_EQ(record["code"].asString(), "11227");
        ASSERT_TRUE(record["url"].isString());
        EXPECT_EQ(record["url"].asString(), c.known);
        EXPECT_EQ(record.size(), 15u);
    }
}

TEST_F(Records, WithoutMacTheUuidIsTheStartTime) {
    takeAll();
    m_identity.m_mac.clear();
    m_downloader.reportFn(11224, Json::Value());
    // at(0) throws if nothing was queued, which fails the test; indexing with [0] would be
    // undefined there.
    const Json::Value record = parse(takeAll().at(0));
    EXPECT_EQ(record["mac"].asString(), "");
    EXPECT_EQ(record["uuid"].asString(), std::to_string(m_identity.m_startTime));
}

TEST_F(Records, MacAddressLine) {
    testsupport::CapturedStdout captured;
    const std::string mac = m_probe.macAddress();
    EXPECT_EQ(captured.take(), "macdizhi:" + mac + "\n");
    // A machine without a suitable card gives an empty address, and the line is still printed.
    // Otherwise the 17 characters are six pairs of lower-case digits, with colons at positions 2,
    // 5, 8, 11 and 14, where i % 3 is 2.
    if (!mac.empty()) {
        ASSERT_EQ(mac.size(), 17u);
        for (size_t i = 0; i < mac.size(); ++i) {
            if (i % 3 == 2)
                EXPECT_EQ(mac[i], ':');
            else
                EXPECT_NE(std::string("0123456789abcdef").find(mac[i]), std::string::npos) << mac;
        }
        EXPECT_NE(mac, "00:00:00:00:00:00");
    }
}

}  // namespace
