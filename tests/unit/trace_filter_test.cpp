// The verbose trace's filter: what libcurl's calls of the trace function print, with every
// proxy password hidden and the TLS handshake lines (traced only for a trace function) left out.
#include "net/curl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TraceFilter, AProxyUrlsPasswordIsHiddenWhereverItIsNamed) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        // libcurl's line for a proxy variable, with a scheme, without one, percent-encoded.
        {"Uses proxy env variable https_proxy == 'http://walker:pw-7Qx3@127.0.0.1:3128'\n",
         "Uses proxy env variable https_proxy == 'http://walker:***@127.0.0.1:3128'\n"},
        {"Uses proxy env variable HTTPS_PROXY == 'walker:pw-7Qx3@p.example:3128'\n",
         "Uses proxy env variable HTTPS_PROXY == 'walker:***@p.example:3128'\n"},
        {"Uses proxy env variable all_proxy == 'socks5h://w:p%40ss@s.example'\n",
         "Uses proxy env variable all_proxy == 'socks5h://w:***@s.example'\n"},
        // A value libcurl cannot parse is printed as it is: the password up to the last '@'.
        {"Uses proxy env variable https_proxy == 'http://w:a@b/c d\'e@p.example:1/'\n",
         "Uses proxy env variable https_proxy == 'http://w:***@p.example:1/'\n"},
        // Cut short by libcurl's line limit before the host: all after the user is hidden.
        {"Uses proxy env variable https_proxy == 'http://w:secret-that-goes-on\n",
         "Uses proxy env variable https_proxy == 'http://w:***\n"},
        // Nothing to hide: a user alone, no credentials, no URL.
        {"Uses proxy env variable https_proxy == 'http://walker@127.0.0.1:3128'\n",
         "Uses proxy env variable https_proxy == 'http://walker@127.0.0.1:3128'\n"},
        {"Uses proxy env variable https_proxy == '127.0.0.1:3128'\n",
         "Uses proxy env variable https_proxy == '127.0.0.1:3128'\n"},
        {"Connected to 127.0.0.1 (127.0.0.1) port 3128 (#0)\n", "Connected to 127.0.0.1 (127.0.0.1) port 3128 (#0)\n"},
        {"Proxy auth using Basic with user 'walker'\n", "Proxy auth using Basic with user 'walker'\n"},
        // A URL with credentials in any other line.
        {"Issue another request to this URL: 'https://u:pw@h.example/x?y@z'\n",
         "Issue another request to this URL: 'https://u:***@h.example/x?y@z'\n"},
        {"via http://a:1@p.example:1 and socks5h://b:2@s.example:2 done\n",
         "via http://a:***@p.example:1 and socks5h://b:***@s.example:2 done\n"},
        {"https://h.example/path@x:y\n", "https://h.example/path@x:y\n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(net::hideUrlPasswords(c.text), c.shown) << c.text;
}

TEST(TraceFilter, PrintsLibcurlsOwnFormWithoutTheHandshakeOrASecret) {
    const struct {
        curl_infotype type;
        std::string data;
        std::string printed;
    } cases[] = {
        {CURLINFO_TEXT, "Connected to h\n", "* Connected to h\n"},
        {CURLINFO_TEXT, "Uses proxy env variable https_proxy == 'http://u:pw@h:1'\n",
         "* Uses proxy env variable https_proxy == 'http://u:***@h:1'\n"},
        {CURLINFO_HEADER_IN, "HTTP/1.1 200 OK\r\n", "< HTTP/1.1 200 OK\r\n"},
        {CURLINFO_HEADER_OUT, "CONNECT h:1 HTTP/1.1\r\nProxy-Authorization: Basic dTpwdw==\r\n\r\n",
         "> CONNECT h:1 HTTP/1.1\r\nProxy-Authorization: (not shown)\r\n\r\n"},
        // The handshake as libcurl traces it for a trace function only.
        {CURLINFO_TEXT, "TLSv1.3 (OUT), TLS handshake, Client hello (1):\n", ""},
        {CURLINFO_TEXT, "TLSv1.3 (IN), TLS handshake, Newsession Ticket (4):\n", ""},
        {CURLINFO_TEXT, "TLSv1.2 (IN), TLS header, Certificate Status (22):\n", ""},
        {CURLINFO_TEXT, "TLSv1.3 (OUT), TLS alert, close notify (256):\n", ""},
        {CURLINFO_TEXT, "(304) (IN), TLS handshake, Server hello (2):\n", ""},
        // Text that only looks a little like it stays.
        {CURLINFO_TEXT, "SSL connection using TLSv1.3 / TLS_AES_256_GCM_SHA384\n",
         "* SSL connection using TLSv1.3 / TLS_AES_256_GCM_SHA384\n"},
        {CURLINFO_TEXT, "ALPN (OUT), offering http/1.1 (1):x\n", "* ALPN (OUT), offering http/1.1 (1):x\n"},
        {CURLINFO_DATA_IN, "body", ""},
        {CURLINFO_DATA_OUT, "{}", ""},
        {CURLINFO_SSL_DATA_IN, "\x16\x03", ""},
        {CURLINFO_SSL_DATA_OUT, "\x16\x03", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(net::shownTrace(c.type, c.data), c.printed) << c.data;
}

TEST(TraceFilter, OnlyProxyAuthorizationValuesAreHidden) {
    const struct {
        std::string sent;
        std::string shown;
    } cases[] = {
        {"CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\nProxy-Authorization: Basic eDp5\r\nUser-Agent: a\r\n\r\n",
         "CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\nProxy-Authorization: (not shown)\r\nUser-Agent: a\r\n\r\n"},
        {"proxy-authorization: Basic eDp5\r\n", "Proxy-Authorization: (not shown)\r\n"},
        {"PROXY-AUTHORIZATION:Basic eDp5", "Proxy-Authorization: (not shown)"},
        {"POST /x HTTP/1.1\r\nX-Proxy-Authorization: kept\r\nAuthorization-Info: kept\r\n\r\n",
         "POST /x HTTP/1.1\r\nX-Proxy-Authorization: kept\r\nAuthorization-Info: kept\r\n\r\n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(net::hideCredentials(c.sent), c.shown) << c.sent;
}

}  // namespace
