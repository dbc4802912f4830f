// GoogleTest's stdout capture held by one object, so that a failed assertion never leaves it on.
// Used by tests of every level that check what the program prints.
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

}  // namespace testsupport
