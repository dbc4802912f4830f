// The instance lock: a listening socket on 127.0.0.1:23164.
#include "app/single_instance.h"

#include "downloader/journal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace SINGLE_INSTANCE {

namespace {

// Owns a socket until it is handed over.
struct SocketOwner {
    int fd;
    ~SocketOwner() {
        if (fd != -1) close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

}  // namespace

InstanceLock::~InstanceLock() { releaseInstanceLock(); }

bool InstanceLock::isAnotherInstanceRunning() { return isInstanceRunningOnMac(); }

bool InstanceLock::isInstanceRunningOnMac() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fd != -1) return false;
    // Close-on-exec: no command we start may keep the port after we are gone.
    SocketOwner socketFd{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socketFd.fd < 0) return false;
    // SO_REUSEPORT is deliberately not set; on Linux it would let a second copy bind.
    int one = 1;
    if (setsockopt(socketFd.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return false;

    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(23164);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(socketFd.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return true;
    if (m_betweenBindAndListen) m_betweenBindAndListen();
    // With SO_REUSEADDR several copies may bind while none listens yet; only one listen
    // succeeds, and every other copy ends here.
    if (listen(socketFd.fd, 1) != 0) {
        m_journal.instanceLockFailed(std::strerror(errno));
        return true;
    }
    m_fd = socketFd.release();
    return false;
}

void InstanceLock::releaseInstanceLock() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fd == -1) return;
    close(m_fd);
    m_fd = -1;
}

void InstanceLock::setBetweenBindAndListen(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_betweenBindAndListen = std::move(hook);
}

}  // namespace SINGLE_INSTANCE
