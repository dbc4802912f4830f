// unshare, the user-namespace id maps, private mounts, the loopback and the tmpfs folders.
#include "support/namespaces.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace testsupport {

namespace {

// Closes a descriptor at the end of its scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// What failed, with errno's text.
std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Threads of this process (entries of /proc/self/task), or -1 when it cannot be read.
int threadCount() {
    std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir("/proc/self/task"), closedir);
    if (!tasks) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks.get())) count += entry->d_name[0] != '.' ? 1 : 0;
    return count;
}

bool writeProcFile(const std::string& path, const std::string& text) {
    const Descriptor file(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    return file.get() >= 0 && write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// mkdir -p; the last folder gets mode (whatever the umask), the ones above it 0755.
bool makeFolders(const std::string& path, mode_t mode) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (mkdir(path.c_str(), mode) == 0) return chmod(path.c_str(), mode) == 0;
    return errno == EEXIST;
}

bool loopbackUp() {
    const Descriptor probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (probe.get() < 0) return false;
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    if (ioctl(probe.get(), SIOCGIFFLAGS, &request) != 0) return false;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    return ioctl(probe.get(), SIOCSIFFLAGS, &request) == 0;
}

}  // namespace

std::string enterPrivateNamespaces(const std::vector<PrivateFolder>& privateFolders) {
    // unshare refuses a user or mount namespace to a process that shares its state with threads.
    const int threads = threadCount();
    if (threads != 1) {
        return "the test process runs " + std::to_string(threads) +
               " threads; namespaces can only be entered while it runs one";
    }
    // Made before the namespaces, as the user the folders above them belong to.
    for (const PrivateFolder& folder : privateFolders) {
        if (!makeFolders(folder.path, folder.mode)) return failed("mkdir -p " + folder.path);
    }

    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const int flags = CLONE_NEWNET | CLONE_NEWNS;
    // Root may still lack the rights (a container); a user namespace gives them inside.
    bool ownUserNamespace = uid != 0;
    if (unshare(flags | (ownUserNamespace ? CLONE_NEWUSER : 0)) != 0) {
        if (ownUserNamespace || errno != EPERM) return failed("unshare");
        ownUserNamespace = true;
        if (unshare(flags | CLONE_NEWUSER) != 0) return failed("unshare (with a user namespace)");
    }
    if (ownUserNamespace) {
        // The user is root inside, as `unshare -r` maps them.
        if (!writeProcFile("/proc/self/setgroups", "deny")) return failed("write /proc/self/setgroups");
        if (!writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n"))
            return failed("write /proc/self/uid_map");
        if (!writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return failed("write /proc/self/gid_map");
    }
    // Otherwise the mounts below would show in the namespace the test came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("make / private");
    if (!loopbackUp()) return failed("bring lo up");
    for (const PrivateFolder& folder : privateFolders) {
        char options[32];
        std::snprintf(options, sizeof options, "mode=%o", static_cast<unsigned>(folder.mode));
        if (mount("tmpfs", folder.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
            return failed("mount a tmpfs on " + folder.path);
    }
    return "";
}

}  // namespace testsupport
