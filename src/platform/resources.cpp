// The executable's folder, read from the /proc/self/exe link.
#include "platform/resources.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::string executableDirectory() {
    // The link's length is not known in advance: grow the buffer until it fits.
    for (size_t size = 256; size <= 65536; size *= 2) {
        std::vector<char> buffer(size);
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return "";
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(n));
            size_t slash = path.rfind('/');
            if (slash == std::string::npos) return "";
            return slash == 0 ? std::string("/") : path.substr(0, slash);
        }
    }
    return "";
}

}  // namespace platform
