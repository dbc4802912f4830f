// The MD5 digest of a download taken while its bytes arrive, on a thread of its own,
// so that verification need not read the file again. Owned by one transfer attempt.
//
// Threads: start, feed, current and finish are called by the owner (the transfer's
// thread); the hashing thread is started by start and joined by finish or the
// destructor. It reads the file's earlier bytes and the queued blocks, nothing else.
// Every wait of the owner's, and the re-read, give up within 100 ms once the work flag
// handed to start is clear, so that a stop is never held up by a large file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace install {

struct StreamedDigest {
    bool ok = false;    // false: the earlier bytes could not be read, the work stopped, or the digest failed
    int64_t bytes = 0;  // how many bytes the digest covers
    std::string text;   // 32 lowercase hexadecimal digits when ok
};

// The digest of the first count bytes of the file at path, read in 64 KiB blocks; not
// ok when they cannot all be read or the work flag clears.
StreamedDigest digestOfPrefix(const std::wstring& path, int64_t count, const std::atomic<bool>& running);

class StreamHasher {
public:
    // At most this many bytes wait in the queue; feed waits while it is full.
    static constexpr size_t kQueueLimit = 4 * 1024 * 1024;

    StreamHasher() = default;
    ~StreamHasher();
    StreamHasher(const StreamHasher&) = delete;
    StreamHasher& operator=(const StreamHasher&) = delete;

    // Starts hashing: first the file's first `earlier` bytes from disk (a resumed
    // download), then every block fed. running is the work flag; it must outlive the
    // hasher. False when no thread could be made.
    bool start(const std::wstring& path, int64_t earlier, const std::atomic<bool>& running);
    // Hands over a block of the file's new bytes, in file order. False once the work
    // flag is clear: the transfer is to stop.
    bool feed(const char* data, size_t size);
    // The digest of everything so far, once the queue is hashed; hashing goes on.
    StreamedDigest current();
    // Waits for the queue to be hashed and returns the digest; the hasher is stopped.
    StreamedDigest finish();

private:
    void run(std::wstring path, int64_t earlier);
    void stop();
    bool stopping() const { return m_running != nullptr && !m_running->load(); }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_blocks;              // guarded by m_mutex
    size_t m_queued = 0;                           // guarded by m_mutex: bytes in m_blocks
    bool m_ending = false;                         // guarded by m_mutex: no more blocks come
    bool m_abandoned = false;                      // guarded by m_mutex: the digest is not wanted
    bool m_feederWaits = false;                    // guarded by m_mutex: feed waits for room in the queue
    bool m_currentWanted = false;                  // guarded by m_mutex: current waits for the digest so far
    bool m_currentReady = false;                   // guarded by m_mutex: m_current holds it
    StreamedDigest m_current;                      // guarded by m_mutex
    std::atomic<bool> m_wanted{true};              // cleared with m_abandoned; read while the earlier bytes are read
    const std::atomic<bool>* m_running = nullptr;  // the work flag; set by start before the thread runs
    StreamedDigest m_result;                       // hashing thread; read after the join
    std::thread m_thread;                          // owner only
};

}  // namespace install
