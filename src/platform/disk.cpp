// Free space through statvfs.
#include "platform/disk.h"

#include <sys/statvfs.h>

#include <cstdint>

namespace platform {

int64_t freeBytes(const std::string& folder) {
    struct statvfs info;
    if (statvfs(folder.c_str(), &info) != 0) return -1;
    const unsigned long long bytes = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
    // A product above INT64_MAX would turn negative in the cast and could look like the -1 for
    // unknown, so it is capped.
    return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

}  // namespace platform
