// AES-128-ECB through OpenSSL's EVP interface, base64 through its BIO filter.
#include "report/cipher.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
// Frees every BIO linked from the one given, so it must hold the head of the chain.
struct BioFreeAll {
    void operator()(BIO* chain) const { BIO_free_all(chain); }
};

Enciphered fail(CipherFailure failure) { return Enciphered{std::string(), failure}; }

}  // namespace

// Padding always adds 1 to 16 bytes: 20 bytes of text become 32 and then 44 base64 characters, and
// 16 bytes also become 32. Empty text still yields one block.
Enciphered aes_ecb128_encrypt(const std::string& plain, const std::string& key) {
    // EVP reads 16 bytes through the bare key pointer and is told no length, so the size is
    // checked here.
    if (key.size() != 16) return fail(CipherFailure::keyLength);

    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context(EVP_CIPHER_CTX_new());
    if (!context) return fail(CipherFailure::context);
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1)
        return fail(CipherFailure::init);

    // EVP takes an int length; one more block of room covers the padding.
    if (plain.size() > static_cast<size_t>(INT_MAX) - 16) return fail(CipherFailure::update);
    std::vector<unsigned char> out(plain.size() + 16, 0);
    int updated = 0;
    // Writes whole blocks only. Of 20 bytes, 16 come out now, and the other 4 leave with the
    // padding in the final call, written right after them.
    if (EVP_EncryptUpdate(context.get(), out.data(), &updated, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1)
        return fail(CipherFailure::update);
    int finished = 0;
    if (EVP_EncryptFinal_ex(context.get(), out.data() + updated, &finished) != 1) return fail(CipherFailure::final);
    context.reset();
    return Enciphered{base64_encode(out.data(), updated + finished), CipherFailure::none};
}

std::string base64_encode(const unsigned char* data, int length) {
    if (!data || length <= 0) return std::string();
    BIO* filter = BIO_new(BIO_f_base64());
    BIO* sink = BIO_new(BIO_s_mem());
    if (!filter || !sink) {
        // Only one of the two may exist; BIO_free accepts null.
        BIO_free(filter);
        BIO_free(sink);
        return std::string();
    }
    // Without this flag the filter breaks its output into lines.
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    // The chain now owns both BIOs; sink stays usable as a plain pointer while chain lives.
    std::unique_ptr<BIO, BioFreeAll> chain(BIO_push(filter, sink));

    int written = 0;
    while (written < length) {
        const int n = BIO_write(chain.get(), data + written, length - written);
        if (n <= 0) return std::string();
        written += n;
    }
    // Base64 works in groups of three bytes, so the flush writes out the last partial group with
    // its = signs. It must come before the text is read.
    if (BIO_flush(chain.get()) != 1) return std::string();
    char* text = nullptr;
    const long size = BIO_get_mem_data(sink, &text);
    if (size <= 0 || !text) return std::string();
    // The bytes belong to sink and carry no terminating NUL, so they are copied by length before
    // chain frees them.
    return std::string(text, static_cast<size_t>(size));
}

std::string AESHelper::aes_encrypt(const std::string& plain, const std::string& key) {
    return aes_ecb128_encrypt(plain, key).text;
}
