// Opening a web address: a checked URL, started through a short-lived middle child
// so that the opener is never our child and nothing has to wait for it.
#include "platform/open_url.h"

#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <vector>

extern char** environ;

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
    return hostStart < url.size() && url[hostStart] != '/' && url[hostStart] != '?' && url[hostStart] != '#';
}

bool openWebUrl(const std::string& url, const std::string& opener) {
    if (!isWebUrl(url)) return false;

    // Everything the middle child needs is made before the fork: after it, only the
    // spawn and _exit run there. No descriptor of ours but the standard streams (the
    // instance lock above all) reaches the opener, which shares them with the browser.
    const std::vector<std::string> argv{opener, url};
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    const bool prepared = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;

    // The middle child starts the opener and exits at once with the start's error
    // number; the opener is then adopted by init, which reaps it whenever it ends.
    const pid_t middle = prepared ? fork() : -1;
    if (middle == 0) {
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        _exit(rc > 0 && rc < 256 ? rc : (rc == 0 ? 0 : 255));
    }
    const int forkError = errno;
    posix_spawn_file_actions_destroy(&actions);
    int error = middle == -1 ? forkError : 0;
    if (middle != -1) {
        const int status = waitForChild(middle);
        error = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : ECHILD;
    }
    if (error != 0) {
        std::fprintf(stderr, "open url: cannot start %s: %s\n", opener.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

}  // namespace platform
