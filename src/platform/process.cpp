// Child processes through posix_spawnp: argument vector, output pipe, wait status, and
// commands started through a keeper, read and awaited with a time limit.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

namespace {

// Reads exactly one int from fd; false on end of file or error.
bool readInt(int fd, int& value) {
    char* bytes = reinterpret_cast<char*>(&value);
    size_t got = 0;
    while (got < sizeof value) {
        const ssize_t n = read(fd, bytes + got, sizeof value - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

void writeInt(int fd, int value) {
    // One write below PIPE_BUF: whole or not at all.
    while (write(fd, &value, sizeof value) == -1 && errno == EINTR) {}
}

// Closes every descriptor from 3 up but keep1 and keep2. Async-signal-safe.
void closeAllBut(int keep1, int keep2) {
    const unsigned low = static_cast<unsigned>(keep1 < keep2 ? keep1 : keep2);
    const unsigned high = static_cast<unsigned>(keep1 < keep2 ? keep2 : keep1);
    unsigned next = 3;
    for (const unsigned keep : {low, high}) {
        if (keep > next) close_range(next, keep - 1, 0);
        if (keep + 1 > next) next = keep + 1;
    }
    close_range(next, ~0U, 0);
}

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 60000 ? 60000 : static_cast<int>(left);
}

// Cuts output into fgets-sized pieces: up to and including a line end, at most 127 bytes.
class Pieces {
public:
    explicit Pieces(const std::function<void(const std::string&)>& onChunk) : m_onChunk(onChunk) {}
    void feed(const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            m_pending.push_back(data[i]);
            if (data[i] == '\n' || m_pending.size() == 127) flush();
        }
    }
    void flush() {
        if (m_pending.empty()) return;
        if (m_onChunk) m_onChunk(m_pending);
        m_pending.clear();
    }

private:
    const std::function<void(const std::string&)>& m_onChunk;
    std::string m_pending;
};

// One read from fd into pieces; false at the end of the output, on an error, or when a
// non-blocking fd has nothing more.
bool readPiece(int fd, Pieces& pieces) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        pieces.feed(buffer, static_cast<size_t>(n));
        return true;
    }
    return n < 0 && errno == EINTR;
}

}  // namespace

bool ChildProcess::start(const std::vector<std::string>& argv) {
    if (m_status != -1 || argv.empty()) {
        errno = EINVAL;
        return false;
    }
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return false;
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        const int error = errno;
        close(output[0]);
        close(output[1]);
        errno = error;
        return false;
    }

    // Everything the keeper needs is made before the fork: after it, only system
    // calls, the spawn and _exit run there.
    SpawnActions spawn;
    int rc = spawn.ready ? 0 : ENOMEM;
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&spawn.actions, output[1], STDOUT_FILENO);
    // Sockets, the instance lock and open files stay out of the command.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const pid_t middle = rc == 0 ? fork() : -1;
    if (middle == 0) {
        // The middle process: starts the keeper and leaves, so that init adopts it.
        const pid_t keeper = fork();
        if (keeper != 0) _exit(keeper == -1 ? 1 : 0);
        // The keeper holds nothing of ours but its two pipe ends.
        closeAllBut(output[1], status[1]);
        pid_t command = -1;
        const int started = posix_spawnp(&command, args[0], &spawn.actions, nullptr, args.data(), environ);
        close(output[1]);
        writeInt(status[1], started);
        if (started != 0) _exit(0);
        int commandStatus = 0;
        while (waitpid(command, &commandStatus, 0) == -1 && errno == EINTR) {}
        writeInt(status[1], commandStatus);
        _exit(0);
    }
    const int forkError = middle == -1 ? (rc != 0 ? rc : errno) : 0;
    close(output[1]);
    close(status[1]);
    int started = forkError;
    if (middle != -1) {
        const int middleStatus = waitForChild(middle);
        if (middleStatus == -1 || !WIFEXITED(middleStatus) || WEXITSTATUS(middleStatus) != 0) {
            started = EAGAIN;
        } else if (!readInt(status[0], started)) {
            started = ECHILD;
        }
    }
    if (started != 0) {
        close(output[0]);
        close(status[0]);
        errno = started;
        return false;
    }
    m_status = status[0];
    m_output = fdopen(output[0], "r");
    if (!m_output) close(output[0]);
    return true;
}

void ChildProcess::closeOutput() {
    if (m_output) std::fclose(m_output);
    m_output = nullptr;
}

int ChildProcess::wait() {
    closeOutput();
    if (m_status == -1) return -1;
    int status = -1;
    if (!readInt(m_status, status)) status = -1;
    close(m_status);
    m_status = -1;
    return status;
}

int ChildProcess::wait(std::chrono::milliseconds limit) {
    closeOutput();
    if (m_status == -1) return -1;
    const Clock::time_point deadline = Clock::now() + limit;
    pollfd watch{m_status, POLLIN, 0};
    for (;;) {
        const int ready = poll(&watch, 1, millisecondsLeft(deadline));
        if (ready > 0) return wait();
        if (ready == 0 && millisecondsLeft(deadline) == 0) break;
        if (ready < 0 && errno != EINTR) break;
    }
    giveUp();
    return -1;
}

int ChildProcess::readUntilExit(std::chrono::milliseconds limit,
                                const std::function<void(const std::string&)>& onChunk) {
    if (m_status == -1) return -1;
    const Clock::time_point deadline = Clock::now() + limit;
    Pieces pieces(onChunk);
    int outputFd = m_output ? fileno(m_output) : -1;
    bool ended = false;
    int status = -1;
    while (!ended) {
        pollfd watch[2] = {{m_status, POLLIN, 0}, {outputFd, POLLIN, 0}};
        const int ready = poll(watch, outputFd == -1 ? 1 : 2, millisecondsLeft(deadline));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            if (millisecondsLeft(deadline) == 0) break;
            continue;
        }
        if (outputFd != -1 && (watch[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !readPiece(outputFd, pieces)) {
            outputFd = -1;  // end of output; the end of the command is still awaited
        }
        if ((watch[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (!readInt(m_status, status)) status = -1;
            ended = true;
        }
    }
    if (ended && outputFd != -1) {
        // What the command left in the pipe, without waiting for commands it started.
        const int flags = fcntl(outputFd, F_GETFL);
        if (flags != -1 && fcntl(outputFd, F_SETFL, flags | O_NONBLOCK) == 0) {
            while (millisecondsLeft(deadline) > 0 && readPiece(outputFd, pieces)) {}
        }
    }
    pieces.flush();
    closeOutput();
    if (!ended) {
        giveUp();
        return -1;
    }
    close(m_status);
    m_status = -1;
    return status;
}

void ChildProcess::giveUp() {
    closeOutput();
    if (m_status != -1) close(m_status);
    m_status = -1;
}

}  // namespace platform
