// Starting a command from an argument vector, with its standard output on a pipe (and its
// standard input on a socket of ours when asked). Used by the installer and client launch,
// by anything that hands a path or URL to an opener, and by the desktop proxy lookup.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Starts argv (argv[0] searched on PATH, never through a shell) with its standard
// output on stdoutFd, its standard input on stdinFd and its standard error on stderrFd,
// or on ours where one is -1; no other descriptor of ours reaches it. The child's pid,
// or -1 with errno set (a command that is not found included). The one way this program
// starts a process.
pid_t spawnCommand(const std::vector<std::string>& argv, int stdoutFd, int stdinFd = -1, int stderrFd = -1);
// Reaps every child that has ended, without waiting for those still running. For the
// end of the program only, when no other part of it waits for a child of its own.
void reapEndedChildren();

// One command, started with spawnCommand: its standard output is on a pipe of ours, its
// standard input is the caller's or, when asked, a socket of ours (a socket, so that
// writing to a command that has ended fails with EPIPE instead of raising SIGPIPE in
// this program), and its standard error is the caller's or, when asked, /dev/null.
//
// The command is our child. A command given up on (a time-out) is left running and
// never waited for again: if it ends while we run, reapEndedChildren at the end
// collects it; if it outlives us, the system adopts and reaps it. Nothing of ours
// (no copy of this program) stays behind with it.
// Owned by one thread; the destructor closes the pipe and waits for the command.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    enum class Input { inherited, ours };
    enum class Errors { inherited, discarded };
    // argv[0] is the command. False (with errno set) when it could not be started.
    bool start(const std::vector<std::string>& argv, Input input = Input::inherited, Errors errors = Errors::inherited);
    // Read side of the command's standard output; null before start and after closeOutput.
    FILE* output() const { return m_output; }
    // Closes the read side; a command that writes afterwards gets a broken pipe.
    void closeOutput();
    // Writes text to the command's standard input (Input::ours) without blocking. False
    // when not all of it went: no such input, the command has ended, or its input is full.
    bool writeInput(const std::string& text);
    // Closes our side of the command's standard input: the command reads its end.
    void closeInput();
    enum class LineRead { line, none, ended };
    // Reads the command's next output line (its line end taken off) into line, waiting at
    // most limit: line; none when no whole line came in time (what came is kept for the
    // next call); ended at the end of the output, on an error, or when a line would be
    // longer than maxLength. Reads the pipe directly: not to be mixed with reads from output().
    LineRead readLine(std::chrono::milliseconds limit, size_t maxLength, std::string& line);
    // Sends signal number to the command, by its pid: it stays ours until it is waited for.
    // Nothing when there is no command to wait for.
    void sendSignal(int number);
    // Closes its input and the read side, waits for the command and returns its raw wait
    // status (an exit code times 256 for a normal exit); -1 when there is nothing to wait for.
    int wait();
    // The same, waiting at most limit: -1 when the command has not ended by then. It is
    // then given up on: left running, and later calls find nothing to wait for.
    int wait(std::chrono::milliseconds limit);
    // Reads the command's output until the command has ended and the output it left
    // in the pipe is read, or until limit has passed (output of commands it started
    // may keep the pipe open); then stops reading. The output goes to onChunk in the
    // pieces fgets would give with 128 bytes: up to a line end, at most 127 bytes.
    // The raw wait status, or -1 on the time-out (the command is given up on, as above).
    // Reads the pipe directly: not to be mixed with reads from output().
    int readUntilExit(std::chrono::milliseconds limit, const std::function<void(const std::string&)>& onChunk);

private:
    // Drops the command after its end or a time-out: nothing is left to wait for.
    void forget();

    FILE* m_output = nullptr;
    int m_input = -1;             // our side of the command's standard input; -1 none
    std::string m_pendingOutput;  // output read by readLine that holds no line end yet
    pid_t m_pid = -1;
    int m_pidfd = -1;  // readable once the command has ended; -1 where pidfd_open fails
};

}  // namespace platform
