// One HTTPS POST, and the answer-handling helpers of its callers.
#include "net/post.h"

#include "net/curl.h"

#include <exception>

namespace net {

namespace {

// Appends size * count bytes to the std::string at userp.
size_t WriteCallback(void* data, size_t size, size_t count, void* userp) {
    const size_t bytes = size * count;
    try {
        static_cast<std::string*>(userp)->append(static_cast<const char*>(data), bytes);
    } catch (const std::exception&) {
        return 0;  // out of memory: no exception may cross libcurl; 0 ends the transfer
    }
    return bytes;
}

int abortWhenCleared(void* running, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(running)->load() ? 0 : 1;
}

// Where the answer goes: kept up to the limit, then the transfer ends.
struct AnswerSink {
    std::string* body;
    size_t limit;
    bool* limitHit;
};

size_t writeLimited(void* data, size_t size, size_t count, void* userp) {
    auto& sink = *static_cast<AnswerSink*>(userp);
    const size_t bytes = size * count;
    if (sink.limit == 0 || sink.body->size() + bytes <= sink.limit) return WriteCallback(data, size, count, sink.body);
    // Past the limit: the part that fits is kept, and 0 stops reading.
    const size_t room = sink.limit - sink.body->size();
    if (room > 0) WriteCallback(data, 1, room, sink.body);
    *sink.limitHit = true;
    return 0;
}

// Runs the transfer set up on curl on multi, looking at running every kPosterCheckMs.
CURLcode performOn(CURLM* multi, CURL* curl, const std::atomic<bool>* running) {
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode code = CURLE_FAILED_INIT;
    for (;;) {
        int active = 0;
        if (curl_multi_perform(multi, &active) != CURLM_OK) break;
        int left = 0;
        if (CURLMsg* message = curl_multi_info_read(multi, &left); message != nullptr && message->msg == CURLMSG_DONE) {
            code = message->data.result;
            break;
        }
        if (running != nullptr && !running->load()) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, running != nullptr ? kPosterCheckMs : 1000, nullptr) != CURLM_OK) break;
    }
    curl_multi_remove_handle(multi, curl);
    return code;
}

// One POST on curl, a new handle or one reset after earlier posts; null: no handle.
// multi: run on it (see Poster); null: curl_easy_perform.
PostResult perform(CURL* curl, const PostRequest& request, CURLM* multi = nullptr) {
    PostResult result;
    if (curl == nullptr) return result;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    AnswerSink sink{&result.body, request.limit, &result.limitHit};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeLimited);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    if (request.trace != nullptr) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        // libcurl's own trace would show a proxy's credentials, wherever the proxy came from.
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, traceWithoutCredentials);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, request.trace);
    }
    applyHttpsPolicy(curl, request.caBundle, request.proxy);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1);
    curl_slist* raw = nullptr;
    for (const std::string& header : request.headers) {
        curl_slist* longer = curl_slist_append(raw, header.c_str());
        if (longer == nullptr) break;
        raw = longer;
    }
    CurlHeaders headers(raw);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeoutMs);
    if (request.running != nullptr) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenCleared);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.running));
    }

    result.code = multi != nullptr ? performOn(multi, curl, request.running) : curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_off_t retryAfter = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK) result.retryAfterSeconds = retryAfter;
    if (result.code != CURLE_OK) result.proxyRefusal = proxyRefusal(curl);
    return result;
}

}  // namespace

PostResult postRequest(const PostRequest& request) {
    CurlHandle handle(curl_easy_init());
    return perform(handle.get(), request);
}

PostResult Poster::post(const PostRequest& request) {
    // A reset clears the options and keeps the open connection, so nothing of an
    // earlier post's settings carries over.
    if (m_handle)
        curl_easy_reset(m_handle.get());
    else
        m_handle.reset(curl_easy_init());
    if (!m_multi) m_multi.reset(curl_multi_init());
    if (!m_multi) return PostResult();
    return perform(m_handle.get(), request, m_multi.get());
}

}  // namespace net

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
