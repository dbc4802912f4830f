// AES-128-ECB with PKCS#7 padding, written as one line of base64: the cipher of
// the event reports. Used by the report sender; stateless, any thread.
#pragma once

#include <string>

// Empty result (and a line on standard error) after any failure.
std::string aes_ecb128_encrypt(const std::string& plain, const std::string& key);
std::string base64_encode(const unsigned char* data, int length);

class AESHelper {
public:
    static std::string aes_encrypt(const std::string& plain, const std::string& key);
};
