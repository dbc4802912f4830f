// The instance lock: a listening socket on 127.0.0.1:23164.
#include "app/single_instance.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SINGLE_INSTANCE {

bool isAnotherInstanceRunning() { return isInstanceRunningOnMac(); }

bool isInstanceRunningOnMac() {
    // Created once and never closed: the port stays held until the process ends.
    // SO_REUSEPORT is deliberately not set; on Linux it would let a second copy bind.
    static int fd = [] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return -1;
        int one = 1;
        if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
            close(s);
            return -1;
        }
        return s;
    }();
    if (fd == -1) return false;

    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(23164);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return true;
    if (listen(fd, 1) != 0) {
        std::fprintf(stderr, "Listen failed: %s\n", std::strerror(errno));
        std::fflush(stderr);
    }
    return false;
}

void releaseInstanceLock() {
    // The port stays held until the process ends, so no second copy starts while
    // this one still delivers its last events.
}

}  // namespace SINGLE_INSTANCE
