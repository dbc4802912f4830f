// The download's digest on a thread of its own: earlier bytes from disk, then the
// blocks the transfer hands over.
#include "install/stream_digest.h"

#include "install/digest.h"
#include "platform/wide_files.h"

#include <chrono>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace install {

namespace {

constexpr std::chrono::milliseconds kFlagCheck(100);

// Hashes the first `count` bytes of the file; false when they cannot all be read or
// the digest is no longer wanted.
bool hashEarlierBytes(Digest& digest, const std::wstring& path, int64_t count, const std::atomic<bool>& wanted,
                      const std::atomic<bool>& running) {
    if (count == 0) return true;
    FileHandle file(platform::openRegularFile(path, "rb"));
    if (!file) return false;
    std::vector<char> buffer(64 * 1024);
    while (count > 0 && wanted.load() && running.load()) {
        const size_t want = count < static_cast<int64_t>(buffer.size()) ? static_cast<size_t>(count) : buffer.size();
        const size_t got = std::fread(buffer.data(), 1, want, file.get());
        if (got == 0) return false;
        if (!digest.update(buffer.data(), got)) return false;
        count -= static_cast<int64_t>(got);
    }
    return count == 0;
}

// The digest of what digest has taken so far, leaving it as it is.
StreamedDigest digestSoFar(const Digest& digest, int64_t bytes) {
    StreamedDigest result;
    std::optional<std::string> text = digest.soFar();
    if (!text) return result;
    result.text = std::move(*text);
    result.bytes = bytes;
    result.ok = true;
    return result;
}

}  // namespace

StreamedDigest digestOfPrefix(const std::wstring& path, int64_t count, const std::atomic<bool>& running) {
    Digest digest(DigestAlgorithm::md5);
    const std::atomic<bool> wanted{true};
    if (!digest.usable() || !hashEarlierBytes(digest, path, count, wanted, running)) return StreamedDigest();
    return digestSoFar(digest, count);
}

StreamHasher::~StreamHasher() { stop(); }

bool StreamHasher::start(const std::wstring& path, int64_t earlier, const std::atomic<bool>& running) {
    stop();
    m_blocks.clear();
    m_queued = 0;
    m_ending = false;
    m_abandoned = false;
    m_feederWaits = false;
    m_currentWanted = false;
    m_currentReady = false;
    m_wanted = true;
    m_running = &running;
    m_result = StreamedDigest();
    try {
        m_thread = std::thread(&StreamHasher::run, this, path, earlier);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool StreamHasher::feed(const char* data, size_t size) {
    if (stopping()) return false;
    if (!m_thread.joinable() || size == 0) return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!(m_abandoned || m_queued == 0 || m_queued + size <= kQueueLimit)) {
        if (stopping()) return false;
        m_feederWaits = true;
        m_changed.wait_for(lock, kFlagCheck);
    }
    m_feederWaits = false;
    if (m_abandoned) return true;
    // The hashing thread sleeps only on an empty queue: only then is a wake-up needed.
    const bool wake = m_blocks.empty();
    m_blocks.emplace_back(data, size);
    m_queued += size;
    lock.unlock();
    if (wake) m_changed.notify_all();
    return true;
}

StreamedDigest StreamHasher::current() {
    if (!m_thread.joinable()) return StreamedDigest();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_currentWanted = true;
    m_currentReady = false;
    m_changed.notify_all();
    while (!m_currentReady) {
        if (stopping()) {
            m_currentWanted = false;
            return StreamedDigest();
        }
        m_changed.wait_for(lock, kFlagCheck);
    }
    return m_current;
}

StreamedDigest StreamHasher::finish() {
    if (!m_thread.joinable()) return StreamedDigest();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
    return m_result;
}

void StreamHasher::stop() {
    if (!m_thread.joinable()) return;
    m_wanted = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_ending = true;
        m_abandoned = true;
        m_blocks.clear();
        m_queued = 0;
    }
    m_changed.notify_all();
    m_thread.join();
}

void StreamHasher::run(std::wstring path, int64_t earlier) {
    Digest digest(DigestAlgorithm::md5);
    // A failed read still drains the queue, so that feed never waits for nothing.
    bool ok = digest.usable() && hashEarlierBytes(digest, path, earlier, m_wanted, *m_running);
    int64_t bytes = earlier;
    for (;;) {
        std::string block;
        bool wake = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_blocks.empty() || m_ending || m_currentWanted; });
            if (m_abandoned) return;
            if (m_blocks.empty() && m_currentWanted) {
                m_current = ok ? digestSoFar(digest, bytes) : StreamedDigest();
                m_currentWanted = false;
                m_currentReady = true;
                lock.unlock();
                m_changed.notify_all();
                continue;
            }
            if (m_blocks.empty()) break;
            block = std::move(m_blocks.front());
            m_blocks.pop_front();
            m_queued -= block.size();
            wake = m_feederWaits;
        }
        if (wake) m_changed.notify_all();
        if (ok) ok = digest.update(block.data(), block.size());
        bytes += static_cast<int64_t>(block.size());
    }
    if (ok) m_result = digestSoFar(digest, bytes);
}

}  // namespace install
