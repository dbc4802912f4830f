// The download location and the channel hand-off file read by the installed client.
#include "downloader/downloader_object.h"
#include "install/wide_files.h"
#include "platform/system.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

const char kChannel[] = "velunari";

// The previous content up to its first NUL; false when the file is missing, not a
// regular file, or its size or bytes cannot be read.
bool readOldChannel(const std::string& path, std::string& channel) {
    FileHandle file(std::fopen(path.c_str(), "r"));
    if (!file) return false;
    struct stat info;
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
    try {
        std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
        std::fread(buffer.data(), 1, static_cast<size_t>(size), file.get());
        if (std::ferror(file.get())) return false;
        channel = buffer.data();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

void downloaderObject::initFilePath() {
    std::string home;
    if (const char* value = std::getenv("HOME")) {
        home = value;
    } else {
        std::fputs("无法获取用户主目录。\n", stderr);
        std::fflush(stderr);
        // Without HOME the account's own home directory is the next best place;
        // without either, m_filePath stays empty and no transfer is started.
        home = platform::accountHomeDirectory();
        if (home.empty()) return;
    }
    m_filePath = string_to_wstring(home);
    // Written as UTF-8 bytes: a wide write would switch stdout to wide orientation
    // and every later narrow line on it would be lost.
    std::fputs(("m_filePath" + wstring_to_string(m_filePath)).c_str(), stdout);
    std::fflush(stdout);
    m_fileNameNew = L"velunari.dmg";
}

bool downloaderObject::modifyChannel(std::string& errmsg) {
    const char* home = std::getenv("HOME");
    if (!home) {
        errmsg = "getenv HOME failed";
        return false;
    }
    const std::string path = std::string(home) + "/.zorva_ipc_file.txt";

    std::string previous;
    if (readOldChannel(path, previous)) m_oldChannel = previous;

    FileHandle file(std::fopen(path.c_str(), "w"));
    if (!file) {
        errmsg = "open Failed:" + path;
        return false;
    }
    const bool written = std::fwrite(kChannel, 1, sizeof kChannel - 1, file.get()) == sizeof kChannel - 1;
    // A full disk shows up only when the buffer is flushed at close.
    if (std::fclose(file.release()) != 0 || !written) {
        errmsg = "write Failed:" + path;
        return false;
    }
    return true;
}
