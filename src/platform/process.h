// Starting a command from an argument vector, with its standard output on a pipe.
// Used by the installer and client launch, and by anything that hands a path or URL to an opener.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Starts argv (argv[0] searched on PATH, never through a shell) with its standard
// output on stdoutFd, or on ours when stdoutFd is -1; no other descriptor of ours
// reaches it. The child's pid, or -1 with errno set.
pid_t spawnCommand(const std::vector<std::string>& argv, int stdoutFd);
// Waits for a child and returns its raw wait status, -1 when it cannot be waited for.
int waitForChild(pid_t pid);

// One child process. The command is searched on PATH and started directly, never
// through a shell, so no character of an argument is interpreted. Its standard
// input and standard error are the caller's; no other descriptor is inherited.
// Owned by one thread; the destructor closes the pipe and waits for the child.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is the command. False (with errno set) when it could not be started.
    bool start(const std::vector<std::string>& argv);
    // Read side of the child's standard output; null before start and after closeOutput.
    FILE* output() const { return m_output; }
    // Closes the read side; a child that writes afterwards gets a broken pipe.
    void closeOutput();
    // Closes the read side, waits for the child and returns its raw wait status
    // (an exit code times 256 for a normal exit); -1 when there is nothing to wait for.
    int wait();

private:
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
};

}  // namespace platform
