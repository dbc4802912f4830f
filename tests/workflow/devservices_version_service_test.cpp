// The local version service seen by a plain libcurl client that trusts only the build's CA:
// its answer files in order, the default answer, and its fault modes.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "build_paths.h"
#include "launcher_config.h"
#include "support/hex_digest.h"
#include "support/service_client.h"
#include "support/services.h"
#include "support/stub_command.h"

namespace {

using testsupport::fetch;
using testsupport::header;
using testsupport::headerList;
using testsupport::Reply;
using testsupport::Request;
using testsupport::versionUrl;

// Three queries go to a service holding two answer files, so the third has no file of its own and
// must get the second one again. Afterwards both logs are read back: what the service received,
// and how much of each answer it sent.
TEST(DevServicesVersionService, GivesTheAnswerFilesInOrderThenRepeatsTheLast) {
    DevServices services(DevServices::Ports::automatic);
    const std::string first = services.dir() + "/first.json";
    const std::string second = services.dir() + "/second.json";
    ASSERT_TRUE(testsupport::writeFile(first, "{\"code\":1}"));
    // The line breaks inside and after the object count: bodies are compared byte for byte, so an
    // answer that was parsed and written out again would fail.
    ASSERT_TRUE(testsupport::writeFile(second, "{\"code\":0,\n\"result\":{}}\n"));
    ASSERT_TRUE(services.start(DevServices::Options().version().versionAnswer(first).versionAnswer(second)));

    const std::vector<std::string> expected = {"{\"code\":1}", "{\"code\":0,\n\"result\":{}}\n",
                                               "{\"code\":0,\n\"result\":{}}\n"};
    for (size_t i = 0; i < expected.size(); ++i) {
        Request request;
        request.method = "POST";
        // The index makes each body different, so the log check below also proves that the queries
        // were logged in the order they were sent.
        request.body = "{\"query\":" + std::to_string(i) + "}\n";
        // Out of alphabetical order on purpose: the log must keep the sent order.
        request.headers = {"Content-Type: application/json", "User-agent:Mozilla/5.0", "X-Zeta: z", "X-Alpha:a"};
        Reply reply = fetch(versionUrl(services), request);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, expected[i]);
        EXPECT_EQ(header(reply, "Content-Type"), "application/json");
    }

    auto log = services.versionLog();
    ASSERT_EQ(log.size(), 3u);
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i]["method"].asString(), "POST");
        EXPECT_EQ(log[i]["path"].asString(), "/cloud/app/version/latest");
        EXPECT_EQ(log[i]["body"].asString(), "{\"query\":" + std::to_string(i) + "}\n");
        // One header per line, with no space after the colon however it was sent: "X-Zeta: z"
        // becomes "X-Zeta:z". The four are searched as one run, so headers added by the client may
        // stand before or after them but not between.
        std::string headers = headerList(log[i]["headers"]);
        EXPECT_NE(headers.find("Content-Type:application/json\nUser-agent:Mozilla/5.0\nX-Zeta:z\nX-Alpha:a\n"),
                  std::string::npos)
            << headers;
        EXPECT_NE(headers.find("Host:" + services.versionHost() + "\n"), std::string::npos);
    }
    // Each answer taken whole by the client.
    ASSERT_TRUE(waitFor([&] { return services.versionSentLog().size() == 3; }, 5));
    const std::vector<Json::Value> sent = services.versionSentLog();
    for (size_t i = 0; i < sent.size(); ++i) {
        // For a whole answer both counts equal the file's length, here 10 bytes for the first and
        // 24 for the other two.
        EXPECT_EQ(sent[i]["size"].asUInt64(), expected[i].size());
        EXPECT_EQ(sent[i]["sent"].asUInt64(), expected[i].size());
        EXPECT_TRUE(sent[i]["complete"].asBool());
    }
}

// A client that stops reading part way: the sent count stops near where it left.
size_t stopAfterOneMebibyte(char* data, size_t size, size_t count, void* target) {
    auto& body = *static_cast<std::string*>(target);
    // Returning fewer bytes than were offered makes libcurl abort with CURLE_WRITE_ERROR. The size
    // is checked before appending, so the body ends at 1 MiB or up to one chunk above it.
    if (body.size() >= 1024 * 1024) return 0;
    body.append(data, size * count);
    return size * count;
}

// The default deleter would use delete; a curl handle must go through curl_easy_cleanup.
struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// The answer is 64 MiB, far more than the connection's buffers are expected to absorb, so the
// service cannot finish sending before the client leaves at about 1 MiB.
TEST(DevServicesVersionService, SentLogShowsAClientThatLeftEarly) {
    DevServices services(DevServices::Ports::automatic);
    const std::string file = services.dir() + "/long.json";
    ASSERT_TRUE(testsupport::writeFile(file, std::string(64u * 1024 * 1024, ' ')));
    ASSERT_TRUE(services.start(DevServices::Options().version().versionAnswer(file)));
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, versionUrl(services).c_str());
    // Makes the request a POST. libcurl keeps this pointer without copying the data, so it must
    // stay valid until the transfer ends, as a literal does. The URL and CA path are copied, which
    // is why a temporary string is enough for the URL.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, "{}");
    const std::string ca = std::string(build_paths::kCertDir) + "/ca.pem";
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, stopAfterOneMebibyte);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    EXPECT_EQ(curl_easy_perform(curl.get()), CURLE_WRITE_ERROR);
    // Cleanup closes any connection the handle still holds, so the service sees the client gone
    // before its log is polled.
    curl.reset();

    ASSERT_TRUE(waitFor([&] { return services.versionSentLog().size() == 1; }, 20));
    const Json::Value line = services.versionSentLog()[0];
    EXPECT_EQ(line["size"].asUInt64(), 64u * 1024 * 1024);
    EXPECT_FALSE(line["complete"].asBool());
    // The client cannot have received more than was sent. The upper bound of 8 MiB leaves room for
    // data sent but still in buffers when the client left.
    EXPECT_GE(line["sent"].asUInt64(), body.size());
    EXPECT_LT(line["sent"].asUInt64(), 8u * 1024 * 1024);
}

// No answer file is given, so the service makes its own answer. Its URL is then downloaded, which
// ties the announced MD5 to both the configured constant and the bytes really served.
TEST(DevServicesVersionService, DefaultAnswerNamesTheIntelDemoPackageOnThePackageHost) {
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().version().package()));
    Request request;
    request.method = "POST";
    request.body = "{}";
    Reply reply = fetch(versionUrl(services), request);
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(header(reply, "Content-Type"), "application/json");
    Json::Value answer;
    std::istringstream in(reply.body);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &answer, nullptr)) << reply.body;
    // The type check comes first because jsoncpp turns null into 0, so a missing code would
    // otherwise pass as success.
    EXPECT_TRUE(answer["code"].isInt() && answer["code"].asInt() == 0);
    // On the port the package host took.
    const std::string url = answer["result"]["pkgUrl"].asString();
    EXPECT_EQ(url, services.urlOf("mac_intel"));
    EXPECT_EQ(answer["result"]["md5"].asString(), config::kFallbackMd5MacIntel);

    Reply package = fetch(url);
    ASSERT_EQ(package.code, CURLE_OK);
    EXPECT_EQ(testsupport::hexMd5(package.body), answer["result"]["md5"].asString());
}

// 503:N answers every query with 503 and Retry-After; 503-once:N only the first, and
// the answer files then start from the first one.
TEST(DevServicesVersionService, UnavailableModesSayWhenToAskAgain) {
    struct Query {
        long status;
        std::string body;  // the start of the body
    };
    struct Case {
        std::string mode;
        std::string retryAfter;  // the Retry-After of each 503; no other answer has one
        std::vector<Query> queries;
    };
    // "503:0" shows that a zero delay is still sent as a header. With "503-once" the refused query
    // uses up no answer file: 503, first, second, then second again.
    const std::vector<Case> cases = {
        {"503:4", "4", {{503, "<html>"}, {503, "<html>"}, {503, "<html>"}}},
        {"503:0", "0", {{503, "<html>"}}},
        {"503-once:120", "120", {{503, "<html>"}, {200, "{\"code\":1}"}, {200, "{\"code\":0}"}, {200, "{\"code\":0}"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new service for each case, so the answer files and the log start afresh.
        DevServices services(DevServices::Ports::automatic);
        const std::string first = services.dir() + "/first.json";
        const std::string second = services.dir() + "/second.json";
        ASSERT_TRUE(testsupport::writeFile(first, "{\"code\":1}"));
        ASSERT_TRUE(testsupport::writeFile(second, "{\"code\":0}"));
        ASSERT_TRUE(services.start(
            DevServices::Options().version().versionMode(c.mode).versionAnswer(first).versionAnswer(second)));
        for (size_t i = 0; i < c.queries.size(); ++i) {
            SCOPED_TRACE("query " + std::to_string(i));
            Request request;
            request.method = "POST";
            request.body = "{\"channelCode\":\"velunari\"}\n";
            const Reply reply = fetch(versionUrl(services), request);
            ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
            EXPECT_EQ(reply.status, c.queries[i].status);
            EXPECT_EQ(reply.body.substr(0, c.queries[i].body.size()), c.queries[i].body);
            // header() is expected to give "-" for a header the reply lacks.
            EXPECT_EQ(header(reply, "Retry-After"), reply.status == 503 ? c.retryAfter : "-");
        }
        // Refused queries are logged too.
        EXPECT_EQ(services.versionLog().size(), c.queries.size());
    }
}

TEST(DevServicesVersionService, FaultModes) {
    struct Case {
        std::vector<std::string> args;
        // In the last case this is shorter than the service's hang, so the client gives up first;
        // elsewhere 20 seconds lets the service end the exchange.
        long clientTimeoutMs;
        CURLcode code;  // CURLE_RECV_ERROR stands for "closed without an answer"
        long status;
        std::string body;  // the start of the body
    };
    const std::vector<Case> cases = {
        {{"--version-mode", "garbage"}, 20000, CURLE_OK, 200, "this is not JSON"},
        {{"--version-mode", "500"}, 20000, CURLE_OK, 500, "<html>"},
        {{"--version-mode", "close"}, 20000, CURLE_RECV_ERROR, 0, ""},
        {{"--version-mode", "hang", "--hang-seconds", "1"}, 20000, CURLE_RECV_ERROR, 0, ""},
        {{"--version-mode", "hang"}, 1000, CURLE_OPERATION_TIMEDOUT, 0, ""},
    };
    for (const auto& c : cases) {
        // The argument count tells the two hang cases apart: "hang 4" with --hang-seconds, "hang
        // 2" without.
        SCOPED_TRACE(c.args[1] + " " + std::to_string(c.args.size()));
        DevServices services(DevServices::Ports::automatic);
        ASSERT_TRUE(services.start(DevServices::Options().version().args(c.args)));
        Request request;
        request.method = "POST";
        request.body = "{\"channelCode\":\"velunari\"}\n";
        request.timeoutMs = c.clientTimeoutMs;
        Reply reply = fetch(versionUrl(services), request);
        // libcurl reports GOT_NOTHING for a close before any byte and RECV_ERROR for a failed read
        // such as a reset, so either one counts as closed without an answer.
        if (c.code == CURLE_RECV_ERROR)
            EXPECT_TRUE(reply.code == CURLE_GOT_NOTHING || reply.code == CURLE_RECV_ERROR)
                << curl_easy_strerror(reply.code);
        else
            EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body.substr(0, c.body.size()), c.body);
        // Polled, since a client that fails or times out may return before the entry can be read.
        // The query must be logged with its full body even when it gets no answer.
        ASSERT_TRUE(waitFor([&] { return services.versionLog().size() == 1; }, 5));
        EXPECT_EQ(services.versionLog()[0]["body"].asString(), request.body);
    }
}

}  // namespace
