// The owner of GoogleTest's stdout capture.
#include "support/captured_stdout.h"

#include <gtest/gtest.h>

namespace testsupport {

CapturedStdout::CapturedStdout() {
    testing::internal::CaptureStdout();
    m_running = true;
}

CapturedStdout::~CapturedStdout() { take(); }

std::string CapturedStdout::take() {
    if (!m_running)
        return std::string();
    m_running = false;
    return testing::internal::GetCapturedStdout();
}

}  // namespace testsupport
