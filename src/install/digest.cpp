// The digest class over OpenSSL's EVP, and the MD5 text of a file and of digest bytes.
#include "install/digest.h"

#include "platform/wide_files.h"

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

namespace install {

namespace {

const EVP_MD* algorithmOf(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::md5:
            return EVP_md5();
    }
    return nullptr;
}

// Lowercase hex text of size bytes; "" when there is no memory for it.
std::string hexText(const unsigned char* bytes, size_t size) noexcept {
    static const char kDigits[] = "0123456789abcdef";
    try {
        std::string text(2 * size, '0');
        for (size_t i = 0; i < size; ++i) {
            text[2 * i] = kDigits[bytes[i] >> 4];
            text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
        }
        return text;
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

}  // namespace

void Digest::ContextFree::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

Digest::Digest(DigestAlgorithm algorithm) : m_context(EVP_MD_CTX_new()) {
    const EVP_MD* md = algorithmOf(algorithm);
    if (!m_context || md == nullptr || EVP_DigestInit_ex(m_context.get(), md, nullptr) != 1 || EVP_MD_size(md) <= 0) {
        m_context.reset();
        return;
    }
    m_size = static_cast<size_t>(EVP_MD_size(md));
}

bool Digest::update(const void* data, size_t size) {
    if (!m_context) return false;
    if (EVP_DigestUpdate(m_context.get(), data, size) == 1) return true;
    m_context.reset();
    return false;
}

std::optional<std::string> Digest::soFar() const {
    if (!m_context) return std::nullopt;
    const Context copy(EVP_MD_CTX_new());
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), m_context.get()) != 1) return std::nullopt;
    return finishContext(copy.get());
}

std::optional<std::string> Digest::finish() {
    if (!m_context) return std::nullopt;
    const Context finished = std::move(m_context);
    return finishContext(finished.get());
}

std::optional<std::string> Digest::finishContext(EVP_MD_CTX* context) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1 || length != m_size) return std::nullopt;
    std::string text = hexText(digest, length);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace install

std::string md5_to_string(const unsigned char* digest) {
    if (digest == nullptr) return std::string();
    return install::hexText(digest, 16);
}

FileDigest md5_of_file(const std::wstring& path, const std::atomic<bool>* running) {
    FileDigest result;
    // The digest takes 1024-byte blocks; a larger stream buffer keeps the system
    // calls few (one per 64 KiB, as md5sum reads). It outlives the stream.
    std::vector<char> streamBuffer(64 * 1024);
    FileHandle file(platform::openRegularFile(path, "rb"));
    if (!file) {
        // A link, a FIFO, a directory or a second name in its place is not read: like
        // a read error, it says nothing about the download, which is kept.
        if (errno == ELOOP || errno == EINVAL || errno == EMLINK) result.status = DigestStatus::readFailed;
        return result;
    }
    result.status = DigestStatus::readFailed;
    std::setvbuf(file.get(), streamBuffer.data(), _IOFBF, streamBuffer.size());

    install::Digest digest(install::DigestAlgorithm::md5);
    if (!digest.usable()) return result;
    unsigned char block[1024];
    for (size_t blocks = 0;; ++blocks) {
        // A stop is seen every 64 KiB: a large file never holds it up.
        if (running != nullptr && blocks % 64 == 0 && !running->load()) return result;
        const size_t got = std::fread(block, 1, sizeof block, file.get());
        if (got == 0) break;
        if (!digest.update(block, got)) return result;
    }
    if (std::ferror(file.get())) return result;

    std::optional<std::string> text = digest.finish();
    if (!text) return result;
    result.text = std::move(*text);
    result.status = DigestStatus::ok;
    return result;
}

bool sameDigestText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}
