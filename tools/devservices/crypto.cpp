// MD5 of files and the report decipher, with OpenSSL's EVP interface.
#include "crypto.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Computes a file's MD5 and turns a base64 report body back into plain text. decipherReport passes
// the body through isBase64Text and base64Decode before AES, and gives nothing at the first step
// that fails; fileMd5 stands apart and reports failure as an empty string. The deleters let
// unique_ptr release each C handle on every early return.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct DecodeFree {
    void operator()(EVP_ENCODE_CTX* context) const { EVP_ENCODE_CTX_free(context); }
};

// Checked before decoding because OpenSSL's decoder skips white space, which this format refuses.
// "TQ==" passes; "TQ" fails on its length and "TQ=A" on the letter after padding.
bool isBase64Text(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool letter =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            ++padding;
        } else if (!letter || padding > 0) {
            return false;  // a foreign character, or data after padding
        }
    }
    return padding <= 2;
}

std::optional<std::string> base64Decode(const std::string& text) {
    if (!isBase64Text(text)) return std::nullopt;
    std::unique_ptr<EVP_ENCODE_CTX, DecodeFree> context(EVP_ENCODE_CTX_new());
    if (!context) return std::nullopt;
    // Four characters give at most three bytes, with three to spare: "TWE=" gets a buffer of 6 and
    // fills 2.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    int written = 0;
    int tail = 0;
    EVP_DecodeInit(context.get());
    if (EVP_DecodeUpdate(context.get(), out.data(), &written, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size())) < 0 ||
        EVP_DecodeFinal(context.get(), out.data() + written, &tail) != 1)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(written + tail));
}

}  // namespace

std::string fileMd5(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!file || !context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return "";
    std::vector<unsigned char> buffer(64 * 1024);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
        if (EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) return "";
    }
    // fread returns 0 both at the end and on an error; without this check a partly read file would
    // yield a plausible but wrong digest.
    if (std::ferror(file.get())) return "";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return "";
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so byte 0x3f becomes "3f" and the 16-byte digest 32 characters.
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

std::optional<std::string> decipherReport(const std::string& body, const std::string& key) {
    // OpenSSL takes the key as a bare pointer and reads 16 bytes, so a shorter key would be read
    // past its end.
    if (key.size() != 16) return std::nullopt;
    auto cipherText = base64Decode(body);
    if (!cipherText || cipherText->empty() || cipherText->size() % 16 != 0) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1)
        return std::nullopt;
    std::vector<unsigned char> plain(cipherText->size() + 16);
    int written = 0;
    int tail = 0;
    // Update holds back the last block until Final has checked and stripped its padding. For a
    // 20-byte text in 32 bytes of cipher text, Update writes 16 and Final the other 4, placed
    // right after them.
    if (EVP_DecryptUpdate(context.get(), plain.data(), &written,
                          reinterpret_cast<const unsigned char*>(cipherText->data()),
                          static_cast<int>(cipherText->size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), plain.data() + written, &tail) != 1)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(plain.data()), static_cast<std::size_t>(written + tail));
}
