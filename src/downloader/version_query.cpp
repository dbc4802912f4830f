// The latest-version query: the request and the answer that is understood (the step), and
// what the worker makes of it: the repeats and the built-in package per platform when no
// answer is usable.
#include "downloader/version_query.h"

#include "downloader/downloader_object.h"

#include "launcher_config.h"
#include "net/post.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace {

struct FallbackPackage {
    const char* platform;
    const char* fileName;
    const char* md5;
};

const FallbackPackage kFallbackPackages[] = {
    {"mac_arm", "Pellendor-v1.1.7-darwin-arm64.dmg", config::kFallbackMd5MacArm},
    {"mac_intel", "Pellendor-v1.1.7-darwin-x64.dmg", config::kFallbackMd5MacIntel},
    {"windows", "Pellendor-v1.1.7-win32-x64.exe", config::kFallbackMd5Windows},
};

const Json::Value* member(const Json::Value& object, const std::string& name) {
    return object.find(name.data(), name.data() + name.size());
}

// The envelope test: an object whose "code" is the integer 0.
bool codeIsZero(const Json::Value& root) {
    if (!root.isObject()) return false;
    const Json::Value* code = member(root, "code");
    return code != nullptr && code->isInt() && code->asInt() == 0;
}

// An answer as printed or reported: its first limit bytes.
std::string shownPart(const std::string& answer, size_t limit) { return answer.substr(0, limit); }

// The digest names the partial file, so only 32 hex digits may pass (never a "/").
bool isMd5Text(const std::string& text) {
    if (text.size() != 32) return false;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

QueryOutcome judgeQueryAnswer(int curlCode, const std::string& body, const std::string& proxyRefusal,
                              size_t shownLimit) {
    QueryOutcome outcome;
    outcome.curlCode = curlCode;
    if (curlCode != 0) {
        outcome.end = QueryEnd::transportFailed;
        outcome.curlText = curl_easy_strerror(static_cast<CURLcode>(curlCode));
        outcome.errmsg = proxyRefusal;
        return outcome;
    }
    outcome.shown = shownPart(body, shownLimit);
    Json::Value root;
    const bool parsed = safeParse(body, root);
    // A cut answer may still have parsed as far as its code 0.
    if (!codeIsZero(root)) {
        outcome.end = QueryEnd::unusable;
        outcome.errmsg = outcome.shown;
        return outcome;
    }
    if (!parsed) {
        outcome.end = QueryEnd::unusable;
        outcome.errmsg = "jsonerr:" + outcome.shown;
        return outcome;
    }
    outcome.end = QueryEnd::answered;
    const Json::Value* result = member(root, "result");
    if (result == nullptr || !result->isObject()) return outcome;
    QueryAnswer& answer = outcome.answer;
    const Json::Value* value = member(*result, "pkgUrl");
    if (value != nullptr && value->isString() && !value->asString().empty()) answer.url = value->asString();
    value = member(*result, "md5");
    if (value != nullptr && value->isString() && isMd5Text(value->asString())) answer.md5 = value->asString();
    value = member(*result, "versionName");
    if (value != nullptr && value->isString()) answer.versionName = value->asString();
    value = member(*result, "versionCode");
    if (value != nullptr && value->isInt()) answer.versionCode = value->asInt();
    return outcome;
}

QueryOutcome queryVersion(const QueryInput& input) {
    Json::Value request(Json::objectValue);
    request["channelCode"] = "velunari";
    request["clientType"] = input.clientType;
    request["platform"] = input.platform;

    net::PostRequest post;
    post.url = input.url;
    post.body = Json::FastWriter().write(request);
    post.headers = {"Content-Type: application/json", "User-agent:Mozilla/5.0"};
    post.timeoutMs = input.timeoutMs;
    post.trace = input.trace;
    post.caBundle = input.caBundle;
    post.running = input.running;
    post.limit = input.answerLimit;
    post.proxy = input.proxy;
    const net::PostResult result = net::postRequest(post);
    QueryOutcome outcome;
    // Cut short by release: nothing to tell.
    if (input.running != nullptr && !input.running->load()) return outcome;
    if (result.limitHit) {
        // Too long to be a version answer: a failed query, repeated or replaced as usual.
        outcome.end = QueryEnd::tooLarge;
        outcome.shown = shownPart(result.body, input.shownLimit);
        outcome.errmsg = "answer too large: " + outcome.shown;
    } else {
        outcome = judgeQueryAnswer(static_cast<int>(result.code), result.body, result.proxyRefusal, input.shownLimit);
    }
    outcome.retryAfterSeconds = result.retryAfterSeconds;
    return outcome;
}

downloaderObject::QueryStep downloaderObject::requestUrl() {
    if (!m_running.load()) return QueryStep::stop;
    QueryInput input;
    input.url = "https://" + m_settings.versionHost + "/cloud/app/version/latest";
    input.clientType = m_identity.m_clientType;
    input.platform = m_identity.m_platform;
    input.caBundle = m_settings.caBundle;
    input.timeoutMs = m_settings.queryTimeoutMs;
    input.answerLimit = m_settings.versionAnswerLimit;
    input.shownLimit = m_settings.answerTextLimit;
    input.running = &m_running;
    input.trace = &m_trace;
    input.proxy = m_proxy.proxyFor(input.url, &m_running);
    const QueryOutcome outcome = queryVersion(input);
    m_retryAfterSeconds = outcome.retryAfterSeconds;
    if (outcome.end == QueryEnd::stopped) return QueryStep::stop;
    m_journal.queryEnded(input.url, outcome);
    return settleQuery(outcome);
}

downloaderObject::QueryStep downloaderObject::httpCallBack(const std::string& type, int code,
                                                           const std::string& response,
                                                           const std::string& transportError) {
    const QueryOutcome outcome = judgeQueryAnswer(code, response, transportError, m_settings.answerTextLimit);
    m_journal.queryJudged(outcome);
    if (type != "requestUrl") return QueryStep::giveUp;
    return settleQuery(outcome);
}

downloaderObject::QueryStep downloaderObject::settleQuery(const QueryOutcome& outcome) {
    Package& package = m_package;
    if (outcome.end == QueryEnd::answered) {
        const QueryAnswer& answer = outcome.answer;
        if (!answer.url.empty()) package.m_downloadUrl = answer.url;
        if (!answer.md5.empty()) package.m_md5 = answer.md5;
        if (answer.versionName) package.m_versionName = *answer.versionName;
        if (answer.versionCode) package.m_versionCode = *answer.versionCode;
    }

    if (!package.m_downloadUrl.empty() && !package.m_md5.empty()) {
        m_journal.packageKnown(package.m_md5, package.m_downloadUrl, package.m_versionName);
    } else if (m_requestRetryTimes < m_settings.queryRetries) {
        // The wait comes before the repeat's event: released during it, nothing more is reported.
        if (!waitBeforeRetry(m_requestRetryTimes + 1)) return QueryStep::stop;
        ++m_requestRetryTimes;
        m_journal.queryRepeats(m_requestRetryTimes);
        return QueryStep::repeat;
    } else {
        m_journal.queryGivenUp(package.m_md5, package.m_downloadUrl, package.m_versionName);
        for (const FallbackPackage& row : kFallbackPackages) {
            if (m_identity.m_platform != row.platform) continue;
            package.m_downloadUrl =
                "https://" + m_settings.packageHost + "/release/velunari/v1.1.7/" + row.platform + "/" + row.fileName;
            package.m_md5 = row.md5;
            break;
        }
    }

    // Without a download directory nothing is written: the path would start at "/".
    if (!package.m_downloadUrl.empty() && !package.m_md5.empty() && !m_identity.m_filePath.empty()) {
        m_identity.m_fileNameOld = wide(package.m_md5) + L".downloadtmp";
        m_journal.packageSettled(package.m_md5, package.m_downloadUrl, package.m_versionName);
        return QueryStep::download;
    }
    // A package but nowhere to put it: the transfer fails before it begins.
    if (!package.m_downloadUrl.empty() && !package.m_md5.empty()) m_journal.noDownloadFolder();
    // After release the screen is going away: nothing more reaches it.
    if (m_running.load() && m_callbacks.m_finishCallBack)
        m_callbacks.m_finishCallBack(false, wide(package.m_downloadUrl));
    return QueryStep::giveUp;
}
