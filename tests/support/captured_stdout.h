// GoogleTest's stdout and stderr captures, each held by one object, so that a failed assertion
// never leaves one on. Used by tests of every level that check what the program prints.
#pragma once

#include <string>

namespace testsupport {

// Starts capturing standard output when made. take() ends the capture and returns what
// was printed meanwhile; the destructor ends a capture still running and drops its text.
// Only one may live at a time (GoogleTest's own rule).
class CapturedStdout {
public:
    CapturedStdout();
    ~CapturedStdout();
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

    // What was printed since the start; "" once the capture has ended.
    std::string take();
    bool running() const { return m_running; }

private:
    bool m_running = false;
};

// The same for standard error. One of each kind may live at once: both streams can be
// captured together, each into its own text.
class CapturedStderr {
public:
    CapturedStderr();
    ~CapturedStderr();
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    // What was written since the start; "" once the capture has ended.
    std::string take();
    bool running() const { return m_running; }

private:
    bool m_running = false;
};

}  // namespace testsupport
