// The latest-version query: the request, the answer that is understood, the
// repeats and the built-in package per platform when no answer is usable.
#include "downloader/downloader_object.h"

#include "launcher_config.h"
#include "report/request.h"

#include <cctype>
#include <string>
#include <system_error>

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

// The digest names the partial file, so only 32 hex digits may pass (never a "/").
bool isMd5Text(const std::string& text) {
    if (text.size() != 32) return false;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

void downloaderObject::requestUrl() {
    if (!m_running.load()) return;
    Json::Value request(Json::objectValue);
    request["channelCode"] = "velunari";
    request["clientType"] = m_clientType;
    request["platform"] = m_platform;
    const std::string body = Json::FastWriter().write(request);
    const std::string url = std::string("https://") + config::kVersionHost + "/cloud/app/version/latest";

    {
        std::lock_guard<std::mutex> guard(m_threadMutex);
        // release clears the flag before it takes this handle: once it is clear, no new worker.
        if (!m_running.load()) return;
        try {
            std::thread query(perform_request, url, body, std::string("requestUrl"));
            // On a repeat the previous handle is the calling thread, which ends after this.
            if (m_requestThread.joinable()) m_requestThread.detach();
            m_requestThread = std::move(query);
            return;
        } catch (const std::system_error&) {
            // No thread to be had: give up below, outside the lock.
        }
    }
    if (m_finishCallBack) m_finishCallBack(false, string_to_wstring(m_downloadUrl));
}

void downloaderObject::requestUrlCallBack(bool ok, const Json::Value& answer) {
    if (ok && answer.isObject()) {
        const Json::Value* result = member(answer, "result");
        if (result != nullptr && result->isObject()) {
            const Json::Value* value = member(*result, "pkgUrl");
            if (value != nullptr && value->isString() && !value->asString().empty()) m_downloadUrl = value->asString();
            value = member(*result, "md5");
            if (value != nullptr && value->isString() && isMd5Text(value->asString())) m_md5 = value->asString();
            value = member(*result, "versionName");
            if (value != nullptr && value->isString()) m_versionName = value->asString();
            value = member(*result, "versionCode");
            if (value != nullptr && value->isInt()) m_versionCode = value->asInt();
        }
    }

    Json::Value package(Json::objectValue);
    package["md5"] = m_md5;
    package["url"] = m_downloadUrl;
    package["version"] = m_versionName;

    if (!m_downloadUrl.empty() && !m_md5.empty()) {
        reportFn(11202, package);
    } else if (m_requestRetryTimes <= 2) {
        ++m_requestRetryTimes;
        Json::Value retry(Json::objectValue);
        retry["retryTime"] = std::to_string(m_requestRetryTimes);
        // Reported before the next query starts, so it precedes that query's events.
        reportFn(11226, retry);
        requestUrl();
        return;
    } else {
        reportFn(11203, package);
        for (const FallbackPackage& row : kFallbackPackages) {
            if (m_platform != row.platform) continue;
            m_downloadUrl = std::string("https://") + config::kPackageHost + "/release/velunari/v1.1.7/" +
                            row.platform + "/" + row.fileName;
            m_md5 = row.md5;
            break;
        }
        package["md5"] = m_md5;
        package["url"] = m_downloadUrl;
    }

    // Without a download directory nothing is written: the path would start at "/".
    if (!m_downloadUrl.empty() && !m_md5.empty() && !m_filePath.empty()) {
        m_fileNameOld = string_to_wstring(m_md5) + L".downloadtmp";
        reportFn(11204, package);
        startDownLoad();
        return;
    }
    // After release the screen is going away: nothing more reaches it.
    if (m_running.load() && m_finishCallBack) m_finishCallBack(false, string_to_wstring(m_downloadUrl));
}
