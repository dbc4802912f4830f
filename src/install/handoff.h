// The download location and the channel hand-off file that the installed client reads.
// Used by the downloader's init and startWork; home is HOME's value (null when unset).
// An empty HOME, or one that is not UTF-8, counts as unset.
#pragma once

#include <cstddef>
#include <string>

namespace install {

// The download folder: home, else the account's home from the user database (after
// "无法获取用户主目录。" on standard error), which must be usable in the same way;
// without either, none is found. When one is found, "m_filePath<folder>" goes to
// standard output.
struct DownloadFolder {
    bool found = false;
    bool homeMissing = false;  // HOME was unset or unusable: the account's home directory was asked
    std::wstring folder;
};
DownloadFolder downloadFolder(const char* home);

struct HandoffOutcome {
    bool written = false;
    bool readOld = false;    // the previous file could be read
    std::string oldChannel;  // its content up to the first NUL, when readOld
    std::string errmsg;      // why it was not written
};
// Reads the previous channel from <home>/.zorva_ipc_file.txt (unreadable when longer
// than readLimit bytes), then writes channel there.
HandoffOutcome writeChannel(const char* home, const std::string& channel, size_t readLimit);

}  // namespace install
