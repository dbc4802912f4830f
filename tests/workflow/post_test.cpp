// The POST helper against the local version service: its byte limit (what is kept of an
// answer, whether the limit was hit, and that reading stops there), and its verbose trace,
// which is libcurl's own but for a proxy's credentials.
#include "net/post.h"
#include "launcher_config.h"
#include "net/curl.h"
#include "support/captured_stdout.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PostLimit, AnswerIsKeptUpToTheLimitAndALongerOneIsMarked) {
    struct Case {
        const char* name;
        size_t answerSize;
        size_t limit;
        bool hit;
    };
    const Case cases[] = {
        {"no limit", 5000, 0, false},
        {"shorter than the limit", 999, 1000, false},
        {"exactly the limit", 1000, 1000, false},
        {"one byte over", 1001, 1000, true},
        {"far over, in many pieces", 3 * 1024 * 1024, 100 * 1024, true},
    };
    net::CurlGlobal curl;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevServices services(DevServices::Ports::automatic);
        std::string answer;
        for (size_t i = 0; i < c.answerSize; ++i) answer.push_back(static_cast<char>('a' + i % 26));
        const std::string file = services.dir() + "/answer";
        ASSERT_TRUE(testsupport::writeFile(file, answer));
        ASSERT_TRUE(services.start(true, false, false, {"--version-answer", file}));

        net::PostRequest request;
        request.url = "https://" + services.versionHost() + "/cloud/app/version/latest";
        request.body = "{}";
        request.caBundle = config::kCaBundle;
        request.limit = c.limit;
        const net::PostResult result = net::postRequest(request);

        EXPECT_EQ(result.limitHit, c.hit);
        EXPECT_EQ(result.code, c.hit ? CURLE_WRITE_ERROR : CURLE_OK) << curl_easy_strerror(result.code);
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.body, c.hit ? answer.substr(0, c.limit) : answer);
    }
}

// The version query's verbose trace through the proxy of services with proxy (its
// credentials, if any, in the URL): what went to standard error.
std::string verboseQuery(const DevServices& services, const std::string& proxy) {
    net::PostRequest request;
    request.url = "https://" + services.versionHost() + "/cloud/app/version/latest";
    request.body = "{}";
    request.caBundle = config::kCaBundle;
    request.proxy = proxy;
    request.verbose = true;
    testsupport::CapturedStderr err;
    EXPECT_EQ(net::postRequest(request).code, CURLE_OK);
    return err.take();
}

TEST(PostTrace, AProxysCredentialsAreNotShownAndOtherwiseTheTraceIsLibcurls) {
    net::CurlGlobal curl;
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(true, false, false, services.proxyArgs("ok")));
    // The proxy takes any credentials; these are "walker:pw-7Qx3" in Basic form.
    const std::string withPassword = verboseQuery(services, "http://walker:pw-7Qx3@" + services.proxyUrl().substr(7));
    EXPECT_NE(withPassword.find("> CONNECT " + services.versionHost()), std::string::npos) << withPassword;
    EXPECT_NE(withPassword.find("\r\nProxy-Authorization: (not shown)\r\n"), std::string::npos) << withPassword;
    EXPECT_EQ(withPassword.find("d2Fsa2VyOnB3LTdReDM"), std::string::npos) << withPassword;
    EXPECT_EQ(withPassword.find("pw-7Qx3"), std::string::npos) << withPassword;
    // Without credentials, libcurl traces by itself (no TLS handshake lines).
    const std::string plain = verboseQuery(services, services.proxyUrl());
    EXPECT_NE(plain.find("> CONNECT " + services.versionHost()), std::string::npos) << plain;
    EXPECT_EQ(plain.find("TLS handshake"), std::string::npos) << plain;
}

// The trace function's form: libcurl's prefixes, no data, credentials hidden in what is sent.
TEST(PostTrace, TraceFunctionPrintsTextAndHeadersOnly) {
    const struct {
        curl_infotype type;
        std::string data;
        std::string printed;
    } cases[] = {
        {CURLINFO_TEXT, "Connected to h\n", "* Connected to h\n"},
        {CURLINFO_HEADER_IN, "HTTP/1.1 200 OK\r\n", "< HTTP/1.1 200 OK\r\n"},
        {CURLINFO_HEADER_OUT, "CONNECT h:1 HTTP/1.1\r\nProxy-Authorization: Basic eDp5\r\n\r\n",
         "> CONNECT h:1 HTTP/1.1\r\nProxy-Authorization: (not shown)\r\n\r\n"},
        {CURLINFO_DATA_IN, "body", ""},
        {CURLINFO_DATA_OUT, "{}", ""},
        {CURLINFO_SSL_DATA_IN, "\x16\x03", ""},
        {CURLINFO_SSL_DATA_OUT, "\x16\x03", ""},
    };
    for (const auto& c : cases) {
        std::string data = c.data;
        testsupport::CapturedStderr err;
        EXPECT_EQ(net::traceWithoutCredentials(nullptr, c.type, data.data(), data.size(), nullptr), 0);
        EXPECT_EQ(err.take(), c.printed) << c.data;
    }
}

TEST(PostTrace, OnlyProxyAuthorizationValuesAreHidden) {
    const struct {
        std::string sent;
        std::string shown;
    } cases[] = {
        {"CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\nProxy-Authorization: Basic eDp5\r\nUser-Agent: a\r\n\r\n",
         "CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\nProxy-Authorization: (not shown)\r\nUser-Agent: a\r\n\r\n"},
        {"proxy-authorization: Basic eDp5\r\n", "Proxy-Authorization: (not shown)\r\n"},
        {"PROXY-AUTHORIZATION:Basic eDp5", "Proxy-Authorization: (not shown)"},
        {"POST /x HTTP/1.1\r\nX-Proxy-Authorization: kept\r\nAuthorization-Info: kept\r\n\r\n",
         "POST /x HTTP/1.1\r\nX-Proxy-Authorization: kept\r\nAuthorization-Info: kept\r\n\r\n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(net::hideCredentials(c.sent), c.shown) << c.sent;
}

}  // namespace
