// File calls on wide paths: convert to UTF-8, then call the C library.
#include "platform/wide_files.h"

#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// A path that cannot be converted becomes "", which every file call rejects.
static std::string narrow(const wchar_t* text) { return text ? platform::wstring_to_string(text) : std::string(); }

FILE* wfopen_compat(const wchar_t* path, const wchar_t* mode) {
    const std::string narrowPath = narrow(path);
    const std::string narrowMode = narrow(mode);
    if (narrowMode.empty()) return nullptr;
    return std::fopen(narrowPath.c_str(), narrowMode.c_str());
}

int wremove_compat(const wchar_t* path) { return std::remove(narrow(path).c_str()); }

int wrename_compat(const wchar_t* from, const wchar_t* to) {
    return std::rename(narrow(from).c_str(), narrow(to).c_str());
}

namespace platform {

namespace {

// Owns a descriptor until fdopen takes it.
struct DescriptorOwner {
    int fd;
    ~DescriptorOwner() {
        if (fd != -1) close(fd);
    }
};

}  // namespace

FileHandle openRegularFile(const std::string& path, const char* mode, int createMode) {
    if (mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const bool update = std::strchr(mode, '+') != nullptr;
    int flags = 0;
    bool empty = false;
    switch (mode[0]) {
        case 'r':
            flags = update ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            // Emptied below, once the file is known to be ours: never O_TRUNC here.
            flags = (update ? O_RDWR : O_WRONLY) | O_CREAT;
            empty = true;
            break;
        case 'a':
            flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    // O_NONBLOCK: a FIFO in the file's place must not hold the open.
    DescriptorOwner owner{
        open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(createMode))};
    if (owner.fd == -1) return nullptr;
    struct stat info;
    if (fstat(owner.fd, &info) != 0) return nullptr;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    if (info.st_nlink != 1) {
        errno = EMLINK;
        return nullptr;
    }
    const int status = fcntl(owner.fd, F_GETFL);
    if (status == -1 || fcntl(owner.fd, F_SETFL, status & ~O_NONBLOCK) != 0) return nullptr;
    if (empty && ftruncate(owner.fd, 0) != 0) return nullptr;
    FileHandle file(fdopen(owner.fd, mode));
    if (file) owner.fd = -1;
    return file;
}

FileHandle openRegularFile(const std::wstring& path, const char* mode) {
    return openRegularFile(wstring_to_string(path), mode);
}

}  // namespace platform
