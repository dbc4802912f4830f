// Digest check of a finished download, the move to its final name and the
// hand-over to the installer.
#include "install/verify.h"

#include "platform/text.h"
#include "platform/wide_files.h"

#include <sys/stat.h>

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

bool sameDigestText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

char* md5_to_string(unsigned char* digest) {
    char* text = static_cast<char*>(std::malloc(33));
    if (text == nullptr) return nullptr;
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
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
        if (errno == ELOOP || errno == EINVAL || errno == EMLINK) {
            result.status = DigestStatus::readFailed;
            return result;
        }
        std::puts("Error opening file.");
        std::fflush(stdout);
        return result;
    }
    result.status = DigestStatus::readFailed;
    std::setvbuf(file.get(), streamBuffer.data(), _IOFBF, streamBuffer.size());

    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return result;
    unsigned char block[1024];
    for (size_t blocks = 0;; ++blocks) {
        // A stop is seen every 64 KiB: a large file never holds it up.
        if (running != nullptr && blocks % 64 == 0 && !running->load()) return result;
        const size_t got = std::fread(block, 1, sizeof block, file.get());
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), block, got) != 1) return result;
    }
    if (std::ferror(file.get())) return result;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 16) return result;
    char* text = md5_to_string(digest);
    if (text == nullptr) return result;
    result.text = text;
    std::free(text);
    result.status = DigestStatus::ok;
    return result;
}

namespace install {

VerifyOutcome verifyAndPlace(const std::wstring& partial, const std::wstring& package, const std::string& expectedMd5,
                             const StreamedDigest& streamed, const std::atomic<bool>* running) {
    VerifyOutcome outcome;
    FileDigest computed;
    struct stat info;
    if (streamed.ok && stat(platform::wstring_to_string(partial).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<int64_t>(info.st_size) == streamed.bytes) {
        computed.status = DigestStatus::ok;
        computed.text = streamed.text;
    } else {
        computed = md5_of_file(partial, running);
        outcome.readFile = true;
        if (running != nullptr && !running->load()) {
            outcome.status = VerifyStatus::stopped;
            return outcome;
        }
    }
    outcome.digest = computed.text;
    std::printf("md5:%s", computed.text.c_str());
    std::fflush(stdout);

    // A file that could not be read to its end may still be good: keep it for a later run.
    if (computed.status == DigestStatus::readFailed) {
        outcome.status = VerifyStatus::readFailed;
        return outcome;
    }
    if (!sameDigestText(computed.text, expectedMd5)) {
        if (wremove_compat(partial.c_str()) == 0) std::puts("File deleted successfully.");
        std::fflush(stdout);
        outcome.status = VerifyStatus::mismatch;
        return outcome;
    }

    if (wremove_compat(package.c_str()) != 0) {
        std::puts("Error deleting the file.");
    } else {
        std::puts("File deleted successfully.");
    }
    std::fflush(stdout);
    outcome.status =
        wrename_compat(partial.c_str(), package.c_str()) == 0 ? VerifyStatus::placed : VerifyStatus::renameFailed;
    return outcome;
}

}  // namespace install
