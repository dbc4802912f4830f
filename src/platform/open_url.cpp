// Opening a web address: a checked URL, posix_spawnp, and a detached reaper.
#include "platform/open_url.h"

#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool isWebUrl(const std::string& url) {
    size_t hostStart;
    if (startsWithNoCase(url, "http://")) {
        hostStart = 7;
    } else if (startsWithNoCase(url, "https://")) {
        hostStart = 8;
    } else {
        return false;
    }
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    // A host must follow the scheme: "https:///x" or "https://" names nothing.
    return hostStart < url.size() && url[hostStart] != '/' && url[hostStart] != '?' &&
           url[hostStart] != '#';
}

bool openWebUrl(const std::string& url, const std::string& opener) {
    if (!isWebUrl(url)) return false;

    // Standard streams are shared with the browser; no other descriptor of ours
    // (the instance lock above all) may outlive the launcher in it.
    const pid_t pid = spawnCommand({opener, url}, -1);
    if (pid == -1) {
        std::fprintf(stderr, "open url: cannot start %s: %s\n", opener.c_str(), std::strerror(errno));
        return false;
    }
    // The opener may stay until the browser ends; reap it whenever that is.
    try {
        std::thread(waitForChild, pid).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until the launcher exits.
    }
    return true;
}

}  // namespace platform
