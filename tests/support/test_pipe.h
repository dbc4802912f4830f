// A pipe a test hands to a console sink as its stream, and reads back. Used by the console
// sink's and the journal's unit tests.
#pragma once

#include <string>

namespace testsupport {

// Both ends closed by the destructor; onePage cuts it to one page, so that a few lines fill it
// (poll then finds no room once anything is in it).
class TestPipe {
public:
    explicit TestPipe(bool onePage = false);
    ~TestPipe();
    TestPipe(const TestPipe&) = delete;
    TestPipe& operator=(const TestPipe&) = delete;

    int writeEnd() const { return m_fds[1]; }
    void closeWriteEnd();
    // What is in the pipe now, without waiting for more.
    std::string readNow();
    // Everything up to the end of the pipe, once its write end is closed.
    std::string readToEnd();

private:
    int m_fds[2] = {-1, -1};
};

}  // namespace testsupport
