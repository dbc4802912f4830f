// Owners of libcurl's global state, easy handles and header lists, and the one HTTPS
// policy every handle of the program takes. Used by the POST helper, the transfer and the reports.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace net {

// https only (also after a redirect), no signals, peer and host-name verification on.
// caBundle names the only CA file trusted; "" keeps libcurl's own CA file and path,
// which on this system are the system's store. proxy is CURLOPT_PROXY ("" none; see
// net::DesktopProxy); nullopt leaves it to libcurl's proxy variables. Any thread, on a
// handle it owns.
void applyHttpsPolicy(CURL* handle, const std::string& caBundle, const std::optional<std::string>& proxy);

// After curl_easy_perform: a proxy that refused the tunnel, named ("proxy authentication
// required (407)", "proxy refused the connection (<code>)"); "" when no proxy refused.
std::string proxyRefusal(CURL* handle);
// What a failed request says: the proxy's refusal, else libcurl's text for result.
std::string failureText(CURL* handle, CURLcode result);

// Takes each piece of a verbose handle's trace, as shownTrace gives it (never "").
using TraceFn = std::function<void(const std::string& shown)>;

// libcurl's verbose trace in libcurl's own form, handed to the TraceFn that userp points at
// (CURLOPT_DEBUGDATA; null: nothing), as libcurl prints it without a trace function ("* " before its text, "> " and "<
// " before the headers sent and received, no data), except that no proxy credential is shown: a Proxy-Authorization
// value is "(not shown)" and the password of a proxy URL "***", whether the proxy came
// from a variable, the desktop or a PAC script. For CURLOPT_DEBUGFUNCTION of every verbose
// handle; the TLS handshake lines that libcurl adds once a trace function is set are left out.
int traceWithoutCredentials(CURL* handle, curl_infotype type, char* data, size_t size, void* userp);
// What traceWithoutCredentials hands on for one call: "" for nothing.
std::string shownTrace(curl_infotype type, const std::string& data);
// headers (lines ending in CRLF) with each Proxy-Authorization value given as "(not shown)".
std::string hideCredentials(const std::string& headers);
// text with the password of each URL in it ("scheme://user:password@host") given as "***",
// and so for libcurl's line naming a proxy variable's value, which may have no scheme.
std::string hideUrlPasswords(const std::string& text);

// libcurl's global state for the owner's lifetime (curl_global_init / cleanup are
// reference counted, so owners may nest). Construct before any handle is made.
class CurlGlobal {
public:
    CurlGlobal() { curl_global_init(CURL_GLOBAL_ALL); }
    ~CurlGlobal() { curl_global_cleanup(); }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;
using CurlHeaders = std::unique_ptr<curl_slist, SlistCleanup>;

}  // namespace net
