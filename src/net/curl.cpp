// The HTTPS policy shared by every libcurl handle.
#include "net/curl.h"

#include "platform/text.h"

#include <algorithm>
#include <exception>
#include <string_view>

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

namespace {

// Gives the password in url[from, at) as "***": the part after the first ':', where at is
// the '@' that ends the user part. Nothing when there is no password.
void hidePassword(std::string& url, size_t from, size_t at) {
    const size_t colon = url.find(':', from);
    if (colon == std::string::npos || colon >= at) return;
    url.replace(colon + 1, at - colon - 1, "***");
}

// libcurl's line for a proxy variable: "Uses proxy env variable <name> == '<value>'".
constexpr std::string_view kVariableLine = "Uses proxy env variable ";
constexpr std::string_view kVariableValue = " == '";

// A TLS record traced as text, which libcurl does only for a trace function:
// "<version> (IN|OUT), <record>, <message> (<number>):".
bool isTlsRecordLine(const std::string& text) {
    const size_t space = text.find(' ');
    if (space == std::string::npos || space == 0) return false;
    const std::string_view after = std::string_view(text).substr(space);
    if (after.substr(0, 7) != " (IN), " && after.substr(0, 8) != " (OUT), ") return false;
    if (text.size() < 4 || text.compare(text.size() - 3, 3, "):\n") != 0) return false;
    const size_t open = text.rfind('(');
    if (open == std::string::npos || open + 1 >= text.size() - 3) return false;
    for (size_t i = open + 1; i < text.size() - 3; ++i) {
        const char c = text[i];
        if ((c < '0' || c > '9') && !(c == '-' && i == open + 1)) return false;
    }
    return true;
}

}  // namespace

std::string hideUrlPasswords(const std::string& text) {
    std::string shown = text;
    if (platform::startsWithNoCase(shown, kVariableLine)) {
        const size_t value = shown.find(kVariableValue);
        if (value != std::string::npos) {
            const size_t start = value + kVariableValue.size();
            // libcurl cuts a long line: then the value runs to its end.
            const size_t quote = shown.rfind('\'');
            const bool whole = quote != std::string::npos && quote >= start;
            const size_t end = whole ? quote : shown.size() - (shown.back() == '\n' ? 1 : 0);
            const size_t scheme = shown.find("://", start);
            const size_t user = scheme != std::string::npos && scheme < end ? scheme + 3 : start;
            const size_t at = shown.rfind('@', end == 0 ? 0 : end - 1);
            if (at != std::string::npos && at >= user) {
                hidePassword(shown, user, at);
            } else if (!whole) {
                hidePassword(shown, user, end);
            }
            return shown;
        }
    }
    for (size_t scheme = shown.find("://"); scheme != std::string::npos; scheme = shown.find("://", scheme + 3)) {
        const size_t user = scheme + 3;
        const size_t end = std::min(shown.find_first_of(" \t\r\n'\"<>/?#", user), shown.size());
        const size_t at = shown.rfind('@', end == user ? user : end - 1);
        if (at != std::string::npos && at >= user && at < end) hidePassword(shown, user, at);
    }
    return shown;
}

std::string shownTrace(curl_infotype type, const std::string& data) {
    switch (type) {
        case CURLINFO_TEXT:
            if (isTlsRecordLine(data)) return "";
            return "* " + hideUrlPasswords(data);
        case CURLINFO_HEADER_IN:
            return "< " + data;
        case CURLINFO_HEADER_OUT:
            return "> " + hideCredentials(data);
        default:
            return "";
    }
}

int traceWithoutCredentials(CURL*, curl_infotype type, char* data, size_t size, void* userp) {
    const auto* take = static_cast<const TraceFn*>(userp);
    if (take == nullptr || !*take) return 0;
    try {
        const std::string shown = shownTrace(type, std::string(data, size));
        if (!shown.empty()) (*take)(shown);
    } catch (const std::exception&) {
        // Out of memory: no exception may cross libcurl; the line is not shown.
    }
    return 0;
}

}  // namespace net
