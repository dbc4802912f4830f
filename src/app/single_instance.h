// One running copy at a time: a TCP socket bound to 127.0.0.1:23164 and listening,
// held until release or the end of the process. Used by main and the start-up.
#pragma once

#include <functional>

namespace SINGLE_INSTANCE {
// True when another copy (or any program) holds the port, and when the bound port
// cannot be listened on ("Listen failed: " and the reason on standard error): either
// way this copy must end. The first call takes the lock; later ones find it held.
bool isAnotherInstanceRunning();
bool isInstanceRunningOnMac();
// Closes the socket, so that a new start works while this process still delivers
// its last events. Handed to the downloader's release, which calls it after the work
// stopped. A later isAnotherInstanceRunning takes the lock anew.
void releaseInstanceLock();
// For tests: called between bind and listen (nothing by default).
void setBetweenBindAndListen(std::function<void()> hook);
}  // namespace SINGLE_INSTANCE
