// A plain-TCP HTTP proxy on 127.0.0.1 that answers CONNECT only: it opens tunnels to
// 127.0.0.1 targets, or refuses every tunnel with 407 or 403. main.cpp runs it.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "json_log.h"

enum class ProxyMode { Ok, AuthRequired, Forbidden };

// "ok" | "407" | "403"
bool parseProxyMode(const std::string& text, ProxyMode& mode);

// A file descriptor closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

class ConnectProxy {
public:
    // The log must outlive the proxy.
    ConnectProxy(ProxyMode mode, JsonLinesLog& log);
    ~ConnectProxy();  // stops it
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // Binds 127.0.0.1:port (0: a free port) and listens; false with a message in error.
    bool listen(int port, std::string& error);
    // The port listened on, after listen.
    int port() const;
    // Starts the accept loop; after listen, main thread.
    bool start(std::string& error);
    // Ends every tunnel and the accept loop and joins their threads; main thread.
    void stop();

private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};  // set by the connection's thread as its last step
    };

    void acceptLoop();
    void serve(Fd client);
    void relay(int client, int target, const std::string& pending);
    // A refusal (or 400, 405 to what is no CONNECT), then the connection is closed.
    void answer(int client, const std::string& target, int status);
    // One line of the log per CONNECT.
    void log(const std::string& target, int status);

    const ProxyMode m_mode;
    JsonLinesLog& m_log;
    Fd m_listener;
    Fd m_stop;             // an eventfd, readable once stop() was called; every poll watches it
    std::thread m_accept;  // runs acceptLoop; joined by stop()
    // Touched by the accept loop while it runs, then by stop() once it has been joined.
    std::list<std::unique_ptr<Connection>> m_connections;
};
