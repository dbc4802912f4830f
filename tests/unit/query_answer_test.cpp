// The version query's second half alone: what an answer (or a transport failure) means, over
// a table of answers. The worker decides from this outcome whether to fetch, repeat or fall back.
#include "downloader/version_query.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Exactly 32 hex digits in both cases, so the first row also shows that capitals are accepted and
// come back unchanged.
const std::string kMd5 = "0123456789abcdef0123456789ABCDEF";

// One answer and the outcome expected of it. A url or md5 that is absent or rejected is expected
// as an empty string, a version field as nullopt, so an unusable value looks the same as a missing
// one.
struct AnswerCase {
    const char* name;
    int curlCode;
    std::string body;
    // On a transport failure this text becomes errmsg, while curl's own description goes to
    // curlText.
    std::string proxyRefusal;
    QueryEnd end;
    std::string errmsg;
    std::string url;  // what the answer names
    std::string md5;
    std::optional<std::string> versionName;
    std::optional<int32_t> versionCode;
};

// The rejected md5 is also 32 characters long (16 of path and 16 of hex digits), so a check of the
// length alone would let it through. The answer cut off after code 0 is reported with "jsonerr:"
// in front, whereas "<html>" and a non-zero code are reported as the bare body.
const AnswerCase kCases[] = {
    {"whole_answer", 0,
     R"({"code":0,"result":{"pkgUrl":"https://h/p.dmg","md5":")" + kMd5 + R"(","versionName":"1.2","versionCode":12}})",
     "", QueryEnd::answered, "", "https://h/p.dmg", kMd5, std::string("1.2"), 12},
    {"no_result", 0, R"({"code":0})", "", QueryEnd::answered, "", "", "", std::nullopt, std::nullopt},
    {"md5_not_32_hex_digits_is_not_named", 0,
     R"({"code":0,"result":{"pkgUrl":"https://h/p.dmg","md5":"../../etc/passwd0123456789abcdef"}})", "",
     QueryEnd::answered, "", "https://h/p.dmg", "", std::nullopt, std::nullopt},
    {"empty_url_and_wrong_types_are_not_named", 0,
     R"({"code":0,"result":{"pkgUrl":"","versionName":7,"versionCode":"12"}})", "", QueryEnd::answered, "", "", "",
     std::nullopt, std::nullopt},
    {"code_not_zero", 0, R"({"code":1,"msg":"busy"})", "", QueryEnd::unusable, R"({"code":1,"msg":"busy"})", "", "",
     std::nullopt, std::nullopt},
    {"code_as_text", 0, R"({"code":"0"})", "", QueryEnd::unusable, R"({"code":"0"})", "", "", std::nullopt,
     std::nullopt},
    {"not_json", 0, "<html>", "", QueryEnd::unusable, "<html>", "", "", std::nullopt, std::nullopt},
    {"cut_after_code_zero", 0, R"({"code":0,"res)", "", QueryEnd::unusable, R"(jsonerr:{"code":0,"res)", "", "",
     std::nullopt, std::nullopt},
    {"no_connection", CURLE_COULDNT_CONNECT, "", "", QueryEnd::transportFailed, "", "", "", std::nullopt, std::nullopt},
    {"proxy_refused", CURLE_RECV_ERROR, "", "proxy authentication required (407)", QueryEnd::transportFailed,
     "proxy authentication required (407)", "", "", std::nullopt, std::nullopt},
};

TEST(QueryAnswer, JudgedAsTheTableSays) {
    for (const AnswerCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The limit of 1024 is longer than any body in the table, so shown can be compared with
        // the whole body.
        const QueryOutcome outcome = judgeQueryAnswer(c.curlCode, c.body, c.proxyRefusal, 1024);
        EXPECT_EQ(static_cast<int>(outcome.end), static_cast<int>(c.end));
        EXPECT_EQ(outcome.errmsg, c.errmsg);
        EXPECT_EQ(outcome.answer.url, c.url);
        EXPECT_EQ(outcome.answer.md5, c.md5);
        EXPECT_EQ(outcome.answer.versionName, c.versionName);
        EXPECT_EQ(outcome.answer.versionCode, c.versionCode);
        EXPECT_EQ(outcome.curlCode, c.curlCode);
        // When the transfer failed, curl's text explains it and nothing of a body is shown;
        // otherwise the body is shown even if it was unusable.
        if (c.end == QueryEnd::transportFailed) {
            EXPECT_EQ(outcome.curlText, curl_easy_strerror(static_cast<CURLcode>(c.curlCode)));
            EXPECT_EQ(outcome.shown, "");
        } else {
            EXPECT_EQ(outcome.shown, c.body);
        }
    }
}

// What is printed or reported of an answer is its first bytes only.
TEST(QueryAnswer, ShownAndReportedUpToTheLimit) {
    // The body has 10 + 100 + 1 = 111 characters, so a limit of 16 keeps the opening ten and six
    // of the x's. The cut applies to both the shown text and the error message.
    const std::string body = "{\"code\":1," + std::string(100, 'x') + "}";
    const QueryOutcome outcome = judgeQueryAnswer(0, body, "", 16);
    EXPECT_EQ(outcome.shown, body.substr(0, 16));
    EXPECT_EQ(outcome.errmsg, body.substr(0, 16));
}

}  // namespace
