// The POST helper's byte limit against the local version service: what is kept of an
// answer, whether the limit was hit, and that reading stops there.
#include "net/post.h"
#include "launcher_config.h"
#include "net/curl.h"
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

}  // namespace
