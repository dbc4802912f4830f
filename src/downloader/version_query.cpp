// The latest-version query: the request, the answer that is understood, the
// repeats and the built-in package per platform when no answer is usable.
#include "downloader/downloader_object.h"

#include "launcher_config.h"
#include "net/post.h"
#include "platform/console.h"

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

downloaderObject::QueryStep downloaderObject::requestUrl() {
    if (!m_running.load()) return QueryStep::stop;
    Json::Value request(Json::objectValue);
    request["channelCode"] = "velunari";
    request["clientType"] = m_identity.m_clientType;
    request["platform"] = m_identity.m_platform;

    net::PostRequest post;
    post.url = "https://" + m_settings.versionHost + "/cloud/app/version/latest";
    post.body = Json::FastWriter().write(request);
    post.headers = {"Content-Type: application/json", "User-agent:Mozilla/5.0"};
    post.timeoutMs = m_settings.queryTimeoutMs;
    post.verbose = true;
    post.caBundle = m_settings.caBundle;
    post.running = &m_running;
    post.limit = m_settings.versionAnswerLimit;
    post.proxy = m_proxy.proxyFor(post.url, &m_running);
    const net::PostResult result = net::postRequest(post);
    m_retryAfterSeconds = result.retryAfterSeconds;
    // Aborted by release: a query cut short reports nothing.
    if (!m_running.load()) return QueryStep::stop;
    const std::string shown = shownPart(result.body, m_settings.answerTextLimit);
    if (result.code != CURLE_OK && !result.limitHit) {
        platform::consoleErr("url" + post.url + ": curl_easy_perform() failed: code:" +
                             std::to_string(static_cast<int>(result.code)) + curl_easy_strerror(result.code) + "\n");
    } else {
        // As one line, so that no other thread's line lands inside it; an answer may hold NUL bytes.
        platform::consoleOut("perform_request--request:" + shown + "\n");
    }
    if (result.limitHit) {
        // Too long to be a version answer: a failed query, repeated or replaced as usual.
        Json::Value event(Json::objectValue);
        event["action"] = "requestVersion";
        event["errcode"] = "0";
        event["errmsg"] = "answer too large: " + shown;
        reportFn(11203, event);
        return requestUrlCallBack(false, Json::Value());
    }
    return httpCallBack("requestUrl", static_cast<int>(result.code), result.body, result.proxyRefusal);
}

downloaderObject::QueryStep downloaderObject::httpCallBack(const std::string& type, int code,
                                                           const std::string& response,
                                                           const std::string& transportError) {
    Json::Value root;
    std::string errmsg = transportError;
    bool ok = false;
    if (code == 0) {
        ok = safeParse(response, root);
        if (!ok) errmsg = "jsonerr:" + shownPart(response, m_settings.answerTextLimit);
        if (!codeIsZero(root)) {
            errmsg = shownPart(response, m_settings.answerTextLimit);
            ok = false;
        }
    }
    if (!ok) {
        Json::Value event(Json::objectValue);
        event["action"] = "requestVersion";
        event["errcode"] = std::to_string(code);
        event["errmsg"] = errmsg;
        reportFn(11203, event);
    }
    if (type != "requestUrl") return QueryStep::giveUp;
    return requestUrlCallBack(ok, root);
}

downloaderObject::QueryStep downloaderObject::requestUrlCallBack(bool ok, const Json::Value& answer) {
    Package& package = m_package;
    if (ok && answer.isObject()) {
        const Json::Value* result = member(answer, "result");
        if (result != nullptr && result->isObject()) {
            const Json::Value* value = member(*result, "pkgUrl");
            if (value != nullptr && value->isString() && !value->asString().empty()) {
                package.m_downloadUrl = value->asString();
            }
            value = member(*result, "md5");
            if (value != nullptr && value->isString() && isMd5Text(value->asString()))
                package.m_md5 = value->asString();
            value = member(*result, "versionName");
            if (value != nullptr && value->isString()) package.m_versionName = value->asString();
            value = member(*result, "versionCode");
            if (value != nullptr && value->isInt()) package.m_versionCode = value->asInt();
        }
    }

    Json::Value event(Json::objectValue);
    event["md5"] = package.m_md5;
    event["url"] = package.m_downloadUrl;
    event["version"] = package.m_versionName;

    if (!package.m_downloadUrl.empty() && !package.m_md5.empty()) {
        reportFn(11202, event);
    } else if (m_requestRetryTimes < m_settings.queryRetries) {
        // The wait comes before the repeat's event: released during it, nothing more is reported.
        if (!waitBeforeRetry(m_requestRetryTimes + 1)) return QueryStep::stop;
        ++m_requestRetryTimes;
        Json::Value retry(Json::objectValue);
        retry["retryTime"] = std::to_string(m_requestRetryTimes);
        reportFn(11226, retry);
        return QueryStep::repeat;
    } else {
        reportFn(11203, event);
        for (const FallbackPackage& row : kFallbackPackages) {
            if (m_identity.m_platform != row.platform) continue;
            package.m_downloadUrl =
                "https://" + m_settings.packageHost + "/release/velunari/v1.1.7/" + row.platform + "/" + row.fileName;
            package.m_md5 = row.md5;
            break;
        }
        event["md5"] = package.m_md5;
        event["url"] = package.m_downloadUrl;
    }

    // Without a download directory nothing is written: the path would start at "/".
    if (!package.m_downloadUrl.empty() && !package.m_md5.empty() && !m_identity.m_filePath.empty()) {
        m_identity.m_fileNameOld = string_to_wstring(package.m_md5) + L".downloadtmp";
        reportFn(11204, event);
        return QueryStep::download;
    }
    if (!package.m_downloadUrl.empty() && !package.m_md5.empty()) {
        // A package but nowhere to put it: the transfer fails before it begins.
        Json::Value failure(Json::objectValue);
        failure["percent"] = "0";
        failure["errmsg"] = "no download folder";
        reportFn(11225, failure);
    }
    // After release the screen is going away: nothing more reaches it.
    if (m_running.load() && m_callbacks.m_finishCallBack) {
        m_callbacks.m_finishCallBack(false, string_to_wstring(package.m_downloadUrl));
    }
    return QueryStep::giveUp;
}
