// The JSON request helper and the version answer's envelope check.
#include "report/request.h"

#include "downloader/downloader_object.h"
#include "report/tls.h"

#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// Any nonzero result sends the caller down the failure path.
constexpr int kNoHandle = CURLE_FAILED_INIT;

// The envelope test: an object whose "code" is the integer 0.
bool codeIsZero(const Json::Value& root) {
    if (!root.isObject()) return false;
    const Json::Value* code = root.find("code", "code" + 4);
    return code != nullptr && code->isInt() && code->asInt() == 0;
}

// Posts body to url; the transport result, the answer in response.
int post(const std::string& url, const std::string& body, std::string& response) {
    CurlHandle handle(curl_easy_init());
    if (!handle) return kNoHandle;
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    applyTlsSettings(curl);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1);
    curl_slist* raw = curl_slist_append(nullptr, "Content-Type: application/json");
    if (raw != nullptr) raw = curl_slist_append(raw, "User-agent:Mozilla/5.0");
    CurlHeaders headers(raw);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Worker thread: no signals for DNS time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        std::fprintf(stderr, "url%s: curl_easy_perform() failed: code:%d%s\n", url.c_str(), static_cast<int>(result),
                     curl_easy_strerror(result));
        std::fflush(stderr);
    } else {
        // Written whole: an answer may hold NUL bytes.
        std::fputs("perform_request--request:", stdout);
        std::fwrite(response.data(), 1, response.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    return static_cast<int>(result);
}

}  // namespace

size_t WriteCallback(void* data, size_t size, size_t count, void* userp) {
    const size_t bytes = size * count;
    try {
        static_cast<std::string*>(userp)->append(static_cast<const char*>(data), bytes);
    } catch (const std::exception&) {
        return 0;  // out of memory: no exception may cross libcurl; 0 ends the transfer
    }
    return bytes;
}

bool safeParse(const std::string& text, Json::Value& root) {
    try {
        Json::Reader reader;
        return reader.parse(text, root, true);
    } catch (const Json::LogicError&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

void perform_request(const std::string& url, const std::string& body, const std::string& type) {
    std::string response;
    const int result = post(url, body, response);
    downloaderObject::httpCallBack(type, result, response);
}

void downloaderObject::httpCallBack(const std::string& type, int code, const std::string& response) {
    Json::Value root;
    std::string errmsg;
    bool ok = false;
    if (code == 0) {
        ok = safeParse(response, root);
        if (!ok) errmsg = "jsonerr:" + response;
        if (!codeIsZero(root)) {
            errmsg = response;
            ok = false;
        }
    }
    if (!ok) {
        Json::Value event(Json::objectValue);
        event["action"] = "requestVersion";
        event["errcode"] = std::to_string(code);
        event["errmsg"] = errmsg;
        instance().reportFn(11203, event);
    }
    if (type == "requestUrl") instance().requestUrlCallBack(ok, root);
}
