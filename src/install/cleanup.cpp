// The partial files left by earlier versions of the package.
#include "install/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>

namespace install {

namespace {

bool isPartialName(const std::string& name) {
    static const std::string suffix = ".downloadtmp";
    if (name.size() != 32 + suffix.size() || name.compare(32, suffix.size(), suffix) != 0) return false;
    for (size_t i = 0; i < 32; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

void removePartialFiles(const std::string& folder) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) return;
    const int fd = dirfd(dir.get());
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!isPartialName(name)) continue;
        // Only a regular file of that name, never what a link points to.
        struct stat info;
        if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        unlinkat(fd, name.c_str(), 0);
    }
}

}  // namespace install
