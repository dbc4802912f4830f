// File calls on wide (UTF-32) paths: convert to UTF-8 and call the system.
// Used by the transfer, the digest check, the rename into place and the hand-off file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

// Opens path with mode ("rb", "ab", ...); null on failure. The caller closes it.
FILE* wfopen_compat(const wchar_t* path, const wchar_t* mode);
// 0 when removed, non-zero otherwise.
int wremove_compat(const wchar_t* path);
// 0 when renamed (an existing file at `to` is replaced), non-zero otherwise.
int wrename_compat(const wchar_t* from, const wchar_t* to);

// Owner of an open stream: closes it when it goes.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

namespace platform {
// Opens one of our files in HOME, with mode as for fopen ("r", "w", "a", "rb", "ab",
// "r+", ...): never through a symbolic link, without waiting on a FIFO, closed on exec,
// and only when it is a regular file with one link, so that nothing is read or
// written through another name. "w" empties the file only after those checks. Null
// with errno set otherwise (ELOOP for a link, EINVAL not a regular file, EMLINK).
// A file that "w" or "a" makes gets createMode (less the umask).
FileHandle openRegularFile(const std::string& path, const char* mode, int createMode = 0666);
FileHandle openRegularFile(const std::wstring& path, const char* mode);
}  // namespace platform
