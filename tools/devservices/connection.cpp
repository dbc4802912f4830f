// Stop flag and connection handling shared by the local services' fault modes.
#include "connection.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<bool> g_stop{false};  // written by the main thread on a signal; read by handlers

int requestSocket(const httplib::Request& request) { return request.ssl ? SSL_get_fd(request.ssl) : -1; }
}  // namespace

void requestStop() { g_stop = true; }

bool stopRequested() { return g_stop; }

bool clientGone(const httplib::Request& request) {
    int fd = requestSocket(request);
    if (fd < 0) return false;
    pollfd watch{fd, POLLRDHUP, 0};
    return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool holdRequest(const httplib::Request& request, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        if (stopRequested() || clientGone(request)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool waitUntilDelivered(const httplib::Request& request, double seconds) {
    int fd = requestSocket(request);
    if (fd < 0) return true;
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        // Looked at before the queue: a client that took every byte and then closed leaves
        // an empty queue, and its close must not be read as leaving early.
        const bool gone = clientGone(request);
        int queued = 0;
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) return true;
        if (stopRequested() || gone || Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void closeWithoutAnswer(const httplib::Request& request) {
    int fd = requestSocket(request);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}
