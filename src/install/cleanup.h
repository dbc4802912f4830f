// Removing the partial files of earlier packages once a package is in place.
// Used by the downloader after the move into place.
#pragma once

#include <string>

namespace install {
// Removes, silently, every regular file of folder named <32 hex digits>.downloadtmp
// or <32 hex digits>.downloadtmp.whole (a side file left by a stopped run).
void removePartialFiles(const std::string& folder);
}  // namespace install
