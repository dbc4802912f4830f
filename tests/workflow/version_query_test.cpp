// The latest-version query against the local version service: the request on the
// wire, how answers are judged and read, repeats, the built-in fallback, time-outs,
// refused certificates and release during a query. Events are read from the report
// service's log (deciphered records), plus whatever was still queued after release.
#include "downloader/downloader_object.h"
#include "launcher_config.h"
#include "support/captured_stdout.h"
#include "support/downloader_probe.h"
#include "support/event_log.h"
#include "support/scoped_env.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::makeTempDir;
using testsupport::removeTree;
using testsupport::writeFile;

const std::string kUrl1 = "https://" + std::string(config::kPackageHost) + "/first/package.dmg";
const std::string kUrl2 = "https://" + std::string(config::kPackageHost) + "/second/package.dmg";
const std::string kMd5First = "0123456789abcdef0123456789abcdef";
const std::string kMd5Second = "fedcba9876543210fedcba9876543210";

// The events of the query itself; start-up and transfer events are left out.
const std::set<std::string> kQueryCodes = {"11202", "11203", "11204", "11226"};

std::string goodAnswer(const std::string& url, const std::string& md5) {
    return R"({"code":0,"result":{"pkgUrl":")" + url + R"(","md5":")" + md5 + R"("}})";
}

// What the callbacks saw; written on worker threads.
struct Outcome {
    std::mutex mutex;
    std::vector<std::pair<bool, std::wstring>> finishes;
    bool quit = false;
};

class VersionQuery : public testing::Test {
protected:
    void SetUp() override { m_homeEnv.emplace("HOME", m_home); }

    void TearDown() override {
        if (m_downloader) m_downloader->release();
        m_services.stop();
        removeTree(m_home);
    }

    downloaderObject& downloader() { return *m_downloader; }
    DownloaderProbe& probe() { return *m_downloader; }
    std::string queryUrl() const { return "https://" + m_services.versionHost() + "/cloud/app/version/latest"; }

    // The query loop on the worker, as startWork starts it after the hand-off.
    void query() { ASSERT_TRUE(probe().startQuery()); }

    // The query loop until its package is chosen (11204 delivered), or until the finish
    // callback, then release; what went to standard output meanwhile.
    std::string queryUntilChosen() {
        return queryUntil([this] { return delivered("11204"); });
    }
    std::string queryUntilFinished() {
        return queryUntil([this] { return !finishes().empty(); });
    }
    std::string queryUntil(const std::function<bool()>& done) {
        testsupport::CapturedStdout captured;
        query();
        EXPECT_TRUE(waitFor(done, kRunWait));
        downloader().release();
        return captured.take();
    }

    // The version and report services, the version service giving these answers in order,
    // the last one repeated.
    DevServices::Options answering(const std::vector<std::string>& answers) {
        DevServices::Options options;
        options.version().report();
        for (size_t i = 0; i < answers.size(); ++i) {
            const std::string path = m_services.dir() + "/answer" + std::to_string(i) + ".json";
            EXPECT_TRUE(writeFile(path, answers[i]));
            options.versionAnswer(path);
        }
        return options;
    }

    // After the services have started: the downloader, pointed at them with m_settings'
    // limits; init, the callbacks, then the platform a test wants. query() starts the query.
    void prepare(const std::string& platform = "mac_intel") {
        m_downloader = std::make_unique<DownloaderProbe>(m_services.pointedAt(m_settings));
        downloaderObject& d = downloader();
        d.init();
        d.setdownloadProgress([](int, bool) {});
        d.setdownloadFinishCallBack([this](bool ok, std::wstring url) {
            std::lock_guard<std::mutex> guard(m_outcome.mutex);
            m_outcome.finishes.emplace_back(ok, url);
        });
        d.setQuitCallBack([this] {
            std::lock_guard<std::mutex> guard(m_outcome.mutex);
            m_outcome.quit = true;
        });
        probe().identity().m_platform = platform;
    }

    std::vector<std::pair<bool, std::wstring>> finishes() {
        std::lock_guard<std::mutex> guard(m_outcome.mutex);
        return m_outcome.finishes;
    }

    bool quitCalled() {
        std::lock_guard<std::mutex> guard(m_outcome.mutex);
        return m_outcome.quit;
    }

    // Delivered records with a query code, oldest first.
    std::vector<Json::Value> deliveredEvents() const { return queryEvents(deliveredLog()); }

    // Whether a record with this query code was delivered.
    bool delivered(const std::string& code) const { return kQueryCodes.count(code) != 0 && deliveredLog().has(code); }

    // After release: the delivered events followed by those that stayed queued.
    std::vector<Json::Value> allEvents() {
        testsupport::EventLog events = deliveredLog();
        events.append(probe().takeEvents());
        return queryEvents(events);
    }

    // After release: whether any delivered event tells of a transfer.
    bool transferStarted() const { return !deliveredLog().codes({11204, 11215, 11225}).empty(); }

    DevServices m_services{DevServices::Ports::automatic};
    DownloaderSettings m_settings;  // hosts aside, what prepare's downloader gets
    std::unique_ptr<DownloaderProbe> m_downloader;
    Outcome m_outcome;
    std::string m_home = makeTempDir();
    std::optional<testsupport::ScopedEnv> m_homeEnv;  // HOME is m_home from SetUp on

private:
    // Every delivered record, in the order it arrived.
    testsupport::EventLog deliveredLog() const { return testsupport::EventLog::fromReportLog(m_services.reportLog()); }

    // The records with a query code, in order.
    static std::vector<Json::Value> queryEvents(const testsupport::EventLog& log) {
        std::vector<Json::Value> events;
        for (const Json::Value& record : log.records()) {
            if (kQueryCodes.count(record["code"].asString()) != 0) events.push_back(record);
        }
        return events;
    }
};

// One expected event: its code and the extra fields that matter.
struct Expected {
    std::string code;
    std::vector<std::pair<std::string, std::string>> fields;
};

void expectEvents(const std::vector<Json::Value>& events, const std::vector<Expected>& expected) {
    ASSERT_GE(events.size(), expected.size()) << "too few query events";
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(events[i]["code"].asString(), expected[i].code);
        for (const auto& [name, value] : expected[i].fields) {
            EXPECT_TRUE(events[i][name].isString()) << name;
            EXPECT_EQ(events[i][name].asString(), value) << name;
        }
    }
}

// A query whose exchange itself failed.
Expected transportFailure(const std::string& errcode) {
    return {"11203", {{"action", "requestVersion"}, {"errcode", errcode}, {"errmsg", ""}}};
}

int countLines(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    int count = 0;
    for (std::string current; std::getline(in, current);) count += current == line ? 1 : 0;
    return count;
}

TEST_F(VersionQuery, UsableFirstAnswerIsAcceptedAndSentAsExpected) {
    // "versionCode" as a string is ignored; the answer is still usable.
    const std::string answer = R"({"code":0,"result":{"pkgUrl":")" + kUrl1 + R"(","md5":")" + kMd5First +
                               R"(","versionName":"2.0.1","versionCode":"201"},"extra":[1,2]})";
    ASSERT_TRUE(m_services.start(answering({answer})));
    prepare();
    const std::string out = queryUntilChosen();

    const std::vector<std::pair<std::string, std::string>> package = {
        {"md5", kMd5First}, {"url", kUrl1}, {"version", "2.0.1"}};
    const std::vector<Json::Value> events = allEvents();
    expectEvents(events, {{"11202", package}, {"11204", package}});
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(probe().requestRetryTimes(), 0);
    EXPECT_EQ(probe().package().m_versionCode, 0);
    EXPECT_EQ(probe().identity().m_fileNameOld, downloaderObject::string_to_wstring(kMd5First + ".downloadtmp"));
    EXPECT_EQ(countLines(out, "perform_request--request:" + answer), 1) << out;

    const std::vector<Json::Value> requests = m_services.versionLog();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"].asString(), "POST");
    EXPECT_EQ(requests[0]["path"].asString(), "/cloud/app/version/latest");
    EXPECT_EQ(requests[0]["body"].asString(),
              "{\"channelCode\":\"velunari\",\"clientType\":\"MAC\",\"platform\":\"mac_intel\"}\n");
    // Our two headers, once each, in this order (libcurl adds its own around them).
    std::vector<std::pair<std::string, std::string>> ours;
    for (const Json::Value& header : requests[0]["headers"]) {
        const std::string name = header[0].asString();
        if (name == "Content-Type" || name == "User-agent" || name == "content-type" || name == "user-agent")
            ours.emplace_back(name, header[1].asString());
    }
    const std::vector<std::pair<std::string, std::string>> expected = {{"Content-Type", "application/json"},
                                                                       {"User-agent", "Mozilla/5.0"}};
    EXPECT_EQ(ours, expected);
}

TEST_F(VersionQuery, UnreachableServiceIsAskedFourTimesThenTheBuiltInPackageIsUsed) {
    ASSERT_TRUE(m_services.start(DevServices::Options().report().args({"--version-port", "refuse"})));
    prepare();
    testsupport::CapturedStderr captured;
    queryUntilChosen();
    const std::string err = captured.take();

    const std::string fallbackUrl = DevServices::packageUrl("mac_intel");
    std::vector<Expected> expected;
    for (const char* retry : {"1", "2", "3"}) {
        expected.push_back(transportFailure("7"));
        expected.push_back({"11226", {{"retryTime", retry}}});
    }
    expected.push_back(transportFailure("7"));
    expected.push_back({"11203", {{"md5", ""}, {"url", ""}, {"version", ""}}});
    expected.push_back({"11204", {{"md5", config::kFallbackMd5MacIntel}, {"url", fallbackUrl}, {"version", ""}}});
    const std::vector<Json::Value> events = allEvents();
    expectEvents(events, expected);
    EXPECT_EQ(events.size(), expected.size());
    EXPECT_EQ(probe().identity().m_fileNameOld,
              downloaderObject::string_to_wstring(std::string(config::kFallbackMd5MacIntel) + ".downloadtmp"));
    EXPECT_EQ(countLines(err, "url" + queryUrl() + ": curl_easy_perform() failed: code:7Couldn't connect to server"), 4)
        << err;
}

TEST_F(VersionQuery, PlatformWithoutBuiltInPackageEndsInTheFinishCallback) {
    ASSERT_TRUE(m_services.start(DevServices::Options().report().args({"--version-port", "refuse"})));
    prepare("linux");
    queryUntilFinished();

    const std::vector<Json::Value> events = allEvents();
    ASSERT_EQ(events.size(), 8u);
    expectEvents({events.back()}, {{"11203", {{"md5", ""}, {"url", ""}, {"version", ""}}}});
    const std::vector<std::pair<bool, std::wstring>> expected = {{false, L""}};
    EXPECT_EQ(finishes(), expected);
    EXPECT_FALSE(transferStarted());
    EXPECT_TRUE(probe().identity().m_fileNameOld.empty());
    EXPECT_FALSE(quitCalled());
}

TEST_F(VersionQuery, WithoutDownloadDirectoryNoTransferStarts) {
    ASSERT_TRUE(m_services.start(answering({goodAnswer(kUrl1, kMd5First)})));
    prepare();
    probe().identity().m_filePath.clear();  // no home directory found
    queryUntilFinished();

    const std::vector<Json::Value> events = allEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["code"].asString(), "11202");
    // No 11204 and no transfer, but the transfer's failure event; release has delivered it.
    const testsupport::EventLog log = testsupport::EventLog::fromReportLog(m_services.reportLog());
    EXPECT_EQ(log.codes({11202, 11204, 11215, 11225}), (std::vector<std::string>{"11202", "11225"}));
    EXPECT_EQ(log.first("11225")["percent"].asString(), "0");
    EXPECT_EQ(log.first("11225")["errmsg"].asString(), "no download folder");
    // No package was settled: nothing to try again.
    EXPECT_FALSE(downloader().tryAgainOffered());
    EXPECT_FALSE(downloader().tryAgain());
    const std::vector<std::pair<bool, std::wstring>> expected = {{false, downloaderObject::string_to_wstring(kUrl1)}};
    EXPECT_EQ(finishes(), expected);
}

TEST_F(VersionQuery, UrlOfTheFirstAnswerAndDigestOfTheSecondMakeAUsableAnswer) {
    const std::string onlyUrl = R"({"code":0,"result":{"pkgUrl":")" + kUrl1 + R"("}})";
    const std::string onlyMd5 = R"({"code":0,"result":{"md5":")" + kMd5Second + R"("}})";
    ASSERT_TRUE(m_services.start(answering({onlyUrl, onlyMd5})));
    prepare();
    queryUntilChosen();

    const std::vector<std::pair<std::string, std::string>> package = {
        {"md5", kMd5Second}, {"url", kUrl1}, {"version", ""}};
    expectEvents(allEvents(), {{"11226", {{"retryTime", "1"}}}, {"11202", package}, {"11204", package}});
    EXPECT_EQ(m_services.versionLog().size(), 2u);
}

// How one answer is judged. The first answer is the row's; the next one is usable
// (without a version name), so a rejected first answer shows as 11203 (when the
// envelope fails), 11226 "1" and an empty version name: its "result" was not read.
struct JudgeCase {
    const char* name;
    std::string answer;  // served as the first answer ("" with the 500 mode)
    std::string mode;    // --version-mode
    bool failureEvent;   // an 11203 with errcode "0" comes first
    std::string errmsg;  // its "errmsg"
    bool accepted;       // the first answer is taken: 11202 at once, version name "first"
};

const std::string kComplete =
    R"("result":{"pkgUrl":")" + kUrl1 + R"(","md5":")" + kMd5First + R"(","versionName":"first"})";
const std::string kErrorPage =
    "<html><head><title>500 Internal Server Error</title></head>"
    "<body><h1>500 Internal Server Error</h1></body></html>\n";

const JudgeCase kJudgeCases[] = {
    {"CodeOne", "{\"code\":1," + kComplete + "}", "answer", true, "{\"code\":1," + kComplete + "}", false},
    {"CodeAsString", "{\"code\":\"0\"," + kComplete + "}", "answer", true, "{\"code\":\"0\"," + kComplete + "}", false},
    {"CodeWithFraction", "{\"code\":0.0," + kComplete + "}", "answer", false, "", true},
    {"OnlyCodeZero", "{\"code\":0}", "answer", false, "", false},
    {"NotJson", "this is no JSON", "answer", true, "this is no JSON", false},
    {"CutAfterCodeZero", "{\"code\":0,\"res", "answer", true, "jsonerr:{\"code\":0,\"res", false},
    {"Array", "[{\"code\":0," + kComplete + "}]", "answer", true, "[{\"code\":0," + kComplete + "}]", false},
    {"LoneString", "\"code\"", "answer", true, "\"code\"", false},
    // Answers are reported up to their first 1024 bytes.
    {"NestedTooDeep", std::string(5000, '['), "answer", true, std::string(1024, '['), false},
    {"LongNotJson", std::string(3000, 'x'), "answer", true, std::string(1024, 'x'), false},
    {"LongCutAfterCodeZero", "{\"code\":0,\"res" + std::string(3000, 'x'), "answer", true,
     "jsonerr:{\"code\":0,\"res" + std::string(1024 - 14, 'x'), false},
    {"ErrorPage500", "", "500", true, kErrorPage, false},
};

void PrintTo(const JudgeCase& row, std::ostream* out) { *out << row.name; }

class JudgeAnswer : public VersionQuery, public testing::WithParamInterface<JudgeCase> {};

TEST_P(JudgeAnswer, FirstQueryEndsAsExpected) {
    const JudgeCase& row = GetParam();
    DevServices::Options options = row.mode == "answer" ? answering({row.answer, goodAnswer(kUrl2, kMd5Second)})
                                                        : DevServices::Options().version().report();
    ASSERT_TRUE(m_services.start(options.versionMode(row.mode)));
    prepare();
    const std::string out = queryUntilChosen();

    // The answer is printed up to its first 1024 bytes.
    const std::string served = row.mode == "500" ? kErrorPage : row.answer;
    EXPECT_NE(out.find("perform_request--request:" + served.substr(0, 1024) + "\n"), std::string::npos) << out;

    std::vector<Expected> expected;
    if (row.failureEvent)
        expected.push_back({"11203", {{"action", "requestVersion"}, {"errcode", "0"}, {"errmsg", row.errmsg}}});
    expected.push_back(row.accepted ? Expected{"11202", {{"url", kUrl1}, {"version", "first"}}}
                                    : Expected{"11226", {{"retryTime", "1"}}});
    const std::vector<Json::Value> events = allEvents();
    expectEvents(events, expected);
    EXPECT_EQ(probe().package().m_versionName, row.accepted ? "first" : "");
}

INSTANTIATE_TEST_SUITE_P(Answers, JudgeAnswer, testing::ValuesIn(kJudgeCases),
                         [](const testing::TestParamInfo<JudgeCase>& info) { return info.param.name; });

// Which "md5" values are taken. A rejected one leaves the answer unusable, so the
// query is repeated and the second answer's digest is used.
struct Md5Case {
    const char* name;
    std::string md5Json;  // the member's JSON value
    bool taken;
};

const Md5Case kMd5Cases[] = {
    {"Slash", "\"0123456789abcdef0123456789abcd/f\"", false},
    {"ThirtyOneDigits", "\"0123456789abcdef0123456789abcde\"", false},
    {"ThirtyThreeDigits", "\"0123456789abcdef0123456789abcdef0\"", false},
    {"NotHex", "\"0123456789abcdef0123456789abcdeg\"", false},
    {"Number", "12345678901234567890123456789012", false},
    {"Empty", "\"\"", false},
    {"LowerCase", "\"0123456789abcdef0123456789abcdef\"", true},
    {"UpperCase", "\"0123456789ABCDEF0123456789ABCDEF\"", true},
};

void PrintTo(const Md5Case& row, std::ostream* out) { *out << row.name; }

class Md5Rule : public VersionQuery, public testing::WithParamInterface<Md5Case> {};

TEST_P(Md5Rule, DigestIsTakenOnlyWhenItIs32HexDigits) {
    const Md5Case& row = GetParam();
    const std::string first = R"({"code":0,"result":{"pkgUrl":")" + kUrl1 + R"(","md5":)" + row.md5Json + "}}";
    ASSERT_TRUE(m_services.start(answering({first, goodAnswer(kUrl2, kMd5Second)})));
    prepare();
    queryUntilChosen();

    Json::Value value;
    ASSERT_TRUE(Json::Reader().parse(row.md5Json, value));
    const std::string md5 = row.taken ? value.asString() : kMd5Second;
    std::vector<Expected> expected;
    if (!row.taken) expected.push_back({"11226", {{"retryTime", "1"}}});
    expected.push_back({"11202", {{"md5", md5}}});
    expected.push_back({"11204", {{"md5", md5}}});
    expectEvents(allEvents(), expected);
    EXPECT_EQ(probe().identity().m_fileNameOld, downloaderObject::string_to_wstring(md5 + ".downloadtmp"));
}

INSTANTIATE_TEST_SUITE_P(Digests, Md5Rule, testing::ValuesIn(kMd5Cases),
                         [](const testing::TestParamInfo<Md5Case>& info) { return info.param.name; });

// The service holds every query past the query's limit (shortened here). The first
// time-out is a failed query followed by a second one; release during that one aborts
// it: release returns at once, the aborted query reports nothing, and no further query starts.
TEST_F(VersionQuery, TimeOutIsAFailedQueryAndReleaseAbortsTheQueryInFlight) {
    m_settings.queryTimeoutMs = 800;
    ASSERT_TRUE(m_services.start(DevServices::Options().version().report().versionMode("hang").hangSeconds(45)));
    prepare();
    query();
    EXPECT_TRUE(waitFor([this] { return m_services.versionLog().size() >= 2; }, kRunWait));
    const auto before = std::chrono::steady_clock::now();
    downloader().release();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_LT(seconds, 10.0) << "liveness deadline: release must not wait for the held query";

    const std::vector<Expected> expected = {transportFailure("28"), {"11226", {{"retryTime", "1"}}}};
    const std::vector<Json::Value> events = allEvents();
    expectEvents(events, expected);
    EXPECT_EQ(events.size(), expected.size());
    EXPECT_EQ(deliveredEvents().size(), expected.size());
    EXPECT_EQ(m_services.versionLog().size(), 2u);
    EXPECT_FALSE(probe().workerStarted());
}

// Certificates that must be refused. Every service shows the bad certificate, so
// the records are not delivered either: they come back as "request-err:" lines (each
// one posted before the release: a close posts nothing after its first failure).
class RefusedCertificate : public VersionQuery, public testing::WithParamInterface<const char*> {};

TEST_P(RefusedCertificate, QueryFailsBeforeAnythingIsSent) {
    ASSERT_TRUE(m_services.start(DevServices::Options().version().report().cert(GetParam())));
    prepare("linux");  // no built-in package: the workflow ends after the fourth query
    const std::string out = queryUntil([this] { return !finishes().empty() && probe().queued() == 0; });

    std::vector<Json::Value> failures;
    std::istringstream in(out);
    const std::string prefix = "request-err:";
    for (std::string line; std::getline(in, line);) {
        Json::Value record;
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        if (!Json::Reader().parse(line.substr(prefix.size()), record)) continue;
        if (record["code"].asString() == "11203" && record.isMember("action")) failures.push_back(record);
    }
    ASSERT_EQ(failures.size(), 4u) << out;
    for (const Json::Value& record : failures) EXPECT_EQ(record["errcode"].asString(), "60");
    EXPECT_TRUE(m_services.versionLog().empty());
    EXPECT_TRUE(m_services.reportLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Certificates, RefusedCertificate, testing::Values("unknownca", "wronghost"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// An answer longer than 1 MiB is not read past that: the service sees the client
// leave long before the end, and the query fails as a whole.
TEST_F(VersionQuery, AnswerOverOneMebibyteIsAFailedQueryAndIsNotReadToItsEnd) {
    const size_t size = 128u * 1024 * 1024;
    // Well-formed JSON: only its length is wrong with it.
    std::string huge = R"({"code":0,"result":{"pkgUrl":")" + kUrl1 + R"(","md5":")" + kMd5First + R"(","pad":")";
    huge.append(size - huge.size() - 3, 'p');
    huge += "\"}}";
    ASSERT_EQ(huge.size(), size);
    ASSERT_TRUE(m_services.start(answering({huge, goodAnswer(kUrl2, kMd5Second)})));
    huge.resize(1024);  // what is shown of it
    prepare();
    const std::string out = queryUntilChosen();

    const std::vector<std::pair<std::string, std::string>> package = {{"md5", kMd5Second}, {"url", kUrl2}};
    const std::vector<Json::Value> events = allEvents();
    expectEvents(events,
                 {{"11203", {{"action", "requestVersion"}, {"errcode", "0"}, {"errmsg", "answer too large: " + huge}}},
                  {"11226", {{"retryTime", "1"}}},
                  {"11202", package},
                  {"11204", package}});
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(countLines(out, "perform_request--request:" + huge), 1) << out.substr(0, 4096);

    ASSERT_TRUE(waitFor([this] { return m_services.versionSentLog().size() >= 2; }, kRunWait));
    const Json::Value first = m_services.versionSentLog()[0];
    EXPECT_EQ(first["size"].asUInt64(), size);
    EXPECT_FALSE(first["complete"].asBool());
    EXPECT_LT(first["sent"].asUInt64(), 2u * 1024 * 1024) << "the client read on past its limit";
}

}  // namespace
