// The POST helper: HTTPS POSTs under the program's HTTPS policy, each on a new handle or on one kept
// (Poster), returning the transport result, the status and the answer. Used by the version query and the reports.
#pragma once

#include "net/curl.h"

#include <json/json.h>

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace net {

struct PostRequest {
    std::string url;
    std::string body;
    std::vector<std::string> headers;  // sent in this order
    long timeoutMs = 30000;            // the whole request, connection included
    const TraceFn* trace = nullptr;    // libcurl's verbose trace, secrets hidden, goes here; null: none
    std::string caBundle;              // see applyHttpsPolicy
    // While set, the request goes on; once it is cleared the request is aborted
    // (CURLE_ABORTED_BY_CALLBACK): by postRequest within a second, by Poster within
    // kPosterCheckMs. Null: never aborted.
    const std::atomic<bool>* running = nullptr;
    size_t limit = 0;  // most bytes of the answer kept; 0: no limit
    // CURLOPT_PROXY ("" none; see net::DesktopProxy); nullopt leaves it to libcurl's variables.
    std::optional<std::string> proxy;
};

struct PostResult {
    CURLcode code = CURLE_FAILED_INIT;  // CURLE_FAILED_INIT also when no handle could be made
    long status = 0;                    // HTTP status, 0 when none arrived
    std::string body;                   // the answer, NUL bytes included, at most limit bytes
    std::string proxyRefusal;           // see net::proxyRefusal
    bool limitHit = false;              // the answer was longer: reading stopped (code CURLE_WRITE_ERROR)
    int64_t retryAfterSeconds = 0;      // the answer's Retry-After (libcurl's reading); 0 when none
};

// Blocking; any thread. The caller owns nothing afterwards.
PostResult postRequest(const PostRequest& request);

// How often a Poster's post looks at its request's running flag.
constexpr long kPosterCheckMs = 50;

// Posts one after the other on one libcurl handle, so that they share a connection
// while the peer keeps it open. Each post sends what postRequest would send. A post
// runs on a multi handle of its own, so that a cleared running flag ends it within
// kPosterCheckMs rather than at libcurl's next progress call (up to a second later).
// One thread at a time; the handles go with the object.
class Poster {
public:
    PostResult post(const PostRequest& request);

private:
    struct MultiCleanup {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };
    std::unique_ptr<CURLM, MultiCleanup> m_multi;  // made by the first post; holds the kept connection
    CurlHandle m_handle;                           // made by the first post; out of m_multi between posts
};

}  // namespace net

// Parses text into root without throwing; false on any parse error.
bool safeParse(const std::string& text, Json::Value& root);
