// Keeps the plain bytes that cpp-httplib reads on each TLS connection, so that
// the order of request headers can be recovered. SSL_read and SSL_free defined
// here take the place of libssl's for the whole program (cpp-httplib's shared
// library calls them through the dynamic linker) and call libssl's own.
#include "raw_requests.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace {

// Bytes read per connection; only the newest request matters, so the oldest
// bytes are cut once a connection has read this much.
constexpr std::size_t kKeepBytes = 256 * 1024;

std::mutex g_mutex;                                   // guards g_reads; any server thread
std::unordered_map<const SSL*, std::string> g_reads;  // written by SSL_read/SSL_free below

template <typename Fn>
Fn libsslFunction(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "devservices: libssl has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(symbol);
}

void keep(const SSL* ssl, const void* data, int length) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string& bytes = g_reads[ssl];
    bytes.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
    if (bytes.size() > kKeepBytes) bytes.erase(0, bytes.size() - kKeepBytes);
}

std::string trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

extern "C" int SSL_read(SSL* ssl, void* buffer, int length) {
    using Fn = int (*)(SSL*, void*, int);
    static const Fn real = libsslFunction<Fn>("SSL_read");
    int got = real(ssl, buffer, length);
    if (got > 0) keep(ssl, buffer, got);
    return got;
}

extern "C" void SSL_free(SSL* ssl) {
    using Fn = void (*)(SSL*);
    static const Fn real = libsslFunction<Fn>("SSL_free");
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_reads.erase(ssl);
    }
    real(ssl);
}

std::optional<HeaderList> receivedHeaders(const SSL* ssl, const std::string& method, const std::string& target,
                                          std::size_t bodyBytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = g_reads.find(ssl);
    if (found == g_reads.end()) return std::nullopt;
    std::string& bytes = found->second;
    const std::string requestLine = method + " " + target + " HTTP/";
    std::size_t start = std::string::npos;
    for (std::size_t at = bytes.rfind(requestLine); at != std::string::npos;
         at = at == 0 ? std::string::npos : bytes.rfind(requestLine, at - 1)) {
        if (at == 0 || (at >= 2 && bytes.compare(at - 2, 2, "\r\n") == 0)) {
            start = at;
            break;
        }
    }
    if (start == std::string::npos) return std::nullopt;
    std::size_t lineEnd = bytes.find("\r\n", start);
    std::size_t headEnd = bytes.find("\r\n\r\n", start);
    if (lineEnd == std::string::npos || headEnd == std::string::npos) return std::nullopt;

    HeaderList headers;
    for (std::size_t at = lineEnd + 2; at < headEnd + 2;) {
        std::size_t end = bytes.find("\r\n", at);
        std::string line = bytes.substr(at, end - at);
        at = end + 2;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    }
    // This request is done with, its body too; the next one follows.
    const std::size_t end = headEnd + 4;
    bytes.erase(0, bodyBytes == std::string::npos || bodyBytes > bytes.size() - end ? bytes.size() : end + bodyBytes);
    return headers;
}

HeaderList requestHeaders(const httplib::Request& request) {
    // A chunked body differs from its bytes on the wire; a body of Content-Length does not.
    const std::size_t bodyBytes = request.has_header("Transfer-Encoding") ? std::string::npos : request.body.size();
    if (auto received = receivedHeaders(request.ssl, request.method, request.target, bodyBytes)) return *received;
    std::fprintf(stderr, "devservices: no raw headers for %s %s; logging them sorted by name\n", request.method.c_str(),
                 request.target.c_str());
    return HeaderList(request.headers.begin(), request.headers.end());
}

Json::Value headerArray(const HeaderList& headers) {
    Json::Value list(Json::arrayValue);
    for (const auto& [name, value] : headers) {
        Json::Value pair(Json::arrayValue);
        pair.append(name);
        pair.append(value);
        list.append(pair);
    }
    return list;
}
