/*
 * Holds loopback port 23164 for a test: a TCP socket is bound, put into listening if asked, and
 * closed again when either call fails.
 */
#include "support/instance_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

int takeInstancePort(bool listening) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(23164);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without listening the second half is skipped, so the socket only occupies the port.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || (listening && listen(fd, 1) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace testsupport
