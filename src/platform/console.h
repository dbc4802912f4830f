// The console sink: every line the program writes to standard output or standard error, so that
// a console nobody reads never holds up the work. main owns one; the journal writes through it.
//
// Threads: write from any thread; release and the destructor on the owner's thread. The sink's own writer thread,
// started by the constructor and joined by release, is the only one that writes to the descriptors. It touches the
// queue and the drop counts under m_mutex only.
//
// The queue holds at most `capacity` bytes; a line that does not fit is dropped and counted, and
// "console: <N> lines dropped (nobody was reading)" follows on the same stream once the console
// takes lines again. The descriptors are never made non-blocking (the shell shares them): the
// writer waits for room with poll and then writes at most PIPE_BUF bytes at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

enum class ConsoleStream { out, err };

class ConsoleSink;
// Any thread: writes text to stream through sink, or straight to stdio (flushed) when sink is null.
// The journal's one way to the console.
void writeConsole(ConsoleSink* sink, ConsoleStream stream, const std::string& text);

class ConsoleSink {
public:
    static constexpr size_t kCapacity = 64 * 1024;

    // outFd and errFd stay open and owned by the caller; the writer starts at once.
    explicit ConsoleSink(size_t capacity = kCapacity, int outFd = 1, int errFd = 2);
    ~ConsoleSink();
    ConsoleSink(const ConsoleSink&) = delete;
    ConsoleSink& operator=(const ConsoleSink&) = delete;

    // Any thread: queues text for stream, or drops and counts it when it does not fit.
    void write(ConsoleStream stream, const std::string& text);
    // Any thread: waits at most limit until everything queued so far is written or dropped.
    void flush(std::chrono::milliseconds limit);
    // Owner's thread: gives the writer at most grace more to write what is
    // queued, then counts the rest as dropped and joins it. Later calls do nothing.
    void release(std::chrono::milliseconds grace = std::chrono::seconds(1));
    // After release: the lines that never reached the console, per stream.
    size_t dropped(ConsoleStream stream) const;

private:
    struct Piece {
        ConsoleStream stream;
        std::string text;
    };
    void run();
    // Writes text to fd, waiting for room until the deadline (if any); false when cut short.
    bool writeOut(int fd, const std::string& text);
    void noteDrops();  // under m_mutex: queues the drop notes of streams whose lines were dropped

    const size_t m_capacity;
    const int m_outFd;
    const int m_errFd;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_queue;                         // guarded by m_mutex
    size_t m_queuedBytes = 0;                          // guarded by m_mutex
    size_t m_pendingDrops[2] = {};                     // guarded by m_mutex: dropped since the last note
    size_t m_totalDrops[2] = {};                       // guarded by m_mutex
    bool m_stopping = false;                           // guarded by m_mutex: set by release
    std::chrono::steady_clock::time_point m_deadline;  // guarded by m_mutex: valid once m_stopping
    std::thread m_writer;  // owner's thread only: started by the constructor, joined by release
};

}  // namespace platform
