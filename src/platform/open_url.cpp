// Opening a web address: a checked URL, posix_spawnp, and a detached reaper.
#include "platform/open_url.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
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

// Owns the spawn file actions for one start.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    bool ready = false;
    SpawnActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
    ~SpawnActions() {
        if (ready) posix_spawn_file_actions_destroy(&actions);
    }
};

void reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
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

    SpawnActions spawn;
    if (!spawn.ready) return false;
    // Standard streams are shared with the browser; no other descriptor of ours
    // (the instance lock above all) may outlive the launcher in it.
    if (posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1) != 0) return false;

    std::vector<char*> args{const_cast<char*>(opener.c_str()), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &spawn.actions, nullptr, args.data(), environ);
    if (rc != 0) {
        std::fprintf(stderr, "open url: cannot start %s: %s\n", opener.c_str(), std::strerror(rc));
        return false;
    }
    // The opener may stay until the browser ends; reap it whenever that is.
    try {
        std::thread(reap, pid).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until the launcher exits.
    }
    return true;
}

}  // namespace platform
