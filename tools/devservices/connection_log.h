// The TLS connections of each service: one log line per connection accepted, so that
// tests can count them, and the open ones shut at a stop. Used by main.cpp for every service.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <httplib.h>

#include "json_log.h"

// Threads: attach and closeAll on the main thread; the rest runs in the server's
// handler threads, through OpenSSL's callbacks on the server's context.
class ConnectionWatch {
public:
    // service names the service in the log's lines; the log must outlive the watch.
    ConnectionWatch(std::string service, JsonLinesLog& log) : m_service(std::move(service)), m_log(log) {}
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // Watches every connection that server accepts from now on. The watch must outlive
    // the server's connections.
    void attach(httplib::SSLServer& server);
    // Shuts every open connection down, after the server's stop: a handler thread that
    // waits for the next request on a kept connection ends at once, instead of after the
    // keep-alive time.
    void closeAll();

private:
    static void onInfo(const SSL* ssl, int where, int value);
    static void onFree(void* parent, void* pointer, CRYPTO_EX_DATA* data, int index, long argl, void* argp);
    void opened(const SSL* ssl);
    void closed(const SSL* ssl);

    const std::string m_service;
    JsonLinesLog& m_log;
    std::mutex m_mutex;
    long m_accepted = 0;               // guarded by m_mutex
    std::map<const SSL*, int> m_open;  // guarded by m_mutex: each open connection's socket
};
