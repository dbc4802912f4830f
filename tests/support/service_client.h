// A plain libcurl client of the local services that trusts only the build's CA, and
// readers of what they answer and log. Used by the devservices tests of each service.
#pragma once

#include <curl/curl.h>
#include <json/json.h>

#include <string>
#include <vector>

class DevServices;

namespace testsupport {

// The port of a "host:port" (or "http://host:port") text.
std::string port(const std::string& hostAndPort);

// The URLs of services started by services, on the ports they took.
std::string versionUrl(const DevServices& services);
std::string reportUrl(const DevServices& services);
std::string packageBase(const DevServices& services);

struct Request {
    std::string method = "GET";        // GET, HEAD or POST
    std::string range;                 // Range header value, "" for none
    std::vector<std::string> headers;  // extra header lines, in order
    std::string body;                  // POST body
    long timeoutMs = 20000;
    std::string proxy;  // "http://host:port": through that proxy whatever the environment says; "" none
};

struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    long connectStatus = 0;  // the proxy's answer to CONNECT, 0 without a proxy
    std::string headers;     // raw header block (a proxy's CONNECT answer first)
    std::string body;
    curl_off_t contentLength = -1;  // the length libcurl learnt from the headers, -1 when none
};

// One request over HTTPS with peer and host verification against the build's ca.pem.
Reply fetch(const std::string& url, const Request& request = {});

// Value of a response header (first of that name, case-insensitive), or "-" when absent.
std::string header(const Reply& reply, const std::string& name);

// A logged header list ([[name, value], ...]) as "name:value" lines.
std::string headerList(const Json::Value& pairs);

// devservices started with args until it exits: its status and what it printed.
struct CommandRun {
    int status = -1;
    std::string out, err;
};
CommandRun runDevservices(const std::vector<std::string>& args);

}  // namespace testsupport
