// MD5 digests written as the launcher and the services write them: 32 lowercase hex digits.
// Used by tests of every level to check packages, partial files and the digests in answers.
#pragma once

#include <string>

namespace testsupport {

// MD5 of the bytes.
std::string hexMd5(const std::string& bytes);
// MD5 of a whole file, read in blocks; "" when it cannot be opened or read.
std::string hexMd5OfFile(const std::string& path);

}  // namespace testsupport
