// Digests of the download: the digest class over OpenSSL and the MD5 text of a file.
// Used by verification, the streamed digest, downloaderObject::getMd5 and the benchmarks.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace install {

// The algorithms a digest can use; MD5 is the one packages are checked with.
enum class DigestAlgorithm { md5 };

// A digest taken step by step. A failure of the library is kept: every later step
// fails too, so a digest that missed bytes never gives a text.
class Digest {
public:
    explicit Digest(DigestAlgorithm algorithm);
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    Digest(Digest&&) noexcept = default;
    Digest& operator=(Digest&&) noexcept = default;
    ~Digest() = default;

    // False once the set-up or a step failed, or the digest is finished.
    bool usable() const { return m_context != nullptr; }
    // Takes size more bytes; false when the digest is not usable or the step fails.
    bool update(const void* data, size_t size);
    // The text of the bytes taken so far; the digest goes on as it was. None on failure.
    std::optional<std::string> soFar() const;
    // The text of every byte taken (32 lowercase hex digits for MD5); the digest is
    // finished and takes no more. None on failure.
    std::optional<std::string> finish();

private:
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const;
    };
    using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

    // The text of context's digest; context is finished by it.
    std::optional<std::string> finishContext(EVP_MD_CTX* context) const;

    Context m_context;  // null once failed or finished
    size_t m_size = 0;  // bytes of the algorithm's digest
};

}  // namespace install

// 16 digest bytes -> 32 lowercase hex digits ("%02x" per byte); "" when digest is null
// or there is no memory for the text.
std::string md5_to_string(const unsigned char* digest);

// Outcome of hashing a file: a digest, a file that could not be opened, or a
// failure part way (read error, digest library failure) that says nothing
// about the file's content.
enum class DigestStatus { ok, openFailed, readFailed };
struct FileDigest {
    DigestStatus status = DigestStatus::openFailed;
    std::string text;  // 32 lowercase hex digits when status is ok, else empty
};
// Reads the file in 1024-byte blocks; openFailed when it cannot be opened. Anything but a regular file of one link is
// not read (readFailed). running, when given, is the work flag: once it is clear the read stops (readFailed).
FileDigest md5_of_file(const std::wstring& path, const std::atomic<bool>* running = nullptr);

// Two digest texts are the same in either case: the version service may send capitals.
bool sameDigestText(const std::string& a, const std::string& b);
