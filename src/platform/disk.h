// Free space of a folder's file system. Used by the transfer before each attempt.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
// Bytes an unprivileged user may still write there (f_bavail × f_frsize); -1 when unknown.
int64_t freeBytes(const std::string& folder);
}  // namespace platform
