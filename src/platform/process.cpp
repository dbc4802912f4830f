// Child processes through posix_spawnp: argument vector, output pipe, input socket, and
// the command's end awaited with a time limit through a pidfd (or by polling where there is none).
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

pid_t spawnCommand(const std::vector<std::string>& argv, int stdoutFd, int stdinFd, int stderrFd) {
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    SpawnActions spawn;
    int rc = spawn.ready ? 0 : ENOMEM;
    if (rc == 0 && stdoutFd != -1) rc = posix_spawn_file_actions_adddup2(&spawn.actions, stdoutFd, STDOUT_FILENO);
    if (rc == 0 && stdinFd != -1) rc = posix_spawn_file_actions_adddup2(&spawn.actions, stdinFd, STDIN_FILENO);
    if (rc == 0 && stderrFd != -1) rc = posix_spawn_file_actions_adddup2(&spawn.actions, stderrFd, STDERR_FILENO);
    // Sockets, the instance lock and open files stay out of the child.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // glibc reports a failed exec (a command not found) here, and reaps that child itself.
    pid_t pid = -1;
    if (rc == 0) rc = posix_spawnp(&pid, args[0], &spawn.actions, nullptr, args.data(), environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

void reapEndedChildren() {
    for (;;) {
        const pid_t done = waitpid(-1, nullptr, WNOHANG);
        if (done > 0 || (done == -1 && errno == EINTR)) continue;
        return;  // 0: the rest still run; -1: none left
    }
}

ChildProcess::~ChildProcess() { wait(); }

namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd, the command's end is looked for at least this often.
constexpr int kEndCheckMs = 10;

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

// True once pid has ended and is reaped, with its wait status; -1 as the status when
// there is nothing to reap (the system did it, SIGCHLD being ignored).
bool reaped(pid_t pid, int& status) {
    for (;;) {
        int raw = 0;
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            status = raw;
            return true;
        }
        if (done == 0) return false;
        if (errno != EINTR) {
            status = -1;
            return true;
        }
    }
}

// Waits until pid ends or deadline passes, reading outputFd (while not -1; set to -1
// at the end of the output) into pieces. True with the wait status when it ended.
// The end is signalled on pidfd, or looked for every kEndCheckMs without one.
bool awaitEnd(pid_t pid, int pidfd, Clock::time_point deadline, int& outputFd, Pieces* pieces, int& status) {
    for (;;) {
        const int left = millisecondsLeft(deadline);
        pollfd watch[2];
        nfds_t count = 0;
        if (pidfd != -1) watch[count++] = {pidfd, POLLIN, 0};
        const nfds_t outputAt = count;
        if (outputFd != -1) watch[count++] = {outputFd, POLLIN, 0};
        const int ready = poll(watch, count, pidfd != -1 ? left : std::min(left, kEndCheckMs));
        if (ready < 0 && errno != EINTR) return false;
        const auto signalled = [&](nfds_t at) {
            return ready > 0 && (watch[at].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        };
        if (outputFd != -1 && signalled(outputAt) && !readPiece(outputFd, *pieces)) {
            outputFd = -1;  // end of output; the end of the command is still awaited
        }
        if ((pidfd == -1 || signalled(0)) && reaped(pid, status)) return true;
        if (left == 0) return false;
    }
}

}  // namespace

bool ChildProcess::start(const std::vector<std::string>& argv, Input input, Errors errors) {
    if (m_pid != -1 || argv.empty()) {
        errno = EINVAL;
        return false;
    }
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return false;
    int inputPair[2] = {-1, -1};  // ours, the command's
    const int nowhere = errors == Errors::discarded ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    const bool ready = (input != Input::ours || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputPair) == 0) &&
                       (errors != Errors::discarded || nowhere != -1);
    const pid_t pid = ready ? spawnCommand(argv, output[1], inputPair[1], nowhere) : -1;
    const int error = errno;
    close(output[1]);
    if (inputPair[1] != -1) close(inputPair[1]);
    if (nowhere != -1) close(nowhere);
    if (pid == -1) {
        close(output[0]);
        if (inputPair[0] != -1) close(inputPair[0]);
        errno = error;
        return false;
    }
    m_pid = pid;
    m_input = inputPair[0];
    m_pendingOutput.clear();
    // Through syscall: glibc 2.36's <sys/pidfd.h> lacks the C linkage C++ needs.
    // The pidfd is close-on-exec by itself.
    m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    m_output = fdopen(output[0], "r");
    if (!m_output) close(output[0]);
    return true;
}

void ChildProcess::closeOutput() {
    if (m_output) std::fclose(m_output);
    m_output = nullptr;
}

bool ChildProcess::writeInput(const std::string& text) {
    size_t sent = 0;
    while (m_input != -1 && sent < text.size()) {
        const ssize_t n = send(m_input, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return m_input != -1;
}

void ChildProcess::closeInput() {
    if (m_input != -1) close(m_input);
    m_input = -1;
}

ChildProcess::LineRead ChildProcess::readLine(std::chrono::milliseconds limit, size_t maxLength, std::string& line) {
    const int fd = m_output ? fileno(m_output) : -1;
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        const size_t end = m_pendingOutput.find('\n');
        if (end != std::string::npos && end <= maxLength) {
            line = m_pendingOutput.substr(0, end);
            m_pendingOutput.erase(0, end + 1);
            return LineRead::line;
        }
        if (fd == -1 || m_pendingOutput.size() > maxLength) return LineRead::ended;
        pollfd watch = {fd, POLLIN, 0};
        const int ready = poll(&watch, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return LineRead::ended;
        if (ready == 0) return LineRead::none;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            m_pendingOutput.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return LineRead::ended;
        }
    }
}

void ChildProcess::sendSignal(int number) {
    if (m_pid != -1) kill(m_pid, number);
}

int ChildProcess::wait() {
    closeInput();
    closeOutput();
    if (m_pid == -1) return -1;
    int status = 0;
    pid_t done;
    do {
        done = waitpid(m_pid, &status, 0);
    } while (done == -1 && errno == EINTR);
    forget();
    return done == -1 ? -1 : status;
}

int ChildProcess::wait(std::chrono::milliseconds limit) {
    closeInput();
    closeOutput();
    if (m_pid == -1) return -1;
    int noOutput = -1;
    int status = -1;
    const bool ended = awaitEnd(m_pid, m_pidfd, Clock::now() + limit, noOutput, nullptr, status);
    forget();
    return ended ? status : -1;
}

int ChildProcess::readUntilExit(std::chrono::milliseconds limit,
                                const std::function<void(const std::string&)>& onChunk) {
    if (m_pid == -1) return -1;
    const Clock::time_point deadline = Clock::now() + limit;
    Pieces pieces(onChunk);
    int outputFd = m_output ? fileno(m_output) : -1;
    int status = -1;
    const bool ended = awaitEnd(m_pid, m_pidfd, deadline, outputFd, &pieces, status);
    if (ended && outputFd != -1) {
        // What the command left in the pipe, without waiting for commands it started.
        const int flags = fcntl(outputFd, F_GETFL);
        if (flags != -1 && fcntl(outputFd, F_SETFL, flags | O_NONBLOCK) == 0) {
            while (millisecondsLeft(deadline) > 0 && readPiece(outputFd, pieces)) {}
        }
    }
    pieces.flush();
    closeOutput();
    forget();
    return ended ? status : -1;
}

void ChildProcess::forget() {
    closeInput();
    if (m_pidfd != -1) close(m_pidfd);
    m_pidfd = -1;
    m_pid = -1;
}

}  // namespace platform
