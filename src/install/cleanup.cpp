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

// <32 hexadecimal digits>.downloadtmp, or .downloadtmp.whole (a side file).
bool isPartialName(const std::string& name) {
    const std::string rest = name.size() > 32 ? name.substr(32) : std::string();
    if (rest != ".downloadtmp" && rest != ".downloadtmp.whole") return false;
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
