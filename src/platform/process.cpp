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

pid_t spawnCommand(const std::vector<std::string>& argv, int stdoutFd) {
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    SpawnActions spawn;
    int rc = spawn.ready ? 0 : ENOMEM;
    if (rc == 0 && stdoutFd != -1) rc = posix_spawn_file_actions_adddup2(&spawn.actions, stdoutFd, STDOUT_FILENO);
    // Sockets, the instance lock and open files stay out of the child.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    if (rc == 0) rc = posix_spawnp(&pid, args[0], &spawn.actions, nullptr, args.data(), environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

int waitForChild(pid_t pid) {
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done == -1 && errno == EINTR);
    return done == -1 ? -1 : status;
}

ChildProcess::~ChildProcess() { wait(); }

bool ChildProcess::start(const std::vector<std::string>& argv) {
    if (m_pid != -1 || argv.empty()) {
        errno = EINVAL;
        return false;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    const pid_t pid = spawnCommand(argv, ends[1]);
    const int spawnError = errno;
    close(ends[1]);
    if (pid == -1) {
        close(ends[0]);
        errno = spawnError;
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
    const int status = waitForChild(m_pid);
    m_pid = -1;
    return status;
}

}  // namespace platform
