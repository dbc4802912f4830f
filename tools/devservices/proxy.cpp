// The CONNECT proxy: plain sockets, a thread per connection, every wait watching
// the stop event so that a stop ends the tunnels at once.
#include "proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace {

// Tested before each read, so a head can exceed this by at most one read buffer before the
// connection is dropped.
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kPiece = 64 * 1024;
constexpr int kHeadTimeoutMs = 10000;    // a client that never finishes its request head
constexpr int kConnectTimeoutMs = 5000;  // a target that never accepts
constexpr int kLingerMs = 1000;          // after a refusal: time for the client to read it and close

// Gives back the same words that parseProxyMode accepts, so a log line shows the mode as it was
// typed.
const char* modeName(ProxyMode mode) {
    switch (mode) {
        case ProxyMode::Ok:
            return "ok";
        case ProxyMode::AuthRequired:
            return "407";
        case ProxyMode::Forbidden:
            return "403";
    }
    return "?";
}

// Turns a fixed deadline into a poll time-out, so repeated waits share one budget: 3200 ms into a
// 10000 ms limit, about 6800 remain. The result stops at 0 because poll takes a negative time-out
// as "wait for ever".
int msLeft(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until fd has one of events; false on stop, time-out or poll failure.
bool waitFor(int fd, short events, int stopFd, int timeoutMs) {
    pollfd watch[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        int ready = ::poll(watch, 2, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        // A stop wins even when fd is ready at the same moment.
        if (ready <= 0 || watch[1].revents != 0) return false;
        // poll also reports errors and hang-ups that were not asked for, so true means only that
        // the next call on fd will not wait; that call tells data from failure.
        return true;
    }
}

// Sends all of data on a non-blocking socket; false once the peer is gone or on stop.
bool sendAll(int fd, const char* data, std::size_t size, int stopFd) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE could end the whole process.
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket buffer is full. There is no time limit here, so only room in the buffer,
            // a socket error or a stop ends the wait.
            if (!waitFor(fd, POLLOUT, stopFd, -1)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// "127.0.0.1:P" with 1 <= P <= 65535; the only targets a tunnel may reach.
bool loopbackTarget(const std::string& target, int& port) {
    const std::string host = "127.0.0.1:";
    if (target.compare(0, host.size(), host) != 0) return false;
    std::string digits = target.substr(host.size());
    // Five digits at most keep atoi far from overflow; 99999 still parses and is then refused by
    // the range check.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::atoi(digits.c_str());
    return port >= 1 && port <= 65535;
}

// A connected non-blocking socket to 127.0.0.1:port; empty on failure or stop.
Fd connectTo(int port, int stopFd) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return Fd();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    // A non-blocking connect normally reports EINPROGRESS and finishes later. POLLOUT then signals
    // the end of the attempt, successful or not, so SO_ERROR must be read to learn which.
    if (errno != EINPROGRESS || !waitFor(fd.get(), POLLOUT, stopFd, kConnectTimeoutMs)) return Fd();
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return Fd();
    return fd;
}

std::string statusHead(int status) {
    switch (status) {
        case 400:
            return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        case 403:
            return "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        case 405:
            return "HTTP/1.1 405 Method Not Allowed\r\nAllow: CONNECT\r\nContent-Length: 0\r\nConnection: "
                   "close\r\n\r\n";
        case 407:
            return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                   "realm=\"devservices\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        case 502:
            return "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    // The success head carries no Content-Length, since everything after its empty line belongs to
    // the tunnel.
    return "HTTP/1.1 200 Connection established\r\n\r\n";
}

}  // namespace

bool parseProxyMode(const std::string& text, ProxyMode& mode) {
    if (text == "ok")
        mode = ProxyMode::Ok;
    else if (text == "407")
        mode = ProxyMode::AuthRequired;
    else if (text == "403")
        mode = ProxyMode::Forbidden;
    else
        return false;
    return true;
}

void Fd::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

ConnectProxy::ConnectProxy(ProxyMode mode, JsonLinesLog& log) : m_mode(mode), m_log(log) {}

// Stopping again after an explicit stop() does no harm: the accept thread is no longer joinable
// and the list is empty. Without the join, destroying a running std::thread would terminate the
// program.
ConnectProxy::~ConnectProxy() { stop(); }

bool ConnectProxy::listen(int port, std::string& error) {
    // The event is created before any thread exists, so each wait in the accept loop and the
    // connections has it to watch.
    m_stop.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    m_listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!m_stop || !m_listener) {
        error = std::string("proxy: ") + std::strerror(errno);
        return false;
    }
    int yes = 1;
    ::setsockopt(m_listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener.get(), 64) != 0) {
        error = "the proxy cannot listen on 127.0.0.1:" + std::to_string(port);
        return false;
    }
    return true;
}

// Asks the socket itself, because with port 0 the system picks the number at bind. Returns 0 on
// failure.
int ConnectProxy::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

bool ConnectProxy::start(std::string& error) {
    try {
        m_accept = std::thread(&ConnectProxy::acceptLoop, this);
    } catch (const std::system_error& failure) {
        error = std::string("proxy: ") + failure.what();
        return false;
    }
    return true;
}

void ConnectProxy::stop() {
    if (m_stop) {
        // Nothing reads the event back, so a single write leaves it readable and wakes every
        // thread that polls it, now or later.
        std::uint64_t one = 1;
        while (::write(m_stop.get(), &one, sizeof one) < 0 && errno == EINTR) {}
    }
    // The accept thread is joined first, since it may still add to or erase from m_connections.
    // After that the list belongs to this thread and can be walked without a lock.
    if (m_accept.joinable()) m_accept.join();
    for (auto& connection : m_connections) connection->thread.join();
    m_connections.clear();
}

void ConnectProxy::acceptLoop() {
    for (;;) {
        if (!waitFor(m_listener.get(), POLLIN, m_stop.get(), -1)) return;
        // Tunnels that have ended give their threads back.
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            // done is set after serve has returned, so this join hardly waits. The sweep runs only
            // when a new client arrives; until then ended connections stay in the list, and stop()
            // joins those that are left.
            if ((*it)->done) {
                (*it)->thread.join();
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
        // The client may have gone between poll and accept. The non-blocking listener then returns
        // an error instead of holding the loop where it could not see a stop.
        Fd client(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client) continue;
        // Allocated on the heap so that its address stays the same when ownership moves into the
        // list; the thread keeps using self meanwhile, perhaps before push_back has run.
        auto connection = std::make_unique<Connection>();
        Connection* self = connection.get();
        // From here the bare descriptor has one owner at a time: the Fd made inside the thread, or
        // the catch block if the thread could not start.
        int fd = client.release();
        try {
            connection->thread = std::thread([this, self, fd] {
                serve(Fd(fd));
                self->done = true;
            });
        } catch (const std::system_error&) {
            ::close(fd);
            continue;
        }
        m_connections.push_back(std::move(connection));
    }
}

void ConnectProxy::serve(Fd client) {
    // The request head: "CONNECT host:port HTTP/1.1", header lines, an empty line.
    std::string head;
    // One deadline covers the whole head, so a client sending a byte now and then does not extend
    // it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeadTimeoutMs);
    std::size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        if (head.size() > kMaxHead || !waitFor(client.get(), POLLIN, m_stop.get(), msLeft(end))) return;
        char buffer[4096];
        ssize_t got = ::recv(client.get(), buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (got <= 0) return;
        head.append(buffer, static_cast<std::size_t>(got));
        // Searches all bytes gathered so far, so an empty line split across two reads is still
        // found.
        headEnd = head.find("\r\n\r\n");
    }
    const std::string pending = head.substr(headEnd + 4);  // bytes the client sent ahead of the answer
    const std::string line = head.substr(0, head.find("\r\n"));
    const auto firstSpace = line.find(' ');
    const auto secondSpace = firstSpace == std::string::npos ? std::string::npos : line.find(' ', firstSpace + 1);
    if (secondSpace == std::string::npos) {
        answer(client.get(), "", 400);
        return;
    }
    const std::string method = line.substr(0, firstSpace);
    const std::string target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    if (method != "CONNECT") {
        answer(client.get(), "", 405);
        return;
    }
    // Comes before the target check, so in this mode each CONNECT gets 407 whatever its target or
    // header lines.
    if (m_mode == ProxyMode::AuthRequired) {
        answer(client.get(), target, 407);
        return;
    }
    int port = 0;
    if (m_mode == ProxyMode::Forbidden || !loopbackTarget(target, port)) {
        answer(client.get(), target, 403);
        return;
    }
    Fd upstream = connectTo(port, m_stop.get());
    if (!upstream) {
        answer(client.get(), target, 502);
        return;
    }
    // Logged before the answer goes out, so that a client that has the answer finds the line.
    log(target, 200);
    const std::string established = statusHead(200);
    if (!sendAll(client.get(), established.data(), established.size(), m_stop.get())) return;
    // relay borrows both descriptors; the Fd objects here close them once it returns.
    relay(client.get(), upstream.get(), pending);
}

void ConnectProxy::log(const std::string& target, int status) {
    Json::Value line;
    line["target"] = target;
    // The mode is the proxy's setting, not the outcome: a refused target in Ok mode is logged as
    // "ok" with status 403.
    line["mode"] = modeName(m_mode);
    line["status"] = status;
    m_log.write(line);
}

void ConnectProxy::answer(int client, const std::string& target, int status) {
    // 400 and 405 answer requests that are no CONNECT, so they leave no line in the log.
    if (status != 400 && status != 405) log(target, status);
    const std::string text = statusHead(status);
    if (!sendAll(client, text.data(), text.size(), m_stop.get())) return;
    // Closed only once the client has read the answer and left (or after a while),
    // so that the answer is not lost to a reset.
    ::shutdown(client, SHUT_WR);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMs);
    char buffer[1024];
    // What the client still sends is read and thrown away, as closing a socket with unread bytes
    // can reset the connection. The loop ends when the client closes, on an error, on a stop, or
    // after kLingerMs in total.
    while (waitFor(client, POLLIN, m_stop.get(), msLeft(end))) {
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
    }
}

void ConnectProxy::relay(int client, int target, const std::string& pending) {
    // Bytes that came along with the request head go first, before anything newly read, so the
    // target sees them in the order sent.
    if (!pending.empty() && !sendAll(target, pending.data(), pending.size(), m_stop.get())) return;
    std::vector<char> buffer(kPiece);
    pollfd watch[3] = {{client, POLLIN, 0}, {target, POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
    for (;;) {
        // No time-out: an idle tunnel stays open until a side closes or fails, or the proxy stops.
        int ready = ::poll(watch, 3, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || watch[2].revents != 0) return;
        for (int side = 0; side < 2; ++side) {
            // Any event counts, not just POLLIN, so that a hang-up or error also reaches recv and
            // ends the tunnel there.
            if (watch[side].revents == 0) continue;
            ssize_t got = ::recv(watch[side].fd, buffer.data(), buffer.size(), 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (got <= 0) return;  // either side closed: the tunnel ends
            // Entry 1 - side is the opposite socket. Nothing more is read until this piece is
            // sent, so a slow receiver holds back the sender and at most kPiece bytes wait here.
            if (!sendAll(watch[1 - side].fd, buffer.data(), static_cast<std::size_t>(got), m_stop.get())) return;
        }
    }
}
