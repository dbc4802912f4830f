// One running copy at a time: a TCP socket bound to 127.0.0.1:23164, held until
// the process ends. Used by main and the start-up.
#pragma once

namespace SINGLE_INSTANCE {
// True when another copy (or any program) holds the port. First call binds it.
bool isAnotherInstanceRunning();
bool isInstanceRunningOnMac();
// Handed to the downloader's release. No effect: the lock is held until the process ends.
void releaseInstanceLock();
}  // namespace SINGLE_INSTANCE
