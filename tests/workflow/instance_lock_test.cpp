// The instance lock on 127.0.0.1:23164: copies racing between bind and listen, a
// failed listen, release while the process lives on, and no lock passed to a command.
// Each test runs in a network namespace of its own.
#include "app/single_instance.h"
#include "downloader/journal.h"
#include "support/captured_stdout.h"
#include "support/instance_port.h"
#include "support/namespaces.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

const int kWaitMs = 30000;  // a liveness bound for a copy to report, not a speed check
const std::string kListenFailed = "Listen failed: Address already in use\n";

// A socket of some other program on the instance port: bound and listening, or -1.
int foreignListener() { return testsupport::takeInstancePort(true); }

// One byte from fd within the bound; 0 when none came.
char readByte(int fd) {
    pollfd watch{fd, POLLIN, 0};
    char byte = 0;
    if (poll(&watch, 1, kWaitMs) != 1 || read(fd, &byte, 1) != 1) return 0;
    return byte;
}

// Blocks until every write end of fd is closed.
void waitForClose(int fd) {
    char byte;
    for (;;) {
        const ssize_t got = read(fd, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR)) return;
    }
}

// A pipe that signals by being closed: the copies wait on `wait`, the test keeps `fire`.
struct Signal {
    int wait = -1;
    int fire = -1;
};

// A copy of the program's lock step in a child process. It waits for `start` to close
// (or, held, stops between bind and listen until `hold` closes), tells its verdict on
// its own pipe ('b' once bound when held, then '0' runs or '1' ends), keeps the lock
// until `end` closes and exits with the verdict, as main does.
struct Copy {
    pid_t pid = -1;
    int verdict = -1;  // read end of its pipe
    std::string err;   // its standard error
};

class InstanceLock : public testing::Test {
protected:
    // The instance port is fixed: each test takes it in a network namespace of its own,
    // so that tests running side by side never see each other's lock.
    void SetUp() override {
        const std::string error = testsupport::enterPrivateNamespaces({});
        ASSERT_EQ(error, "") << "entering namespaces of the test's own";
    }

    void TearDown() override {
        for (int fd : m_parentOnly) close(fd);
        for (int fd : m_readEnds) close(fd);
        for (Copy& copy : m_copies) {
            if (copy.pid > 0) {
                kill(copy.pid, SIGKILL);
                waitpid(copy.pid, nullptr, 0);
            }
            close(copy.verdict);
        }
        m_lock.releaseInstanceLock();
        m_lock.setBetweenBindAndListen(nullptr);
        testsupport::removeTree(m_dir);
    }

    Signal makeSignal() {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        m_readEnds.push_back(ends[0]);
        m_parentOnly.push_back(ends[1]);
        return {ends[0], ends[1]};
    }
    void fire(const Signal& signal) {
        for (size_t i = 0; i < m_parentOnly.size(); ++i) {
            if (m_parentOnly[i] != signal.fire) continue;
            close(signal.fire);
            m_parentOnly.erase(m_parentOnly.begin() + static_cast<long>(i));
            return;
        }
    }

    // The index of the new copy in m_copies.
    size_t startCopy(int start, int hold, int end) {
        int verdict[2];
        EXPECT_EQ(pipe(verdict), 0);
        Copy copy;
        copy.err = m_dir + "/copy" + std::to_string(m_copies.size()) + ".err";
        const pid_t pid = fork();
        if (pid == 0) {
            for (int fd : m_parentOnly) close(fd);
            close(verdict[0]);
            // A new process: a lock the test holds is closed here, as exec would.
            m_lock.releaseInstanceLock();
            const int err = open(copy.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, STDERR_FILENO);
            const int out = verdict[1];
            if (hold != -1) {
                m_lock.setBetweenBindAndListen([out, hold] {
                    (void)!write(out, "b", 1);
                    waitForClose(hold);
                });
            } else {
                waitForClose(start);
            }
            const bool another = m_lock.isAnotherInstanceRunning();
            (void)!write(out, another ? "1" : "0", 1);
            waitForClose(end);
            _exit(another ? 1 : 0);
        }
        close(verdict[1]);
        copy.pid = pid;
        copy.verdict = verdict[0];
        m_copies.push_back(copy);
        return m_copies.size() - 1;
    }

    // Exit status of a copy once `end` has closed.
    int exitStatus(Copy& copy) {
        int status = 0;
        if (waitpid(copy.pid, &status, 0) != copy.pid) return -1;
        copy.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The program's lock as main owns it, telling through a journal on stdio; a forked
    // copy has its own copy of both.
    Journal m_journal;
    SINGLE_INSTANCE::InstanceLock m_lock{m_journal};
    std::string m_dir = testsupport::makeTempDir();
    std::vector<int> m_parentOnly;  // write ends the copies must not keep
    std::vector<int> m_readEnds;
    std::vector<Copy> m_copies;
};

TEST_F(InstanceLock, CopyHeldBetweenBindAndListenThenTenAtOnceLeaveExactlyOneRunning) {
    const Signal start = makeSignal();
    const Signal hold = makeSignal();
    const Signal end = makeSignal();
    startCopy(-1, hold.wait, end.wait);
    ASSERT_EQ(readByte(m_copies[0].verdict), 'b') << "the held copy did not bind";
    for (int i = 0; i < 10; ++i) startCopy(start.wait, -1, end.wait);
    fire(start);

    std::vector<char> verdicts(11, 0);
    for (size_t i = 1; i < 11; ++i) verdicts[i] = readByte(m_copies[i].verdict);
    // One of the ten listens by now; the held copy's listen comes last and must fail.
    fire(hold);
    verdicts[0] = readByte(m_copies[0].verdict);
    fire(end);

    int running = 0;
    for (size_t i = 0; i < verdicts.size(); ++i) {
        SCOPED_TRACE("copy " + std::to_string(i));
        ASSERT_TRUE(verdicts[i] == '0' || verdicts[i] == '1') << "no verdict";
        running += verdicts[i] == '0' ? 1 : 0;
        EXPECT_EQ(exitStatus(m_copies[i]), verdicts[i] == '0' ? 0 : 1);
        const std::string err = testsupport::readFile(m_copies[i].err);
        // A copy ends quietly when its bind fails, and with the line when its listen does.
        if (verdicts[i] == '0') {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_TRUE(err == "" || err == kListenFailed) << err;
        }
    }
    EXPECT_EQ(running, 1);
    EXPECT_EQ(verdicts[0], '1');
    EXPECT_EQ(testsupport::readFile(m_copies[0].err), kListenFailed);
}

TEST_F(InstanceLock, FailedListenEndsThisCopyWithTheReason) {
    int foreign = -1;
    // Another program takes the port while this copy is between bind and listen.
    m_lock.setBetweenBindAndListen([&foreign] { foreign = foreignListener(); });
    testsupport::CapturedStderr captured;
    const bool another = m_lock.isAnotherInstanceRunning();
    const std::string err = captured.take();
    ASSERT_NE(foreign, -1) << "the other program could not take the port";
    EXPECT_TRUE(another);
    EXPECT_EQ(err, kListenFailed);
    // The failed copy keeps nothing: once the other program is gone the port is free.
    close(foreign);
    m_lock.setBetweenBindAndListen(nullptr);
    const int again = foreignListener();
    EXPECT_NE(again, -1);
    close(again);
}

TEST_F(InstanceLock, ReleaseFreesThePortWhileTheProcessLivesOn) {
    ASSERT_FALSE(m_lock.isAnotherInstanceRunning());
    EXPECT_EQ(foreignListener(), -1) << "the port is not held";
    // A second start in another process finds it held.
    const Signal start = makeSignal();
    const Signal end = makeSignal();
    fire(start);
    const size_t second = startCopy(start.wait, -1, end.wait);
    EXPECT_EQ(readByte(m_copies[second].verdict), '1');

    m_lock.releaseInstanceLock();
    const size_t third = startCopy(start.wait, -1, end.wait);
    EXPECT_EQ(readByte(m_copies[third].verdict), '0');
    fire(end);
    EXPECT_EQ(exitStatus(m_copies[0]), 1);
    EXPECT_EQ(exitStatus(m_copies[1]), 0);

    // Released twice is still released; the lock can be taken again.
    m_lock.releaseInstanceLock();
    EXPECT_FALSE(m_lock.isAnotherInstanceRunning());
    EXPECT_EQ(foreignListener(), -1);
}

TEST_F(InstanceLock, LockGoesWithItsOwner) {
    {
        SINGLE_INSTANCE::InstanceLock owner(m_journal);
        ASSERT_FALSE(owner.isAnotherInstanceRunning());
        EXPECT_EQ(foreignListener(), -1) << "the port is not held";
    }
    const int after = foreignListener();
    EXPECT_NE(after, -1) << "the lock outlived its owner";
    close(after);
}

TEST_F(InstanceLock, CommandStartedWithoutClosingDescriptorsDoesNotKeepTheLock) {
    ASSERT_FALSE(m_lock.isAnotherInstanceRunning());
    // A plain spawn with no file actions: only close-on-exec keeps the socket out.
    pid_t sleeper = -1;
    char sleep[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ), 0);
    // glibc returns once the command runs; a sanitizer's spawn may return before its exec,
    // while the child still holds every descriptor. The check is about the command.
    const std::string exe = "/proc/" + std::to_string(sleeper) + "/exe";
    EXPECT_TRUE(waitFor(
        [&] {
            char target[4096] = {};
            const ssize_t length = readlink(exe.c_str(), target, sizeof target - 1);
            return length > 0 && std::string(target, static_cast<size_t>(length)).find("sleep") != std::string::npos;
        },
        30))
        << "sleep did not start";
    m_lock.releaseInstanceLock();
    const int after = foreignListener();
    EXPECT_NE(after, -1) << "the command kept the instance port";
    close(after);
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
}

}  // namespace
