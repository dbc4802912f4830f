// File calls on wide (UTF-32) paths: convert to UTF-8 and call the system.
// Used by the transfer, the digest check and the rename into place.
#pragma once

#include <cstdio>
#include <memory>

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
