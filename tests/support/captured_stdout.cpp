// The owners of GoogleTest's stdout and stderr captures.
#include "support/captured_stdout.h"

#include <gtest/gtest.h>

namespace testsupport {

// Each class pairs the start of a capture in its constructor with one end, made by whichever comes
// first, take() or the destructor.
CapturedStdout::CapturedStdout() {
    testing::internal::CaptureStdout();
    m_running = true;
}

CapturedStdout::~CapturedStdout() { take(); }

std::string CapturedStdout::take() {
    if (!m_running) return std::string();
    // Cleared before the capture ends, so the destructor's later take() returns early.
    m_running = false;
    return testing::internal::GetCapturedStdout();
}

CapturedStderr::CapturedStderr() {
    testing::internal::CaptureStderr();
    m_running = true;
}

CapturedStderr::~CapturedStderr() { take(); }

std::string CapturedStderr::take() {
    if (!m_running) return std::string();
    m_running = false;
    return testing::internal::GetCapturedStderr();
}

}  // namespace testsupport
