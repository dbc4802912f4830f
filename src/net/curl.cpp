// The HTTPS policy shared by every libcurl handle.
#include "net/curl.h"

#include "platform/text.h"

#include <cstdio>

namespace net {

void applyHttpsPolicy(CURL* handle, const std::string& caBundle, const std::optional<std::string>& proxy) {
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
    if (proxy) curl_easy_setopt(handle, CURLOPT_PROXY, proxy->c_str());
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

std::string hideCredentials(const std::string& headers) {
    std::string shown;
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find('\n', start);
        end = end == std::string::npos ? headers.size() : end + 1;
        const std::string line = headers.substr(start, end - start);
        if (platform::startsWithNoCase(line, "proxy-authorization:")) {
            const size_t lineEnd = line.find_first_of("\r\n");
            shown += "Proxy-Authorization: (not shown)" + (lineEnd == std::string::npos ? "" : line.substr(lineEnd));
        } else {
            shown += line;
        }
        start = end;
    }
    return shown;
}

int traceWithoutCredentials(CURL*, curl_infotype type, char* data, size_t size, void*) {
    const char* prefix = type == CURLINFO_TEXT         ? "* "
                         : type == CURLINFO_HEADER_IN  ? "< "
                         : type == CURLINFO_HEADER_OUT ? "> "
                                                       : nullptr;
    if (prefix == nullptr) return 0;
    std::string text(data, size);
    if (type == CURLINFO_HEADER_OUT) text = hideCredentials(text);
    std::fwrite(prefix, 1, 2, stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 0;
}

}  // namespace net
