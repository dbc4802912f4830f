// Where the program's own files are: the folder of the running executable.
// Used by the screen to find the pictures installed beside the program.
#pragma once

#include <string>

namespace platform {
// Any thread: the absolute folder of the running executable (from /proc/self/exe),
// without a trailing slash; "" when it cannot be read.
std::string executableDirectory();
}  // namespace platform
