// One running copy at a time: a TCP socket bound to 127.0.0.1:23164 and listening,
// held until release or the lock's end. Owned by main; released through the downloader.
#pragma once

#include <functional>
#include <mutex>

class Journal;

namespace SINGLE_INSTANCE {

// Any thread may call every operation; they are serialised by the lock's own mutex.
class InstanceLock {
public:
    // journal tells a failed listen; it outlives the lock.
    explicit InstanceLock(Journal& journal) : m_journal(journal) {}
    // Closes the socket when it is still held.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when another copy (or any program) holds the port, and when the bound port
    // cannot be listened on (the journal's "Listen failed: " and the reason): either
    // way this copy must end. The first call takes the lock; later ones find it held.
    bool isAnotherInstanceRunning();
    bool isInstanceRunningOnMac();
    // Closes the socket, so that a new start works while this process still delivers
    // its last events. Handed to the downloader's release, which calls it after the work
    // stopped. A later isAnotherInstanceRunning takes the lock anew.
    void releaseInstanceLock();
    // For tests: called between bind and listen (nothing by default).
    void setBetweenBindAndListen(std::function<void()> hook);

private:
    Journal& m_journal;
    std::mutex m_mutex;
    int m_fd = -1;                                 // guarded by m_mutex: the listening socket, -1 when none
    std::function<void()> m_betweenBindAndListen;  // guarded by m_mutex
};

}  // namespace SINGLE_INSTANCE
