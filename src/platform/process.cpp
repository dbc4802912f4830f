// Child processes through posix_spawnp: argument vector, output pipe, wait status.
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform {

namespace {

// Owns the spawn file actions for one start.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    bool ready = false;
    SpawnActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
    ~SpawnActions() {
        if (ready) posix_spawn_file_actions_destroy(&actions);
    }
};

}  // namespace

ChildProcess::~ChildProcess() { wait(); }

bool ChildProcess::start(const std::vector<std::string>& argv) {
    if (m_pid != -1 || argv.empty()) {
        errno = EINVAL;
        return false;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;

    SpawnActions spawn;
    int rc = spawn.ready ? 0 : ENOMEM;
    // The write end becomes the child's standard output; every other descriptor
    // of ours (sockets, the instance lock, files) stays out of the child.
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&spawn.actions, ends[1], STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    if (rc == 0) rc = posix_spawnp(&pid, args[0], &spawn.actions, nullptr, args.data(), environ);
    close(ends[1]);
    if (rc != 0) {
        close(ends[0]);
        errno = rc;
        return false;
    }
    m_pid = pid;
    m_output = fdopen(ends[0], "r");
    if (!m_output) close(ends[0]);
    return true;
}

void ChildProcess::closeOutput() {
    if (m_output) std::fclose(m_output);
    m_output = nullptr;
}

int ChildProcess::wait() {
    closeOutput();
    if (m_pid == -1) return -1;
    int status = 0;
    pid_t done;
    do {
        done = waitpid(m_pid, &status, 0);
    } while (done == -1 && errno == EINTR);
    m_pid = -1;
    return done == -1 ? -1 : status;
}

}  // namespace platform
