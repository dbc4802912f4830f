// Opening a web address: a checked URL, started through a short-lived middle child
// so that the opener is never our child and nothing has to wait for it.
#include "platform/open_url.h"

#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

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

    // The middle child starts the opener and exits at once with the start's error
    // number; the opener is then adopted by init, which reaps it whenever it ends.
    // Standard streams are shared with the browser; no other descriptor of ours
    // (the instance lock above all) reaches it.
    const std::vector<std::string> argv{opener, url};
    const pid_t middle = fork();
    if (middle == -1) {
        std::fprintf(stderr, "open url: cannot start %s: %s\n", opener.c_str(), std::strerror(errno));
        return false;
    }
    if (middle == 0) {
        const pid_t pid = spawnCommand(argv, -1);
        _exit(pid == -1 ? (errno > 0 && errno < 256 ? errno : 255) : 0);
    }
    const int status = waitForChild(middle);
    const int error = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : ECHILD;
    if (error != 0) {
        std::fprintf(stderr, "open url: cannot start %s: %s\n", opener.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

}  // namespace platform
