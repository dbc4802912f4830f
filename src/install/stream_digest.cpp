// The download's digest on a thread of its own: earlier bytes from disk, then the
// blocks the transfer hands over.
#include "install/stream_digest.h"

#include "install/digest.h"
#include "platform/wide_files.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace install {

namespace {

constexpr std::chrono::milliseconds kFlagCheck(100);

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

DigestContext newMd5() {
    DigestContext context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) context.reset();
    return context;
}

// Hashes the first `count` bytes of the file; false when they cannot all be read or
// the digest is no longer wanted.
bool hashEarlierBytes(EVP_MD_CTX* context, const std::wstring& path, int64_t count, const std::atomic<bool>& wanted,
                      const std::atomic<bool>& running) {
    if (count == 0) return true;
    FileHandle file(platform::openRegularFile(path, "rb"));
    if (!file) return false;
    std::vector<char> buffer(64 * 1024);
    while (count > 0 && wanted.load() && running.load()) {
        const size_t want = count < static_cast<int64_t>(buffer.size()) ? static_cast<size_t>(count) : buffer.size();
        const size_t got = std::fread(buffer.data(), 1, want, file.get());
        if (got == 0) return false;
        if (EVP_DigestUpdate(context, buffer.data(), got) != 1) return false;
        count -= static_cast<int64_t>(got);
    }
    return count == 0;
}

// The digest of what context has taken so far, leaving context as it is.
StreamedDigest digestSoFar(const EVP_MD_CTX* context, int64_t bytes) {
    StreamedDigest result;
    DigestContext copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context) != 1 || EVP_DigestFinal_ex(copy.get(), digest, &length) != 1 ||
        length != 16) {
        return result;
    }
    char* text = md5_to_string(digest);
    if (text == nullptr) return result;
    result.text = text;
    std::free(text);
    result.bytes = bytes;
    result.ok = true;
    return result;
}

}  // namespace

StreamedDigest digestOfPrefix(const std::wstring& path, int64_t count, const std::atomic<bool>& running) {
    const DigestContext context = newMd5();
    const std::atomic<bool> wanted{true};
    if (!context || !hashEarlierBytes(context.get(), path, count, wanted, running)) return StreamedDigest();
    return digestSoFar(context.get(), count);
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
    const DigestContext context = newMd5();
    // A failed read still drains the queue, so that feed never waits for nothing.
    bool ok = context && hashEarlierBytes(context.get(), path, earlier, m_wanted, *m_running);
    int64_t bytes = earlier;
    for (;;) {
        std::string block;
        bool wake = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_blocks.empty() || m_ending || m_currentWanted; });
            if (m_abandoned) return;
            if (m_blocks.empty() && m_currentWanted) {
                m_current = ok ? digestSoFar(context.get(), bytes) : StreamedDigest();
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
        if (ok) ok = EVP_DigestUpdate(context.get(), block.data(), block.size()) == 1;
        bytes += static_cast<int64_t>(block.size());
    }
    if (ok) m_result = digestSoFar(context.get(), bytes);
}

}  // namespace install
