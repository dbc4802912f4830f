// Request headers in the order the client sent them (cpp-httplib sorts them), from
// the bytes each TLS connection reads. Used by the version and report services.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <json/json.h>

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Headers of the newest request "METHOD TARGET HTTP/x" read on this connection,
// in received order, values without surrounding blanks; nothing when that
// request is not among the bytes read (it should always be). bodyBytes: the length
// of its body as sent, which is then dropped with it, so that the next request on a
// kept connection starts the bytes; npos when unknown (chunked): all bytes read go.
std::optional<HeaderList> receivedHeaders(const SSL* ssl, const std::string& method, const std::string& target,
                                          std::size_t bodyBytes);

// The request's headers in received order; should that fail, cpp-httplib's
// (sorted by name) with a line on standard error.
HeaderList requestHeaders(const httplib::Request& request);

// [[name, value], ...]
Json::Value headerArray(const HeaderList& headers);
