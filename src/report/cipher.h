// AES-128-ECB with PKCS#7 padding, written as one line of base64: the cipher of
// the event reports. Used by the report sender; stateless, any thread. Prints nothing:
// a failure comes back in the result.
#pragma once

#include <string>

// Where enciphering stopped; its console line is the journal's.
enum class CipherFailure {
    none,
    keyLength,  // the key is not 16 bytes
    context,    // no cipher context
    init,       // the cipher did not start
    update,     // the text did not go in (or is too long for it)
    final,      // the padding block did not come out
};

struct Enciphered {
    std::string text;  // base64; "" after any failure
    CipherFailure failure = CipherFailure::none;
};

Enciphered aes_ecb128_encrypt(const std::string& plain, const std::string& key);
std::string base64_encode(const unsigned char* data, int length);

class AESHelper {
public:
    // The text alone, "" after any failure (aes_ecb128_encrypt tells which).
    static std::string aes_encrypt(const std::string& plain, const std::string& key);
};
