// MD5 through OpenSSL's EVP interface, written out in hex.
#include "support/hex_digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace testsupport {

namespace {

// Computes MD5 of a string in one call, or of a file block by block, and passes the raw digest to
// hex for writing out. A failure at any step gives an empty string, which cannot be mistaken for a
// digest. The deleters release the file and the context on each early return.
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};

std::string hex(const unsigned char* bytes, unsigned int size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // The high half comes first and zeros are kept, so 0x0A becomes "0a" and each byte takes
        // two digits.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace

std::string hexMd5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1) return std::string();
    return hex(digest, size);
}

std::string hexMd5OfFile(const std::string& path) {
    std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!file || !context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::string();
    std::vector<char> buffer(1 << 20);
    size_t got = 0;
    // fread returns 0 at the end and on an error alike, so ferror must decide afterwards whether
    // the digest covers the whole file.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
        if (EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) return std::string();
    }
    if (std::ferror(file.get())) return std::string();  // a folder, or a read error part-way
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return std::string();
    return hex(digest, size);
}

}  // namespace testsupport
