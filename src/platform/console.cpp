// The console sink's queue and writer thread, and the one write the journal goes through.
#include "platform/console.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace platform {

namespace {

// A write after poll said there is room stays this small, so that it never waits for a reader.
constexpr size_t kWriteChunk = 1024;
// How often a writer waiting for room looks whether release has begun.
constexpr int kPollSliceMs = 100;

size_t index(ConsoleStream stream) { return stream == ConsoleStream::out ? 0 : 1; }

size_t lineCount(const std::string& text) {
    return std::max<size_t>(1, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
}

std::string dropNote(size_t lines) {
    return "console: " + std::to_string(lines) + " lines dropped (nobody was reading)\n";
}

}  // namespace

void writeConsole(ConsoleSink* sink, ConsoleStream stream, const std::string& text) {
    if (text.empty()) return;
    if (sink != nullptr) {
        sink->write(stream, text);
        return;
    }
    std::FILE* file = stream == ConsoleStream::out ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

ConsoleSink::ConsoleSink(size_t capacity, int outFd, int errFd) : m_capacity(capacity), m_outFd(outFd), m_errFd(errFd) {
    m_writer = std::thread(&ConsoleSink::run, this);
}

ConsoleSink::~ConsoleSink() { release(); }

void ConsoleSink::write(ConsoleStream stream, const std::string& text) {
    if (text.empty()) return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        size_t& pending = m_pendingDrops[index(stream)];
        // Lines dropped before this one are told first: a line is kept only with room for
        // that note in front of it.
        std::string note = pending > 0 ? dropNote(pending) : std::string();
        if (m_stopping || m_queuedBytes + note.size() + text.size() > m_capacity) {
            pending += lineCount(text);
            m_totalDrops[index(stream)] += lineCount(text);
            return;
        }
        if (!note.empty()) {
            m_queuedBytes += note.size();
            m_queue.push_back(Piece{stream, std::move(note)});
            pending = 0;
        }
        m_queue.push_back(Piece{stream, text});
        m_queuedBytes += text.size();
    }
    m_changed.notify_all();
}

void ConsoleSink::flush(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, limit, [this] { return m_queue.empty(); });
}

void ConsoleSink::release(std::chrono::milliseconds grace) {
    if (!m_writer.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
        m_deadline = std::chrono::steady_clock::now() + grace;
    }
    m_changed.notify_all();
    m_writer.join();
}

size_t ConsoleSink::dropped(ConsoleStream stream) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_totalDrops[index(stream)];
}

void ConsoleSink::noteDrops() {
    for (ConsoleStream stream : {ConsoleStream::out, ConsoleStream::err}) {
        size_t& pending = m_pendingDrops[index(stream)];
        if (pending == 0) continue;
        std::string note = dropNote(pending);
        if (m_queuedBytes + note.size() > m_capacity) continue;
        m_queuedBytes += note.size();
        m_queue.push_back(Piece{stream, std::move(note)});
        pending = 0;
    }
}

bool ConsoleSink::writeOut(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        int waitMs = kPollSliceMs;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_stopping) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    m_deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) return false;
                waitMs = static_cast<int>(std::min<long long>(left.count(), kPollSliceMs));
            }
        }
        pollfd ready{fd, POLLOUT, 0};
        const int polled = poll(&ready, 1, waitMs);
        if (polled < 0 && errno == EINTR) continue;
        // A descriptor that is closed, or a pipe whose reader has gone: nothing can be written.
        if (polled < 0 || (ready.revents & (POLLERR | POLLNVAL)) != 0) return false;
        if (polled == 0) continue;
        const size_t chunk = std::min(kWriteChunk, text.size() - done);
        const ssize_t written = ::write(fd, text.data() + done, chunk);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

void ConsoleSink::run() {
    for (;;) {
        Piece piece;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
            if (m_queue.empty()) return;
            piece = m_queue.front();
        }
        const bool written = writeOut(piece.stream == ConsoleStream::out ? m_outFd : m_errFd, piece.text);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_queue.pop_front();
        m_queuedBytes -= piece.text.size();
        if (!written) {
            // Release's grace is over, or the console is gone: the rest never reaches it.
            m_totalDrops[index(piece.stream)] += lineCount(piece.text);
            for (const Piece& left : m_queue) m_totalDrops[index(left.stream)] += lineCount(left.text);
            m_queue.clear();
            m_queuedBytes = 0;
            m_changed.notify_all();  // for flush
            if (m_stopping) return;
            continue;
        }
        noteDrops();
        m_changed.notify_all();  // for flush
    }
}

}  // namespace platform
