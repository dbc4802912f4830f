// MD5 digest text of a file, for the check of a finished download.
// Used by downloaderObject::getMd5, dealDownloadFile and the benchmarks.
#pragma once

#include <atomic>
#include <string>

// 16 digest bytes -> malloc'ed, NUL-terminated 33-byte text ("%02x" per byte);
// the caller frees it. Null when the allocation fails.
char* md5_to_string(unsigned char* digest);

// Outcome of hashing a file: a digest, a file that could not be opened, or a
// failure part way (read error, digest library failure) that says nothing
// about the file's content.
enum class DigestStatus { ok, openFailed, readFailed };
struct FileDigest {
    DigestStatus status = DigestStatus::openFailed;
    std::string text;  // 32 lowercase hex digits when status is ok, else empty
};
// Reads the file in 1024-byte blocks; "Error opening file." on stdout when it
// cannot be opened. Anything but a regular file of one link is not read (readFailed).
// running, when given, is the work flag: once it is clear the read stops (readFailed).
FileDigest md5_of_file(const std::wstring& path, const std::atomic<bool>* running = nullptr);

// Two digest texts are the same in either case: the version service may send capitals.
bool sameDigestText(const std::string& a, const std::string& b);
