// The download location and the channel hand-off file read by the installed client.
#include "install/handoff.h"

#include "platform/system.h"
#include "platform/text.h"
#include "platform/wide_files.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The previous content up to its first NUL; false when the file is missing, not a
// regular file of one link, longer than limit bytes, or cannot be read.
bool readOldChannel(const std::string& path, size_t limit, std::string& channel) {
    FileHandle file(platform::openRegularFile(path, "r"));
    if (!file) return false;
    // One byte more than the limit tells a longer file without reading all of it.
    std::vector<char> buffer(limit + 2, '\0');
    const size_t got = std::fread(buffer.data(), 1, limit + 1, file.get());
    if (std::ferror(file.get()) || got > limit) return false;
    channel = buffer.data();
    return true;
}

// A home that can name our files: set, not empty, and UTF-8.
bool usableHome(const char* home) { return home != nullptr && *home != '\0' && platform::isUtf8(home); }

}  // namespace

namespace install {

DownloadFolder downloadFolder(const char* home) {
    DownloadFolder result;
    std::string folder;
    if (usableHome(home)) {
        folder = home;
    } else {
        result.homeMissing = true;
        // Without HOME the account's own home directory is the next best place;
        // without either there is no folder and no transfer is started.
        folder = platform::accountHomeDirectory();
        if (!usableHome(folder.c_str())) return result;
    }
    result.found = true;
    result.folder = platform::string_to_wstring(folder);
    return result;
}

HandoffOutcome writeChannel(const char* home, const std::string& channel, size_t readLimit) {
    HandoffOutcome outcome;
    if (!usableHome(home)) {
        outcome.errmsg = "getenv HOME failed";
        return outcome;
    }
    const std::string path = std::string(home) + "/.zorva_ipc_file.txt";
    outcome.readOld = readOldChannel(path, readLimit, outcome.oldChannel);

    // A link, a FIFO or a second name in its place is never written through.
    FileHandle file(platform::openRegularFile(path, "w"));
    if (!file) {
        outcome.errmsg = "open Failed:" + path;
        return outcome;
    }
    const bool written = std::fwrite(channel.data(), 1, channel.size(), file.get()) == channel.size();
    // A full disk shows up only when the buffer is flushed at close.
    if (std::fclose(file.release()) != 0 || !written) {
        outcome.errmsg = "write Failed:" + path;
        return outcome;
    }
    outcome.written = true;
    return outcome;
}

}  // namespace install
