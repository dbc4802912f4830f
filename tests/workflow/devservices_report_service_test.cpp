// The local report service seen by a plain libcurl client that trusts only the build's CA:
// each report deciphered with the key of its stamp, the header checks, its hang and
// refusal modes, and the connections it keeps and logs.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "launcher_config.h"
#include "net/curl.h"
#include "net/post.h"
#include "report/cipher.h"
#include "support/service_client.h"
#include "support/services.h"

namespace {

using testsupport::fetch;
using testsupport::headerList;
using testsupport::Reply;
using testsupport::reportUrl;
using testsupport::Request;

// The service's user_agent check must hold for exactly this kind of value: the cases that send it
// expect true, and the one that sends a bare Mozilla/5.0 expects false.
const std::string kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "tarnwick-client/1.1.1 Chrome/126.0.6478.234 Electron/31.7.6 Safari/537.36 Zorva/1.0 "
    "(hw_enc/enabled; hw_dec/enabled; d_model/8086-9a49; vendor/Intel; device/Intel(R) Iris(R) "
    "Xe Graphics (0x00009A49) Direct3D11 vs_5_0 ps_5_0, D3D11-30.0.101.1960)";

TEST(DevServicesReportService, DeciphersEachReportWithTheKeyOfItsStamp) {
    const std::string prefix = config::kReportStampPrefix;
    const std::string word = config::kReportStampWord;
    const std::string stamp = prefix + "1765857600000" + word;
    // Differs from stamp in the tenth digit alone. That digit has to fall inside the 16 key
    // characters, or both stamps would give one key and the wrong-key case would decipher.
    const std::string otherStamp = prefix + "1765857601000" + word;
    // The three escaped bytes are one UTF-8 character, so a match in the log also shows that
    // non-ASCII text survives enciphering, deciphering and the JSON log.
    const std::string record = "{\"code\":\"11201\",\"msg\":\"\xe6\x96\x87\"}\n";
    const std::vector<std::string> launcherHeaders = {"Content-Type:text/plain", "T:tarnwick/pc_client",
                                                      "User-Agent:" + kUserAgent, "I:" + stamp};
    // The key is the 16 characters from index 3 of the stamp, so it spans the end of the prefix or
    // the digits, whatever their count. A text shorter than 3 characters would make substr throw.
    auto key = [](const std::string& s) { return s.substr(3, 16); };

    struct Case {
        std::string name;
        std::vector<std::string> headers;
        std::string body;
        Json::Value record;  // null: not deciphered
        // The expected result of each header check in the log. These are independent of
        // deciphering: a wrong key leaves all four true, and wrong header values still leave the
        // record readable.
        bool contentType, t, userAgent, stamp;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"the launcher's own report", launcherHeaders, AESHelper::aes_encrypt(record, key(stamp)), record,
         true, true, true, true},
        {"enciphered under another stamp's key", launcherHeaders, AESHelper::aes_encrypt(record, key(otherStamp)),
         Json::Value(), true, true, true, true},
        {"body not base64", launcherHeaders, "not base64!", Json::Value(), true, true, true, true},
        {"body with a line break", launcherHeaders,
         AESHelper::aes_encrypt(record, key(stamp)).insert(8, "\n"), Json::Value(), true, true, true, true},
        {"other header values",
         {"Content-Type:application/json", "T:other/pc_client", "User-Agent:Mozilla/5.0", "I:" + stamp},
         AESHelper::aes_encrypt(record, key(stamp)), record, false, false, false, true},
        {"a stamp of 12 digits still gives its key",
         {"Content-Type:text/plain", "T:tarnwick/pc_client", "User-Agent:" + kUserAgent,
          "I:" + prefix + "176585760000" + word},
         AESHelper::aes_encrypt(record, key(prefix + "176585760000" + word)), record, true, true, true, false},
        {"no stamp", {"Content-Type:text/plain", "T:tarnwick/pc_client", "User-Agent:" + kUserAgent},
         AESHelper::aes_encrypt(record, key(stamp)), Json::Value(), true, true, true, false},
    };
    // clang-format on

    DevServices services(DevServices::Ports::automatic);
    // One service takes all the cases, so its log grows by one line a request and log[i] can be
    // compared with cases[i].
    ASSERT_TRUE(services.start(DevServices::Options().report()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        request.method = "POST";
        request.headers = c.headers;
        request.body = c.body;
        Reply reply = fetch(reportUrl(services), request);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, 200);
        // The answer is the same whether or not the body could be deciphered, so the difference
        // shows in the log alone.
        EXPECT_EQ(reply.body, "{\"code\":0}");
    }

    auto log = services.reportLog();
    // Stops the test here on a mismatch, because the loop below indexes the log by the number of
    // cases.
    ASSERT_EQ(log.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(log[i]["record"], c.record);
        const Json::Value& checks = log[i]["checks"];
        EXPECT_EQ(checks["content_type"].asBool(), c.contentType);
        EXPECT_EQ(checks["t"].asBool(), c.t);
        EXPECT_EQ(checks["user_agent"].asBool(), c.userAgent);
        EXPECT_EQ(checks["stamp"].asBool(), c.stamp);
        std::string sent;
        // Joined into one block, the headers are found only if the log holds them next to each
        // other and in the order sent. Headers that libcurl adds itself may stand before or after
        // the block.
        for (const auto& line : c.headers) sent += line + "\n";
        EXPECT_NE(headerList(log[i]["headers"]).find(sent), std::string::npos) << headerList(log[i]["headers"]);
    }
    EXPECT_EQ(log[0]["stamp"].asString(), stamp);
    // Relies on the case without a stamp being the last one in the table.
    EXPECT_TRUE(log.back()["stamp"].isNull());
}

TEST(DevServicesReportService, LongModeRecordsAndAnswersWithTheGivenLength) {
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().report().reportMode("long:5000")));
    Request request;
    request.method = "POST";
    request.body = "x";
    Reply reply = fetch(reportUrl(services), request);
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    // The plain answer is 10 bytes long, so 4990 spaces bring it to 5000. Trailing spaces leave it
    // valid JSON.
    EXPECT_EQ(reply.body, "{\"code\":0}" + std::string(5000 - 10, ' '));
    EXPECT_EQ(services.reportLog().size(), 1u);
}

TEST(DevServicesReportService, HangModeRecordsTheReportButNeverAnswers) {
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().report().reportMode("hang").hangSeconds(1)));
    const std::string stamp = std::string(config::kReportStampPrefix) + "1765857600000" + config::kReportStampWord;
    Request request;
    request.method = "POST";
    request.headers = {"I:" + stamp};
    request.body = AESHelper::aes_encrypt("{\"code\":\"11214\"}\n", stamp.substr(3, 16));
    Reply reply = fetch(reportUrl(services), request);
    // The service closes without answering after its one second. Depending on how the close
    // reaches libcurl, that is reported as either of these two codes.
    EXPECT_TRUE(reply.code == CURLE_GOT_NOTHING || reply.code == CURLE_RECV_ERROR) << curl_easy_strerror(reply.code);
    // libcurl gives 0 as the response code when no status line arrived.
    EXPECT_EQ(reply.status, 0);
    auto log = services.reportLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["record"].asString(), "{\"code\":\"11214\"}\n");
}

// The first N posts refused as a service can refuse them, the later ones recorded.
TEST(DevServicesReportService, RefusalModesRefuseTheFirstPostsThenRecord) {
    struct Post {
        bool answered;        // an HTTP answer came
        long status;          // its status
        std::string refused;  // the log line's "refused" ("" when absent)
    };
    struct Case {
        std::string mode;
        long timeoutMs;  // the client's
        std::vector<Post> posts;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"down:2", 20000, {{false, 0, "down"}, {false, 0, "down"}, {true, 200, ""}}},
        {"500:1", 20000, {{true, 500, "500"}, {true, 200, ""}, {true, 200, ""}}},
        {"hang:1", 1500, {{false, 0, "hang"}, {true, 200, ""}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A fresh service for each mode, so the number of posts already refused starts at zero.
        DevServices services(DevServices::Ports::automatic);
        // The 30 seconds outlast the 1500 ms client timeout of the hang:1 case, so there the
        // client gives up first, and its second post must still be answered within its own 1500
        // ms.
        ASSERT_TRUE(services.start(DevServices::Options().report().reportMode(c.mode).hangSeconds(30)));
        for (size_t i = 0; i < c.posts.size(); ++i) {
            SCOPED_TRACE(i);
            Request request;
            request.method = "POST";
            request.body = "x";
            request.timeoutMs = c.timeoutMs;
            const Reply reply = fetch(reportUrl(services), request);
            EXPECT_EQ(reply.code == CURLE_OK, c.posts[i].answered) << curl_easy_strerror(reply.code);
            EXPECT_EQ(reply.status, c.posts[i].status);
            // An unanswered post expects an empty text, which find locates at position 0 of
            // whatever body there is. The status check above is what covers those posts.
            const std::string body = c.posts[i].status == 200   ? "{\"code\":0}"
                                     : c.posts[i].status == 500 ? "500 Internal Server Error"
                                                                : "";
            EXPECT_NE(reply.body.find(body), std::string::npos) << reply.body;
        }
        const auto log = services.reportLog();
        ASSERT_EQ(log.size(), c.posts.size());
        // A missing "refused" reads as a null value, which asString turns into "", the mark of a
        // recorded post in the table.
        for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i]["refused"].asString(), c.posts[i].refused) << i;
        // fetch makes a connection per request.
        EXPECT_EQ(services.connections("report"), c.posts.size());
    }
}

// A client that keeps its handle keeps its connection, for 100 requests; each connection
// is one line of the connection log.
TEST(DevServicesReportService, KeepsAConnectionForAHundredRequests) {
    // Declared first, so it is destroyed last, after the service and the poster.
    net::CurlGlobal curl;
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().version().report()));
    net::PostRequest request;
    request.url = reportUrl(services);
    request.caBundle = config::kCaBundle;
    request.body = "x";
    {
        net::Poster poster;
        // The first 100 posts share one connection and the 101st needs a second, which is why the
        // count below is 2.
        for (int i = 0; i < 101; ++i) {
            const net::PostResult result = poster.post(request);
            ASSERT_EQ(result.code, CURLE_OK) << i;
            ASSERT_EQ(result.status, 200) << i;
        }
    }
    EXPECT_EQ(services.connections("report"), 2u);
    // This post does not go through the poster above, so it opens a connection of its own and the
    // count goes from 2 to 3.
    EXPECT_EQ(net::postRequest(request).status, 200);
    EXPECT_EQ(services.connections("report"), 3u);
    // The version service is running too but got no request, which shows that connections are
    // counted for each service apart.
    EXPECT_EQ(services.connections("version"), 0u);
    std::set<int> ports;
    // Connections from one client differ in their local port, so three distinct ports show three
    // real connections behind the log lines.
    for (const auto& line : services.connectionLog()) ports.insert(line["client_port"].asInt());
    EXPECT_EQ(ports.size(), 3u);
}

// A kept connection waiting for its next request does not hold up a stop.
TEST(DevServicesReportService, StopsAtOnceWithAKeptConnectionIdle) {
    net::CurlGlobal curl;
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().report()));
    net::PostRequest request;
    request.url = reportUrl(services);
    request.caBundle = config::kCaBundle;
    request.body = "x";
    // Stays in scope until the end of the test, so its connection is still open and idle when the
    // service is told to stop.
    net::Poster poster;
    ASSERT_EQ(poster.post(request).status, 200);
    services.stop();  // fails the test unless it exits with status 0 within 10 s
    // Read after the stop: the connection log outlives the service process.
    EXPECT_EQ(services.connections("report"), 1u);
}

}  // namespace
