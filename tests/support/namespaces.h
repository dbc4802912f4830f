// A network and mount namespace of the test process's own, so that end-to-end tests can
// run in parallel: each has its own loopback (the build's fixed ports, the instance port)
// and private folders (the installed-client folder, the X servers' sockets). Everything
// the test starts afterwards inherits them. Used by the end-to-end fixture.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// A folder that gets an empty tmpfs of the given mode inside the namespace.
struct PrivateFolder {
    std::string path;
    mode_t mode;
};

// Enters new network and mount namespaces (and, for a user without the rights, a user
// namespace that maps them to root inside, as `unshare -r` does), makes every mount
// private, brings the loopback up and mounts an empty tmpfs over each of privateFolders
// (created first when missing). Must be called while the process has one thread.
// "" on success, else what failed and why.
std::string enterPrivateNamespaces(const std::vector<PrivateFolder>& privateFolders);

}  // namespace testsupport
