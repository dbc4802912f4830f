// The HTTPS policy shared by every libcurl handle.
#include "net/curl.h"

namespace net {

void applyHttpsPolicy(CURL* handle, const std::string& caBundle) {
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Worker threads: no signals for DNS time-outs.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.empty()) {
        // The configured CA is the only one trusted: no system store beside it.
        curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle.c_str());
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
}

std::string proxyRefusal(CURL* handle) {
    long connectCode = 0;
    if (curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectCode) != CURLE_OK || connectCode < 300) return "";
    if (connectCode == 407) return "proxy authentication required (407)";
    return "proxy refused the connection (" + std::to_string(connectCode) + ")";
}

std::string failureText(CURL* handle, CURLcode result) {
    const std::string refusal = proxyRefusal(handle);
    return refusal.empty() ? curl_easy_strerror(result) : refusal;
}

}  // namespace net
