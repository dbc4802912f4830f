// The POST helper against the local version service: its byte limit (what is kept of an
// answer, whether the limit was hit, and that reading stops there), and its verbose trace,
// which is libcurl's own but for a proxy's credentials.
#include "net/post.h"
#include "launcher_config.h"
#include "net/curl.h"
#include "support/captured_stdout.h"
#include "support/scoped_env.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

using testsupport::ScopedEnv;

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
        ASSERT_TRUE(services.start(DevServices::Options().version().versionAnswer(file)));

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
// credentials, if any, in the URL): what the trace function was handed.
std::string verboseQuery(const DevServices& services, const std::string& proxy) {
    net::PostRequest request;
    request.url = "https://" + services.versionHost() + "/cloud/app/version/latest";
    request.body = "{}";
    request.caBundle = config::kCaBundle;
    request.proxy = proxy;
    std::string trace;
    const net::TraceFn take = [&trace](const std::string& shown) { trace += shown; };
    request.trace = &take;
    EXPECT_EQ(net::postRequest(request).code, CURLE_OK);
    return trace;
}

TEST(PostTrace, AProxysCredentialsAreNotShown) {
    net::CurlGlobal curl;
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().version().proxy("ok")));
    // The proxy takes any credentials; these are "walker:pw-7Qx3" in Basic form.
    const std::string withPassword = verboseQuery(services, "http://walker:pw-7Qx3@" + services.proxyUrl().substr(7));
    EXPECT_NE(withPassword.find("> CONNECT " + services.versionHost()), std::string::npos) << withPassword;
    EXPECT_NE(withPassword.find("\r\nProxy-Authorization: (not shown)\r\n"), std::string::npos) << withPassword;
    EXPECT_EQ(withPassword.find("d2Fsa2VyOnB3LTdReDM"), std::string::npos) << withPassword;
    EXPECT_EQ(withPassword.find("pw-7Qx3"), std::string::npos) << withPassword;
}

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// The trace of one POST of "{}" to the version service, libcurl's own (no trace function)
// or through the trace function of every verbose handle; proxy as for applyHttpsPolicy.
std::string traceOf(const DevServices& services, bool filtered, const std::optional<std::string>& proxy) {
    const net::CurlHandle handle(curl_easy_init());
    const std::string url = "https://" + services.versionHost() + "/cloud/app/version/latest";
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(handle.get(), CURLOPT_VERBOSE, 1L);
    // The filtered trace goes to standard error as the journal writes it, beside libcurl's own.
    const net::TraceFn toStderr = [](const std::string& shown) { std::fputs(shown.c_str(), stderr); };
    if (filtered) {
        curl_easy_setopt(handle.get(), CURLOPT_DEBUGFUNCTION, net::traceWithoutCredentials);
        curl_easy_setopt(handle.get(), CURLOPT_DEBUGDATA, &toStderr);
    }
    net::applyHttpsPolicy(handle.get(), config::kCaBundle, proxy);
    testsupport::CapturedStderr err;
    EXPECT_EQ(curl_easy_perform(handle.get()), CURLE_OK);
    std::string trace = err.take();
    // The one line that may differ from one request to the next.
    const size_t date = trace.find("\r\n< Date: ");
    if (date != std::string::npos) trace.erase(date + 2, trace.find("\r\n", date + 2) - date);
    return trace;
}

// Replaces each from in text by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(PostTrace, TheFilteredTraceIsLibcurlsOwnButForTheSecrets) {
    net::CurlGlobal curl;
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().version().proxy("ok")));
    const std::string withPassword = "http://walker:pw-7Qx3@" + services.proxyUrl().substr(7);
    const ScopedEnv noProxy("no_proxy", std::nullopt);
    const ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
    const struct {
        const char* name;
        std::optional<std::string> proxy;     // CURLOPT_PROXY
        std::optional<std::string> variable;  // https_proxy
        bool secrets;
    } cases[] = {
        {"direct", "", std::nullopt, false},
        {"proxy without credentials", services.proxyUrl(), std::nullopt, false},
        {"proxy variable without credentials", std::nullopt, services.proxyUrl(), false},
        {"proxy with a password", withPassword, std::nullopt, true},
        {"proxy variable with a password", std::nullopt, withPassword, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv variable("https_proxy", c.variable);
        const std::string own = traceOf(services, false, c.proxy);
        const std::string filtered = traceOf(services, true, c.proxy);
        ASSERT_NE(own.find("< HTTP/1.1 200"), std::string::npos) << own;
        std::string expected = own;
        if (c.secrets) {
            ASSERT_NE(own.find("Proxy-Authorization: Basic d2Fsa2VyOnB3LTdReDM="), std::string::npos) << own;
            expected = replaced(replaced(expected, "Proxy-Authorization: Basic d2Fsa2VyOnB3LTdReDM=",
                                         "Proxy-Authorization: (not shown)"),
                                "walker:pw-7Qx3@", "walker:***@");
        }
        EXPECT_EQ(filtered, expected);
    }
}

}  // namespace
