// A pipe for a console sink's stream.
#include "support/test_pipe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

// Wraps a pipe whose write end goes to the code under test and whose read end the test drains; -1
// marks an end that is not open, so neither is closed twice.
TestPipe::TestPipe(bool onePage) {
    EXPECT_EQ(pipe(m_fds), 0);
    if (onePage) fcntl(m_fds[1], F_SETPIPE_SZ, 4096);
}

TestPipe::~TestPipe() {
    closeWriteEnd();
    if (m_fds[0] >= 0) close(m_fds[0]);
}

void TestPipe::closeWriteEnd() {
    if (m_fds[1] >= 0) close(m_fds[1]);
    m_fds[1] = -1;
}

std::string TestPipe::readNow() {
    const int flags = fcntl(m_fds[0], F_GETFL);
    // On an empty pipe read now fails instead of blocking, which ends readToEnd's loop; the old
    // flags are put back afterwards.
    fcntl(m_fds[0], F_SETFL, flags | O_NONBLOCK);
    const std::string text = readToEnd();
    fcntl(m_fds[0], F_SETFL, flags);
    return text;
}

std::string TestPipe::readToEnd() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(m_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

}  // namespace testsupport
