// OpenSSL helpers of the local services: the MD5 of a package file and the
// report decipher (base64, then AES-128-ECB with PKCS#7). Used by the services.
#pragma once

#include <optional>
#include <string>

// Lowercase hexadecimal MD5 of a file, read in pieces; empty when it cannot be read.
std::string fileMd5(const std::string& path);

// The plain text of a report body: strict standard base64 on one line, then
// AES-128-ECB with PKCS#7 padding under a 16-byte key. Nothing when any step fails.
std::optional<std::string> decipherReport(const std::string& body, const std::string& key);
