// Handing a path to the opener or the client starter.
#include "install/launch.h"
#include "downloader/downloader_object.h"
#include "launcher_config.h"
#include "support/captured_stdout.h"
#include "support/downloader_probe.h"
#include "support/scoped_env.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::vector<std::string>>;

const std::string kMount = "挂载 .dmg 文件。";
const std::string kSuccess = "命令执行成功--------\n";

class Launch : public testing::Test {
protected:
    void TearDown() override { testsupport::removeTree(m_dir); }

    // Runs one launch and returns what it wrote to stdout and stderr.
    template <typename Action>
    void run(Action action) {
        testsupport::CapturedStdout out;
        testsupport::CapturedStderr err;
        action();
        m_err = err.take();
        m_out = out.take();
    }

    std::string m_dir = testsupport::makeTempDir();
    DownloaderProbe m_downloader{DownloaderProbe::quietSettings()};
    DownloaderProbe& m_probe{m_downloader};
    std::string m_out;
    std::string m_err;
};

TEST_F(Launch, AwkwardPathReachesTheOpenerAsOneArgument) {
    // Spaces, both quotes, command substitutions, a newline and non-ASCII text.
    const std::string home = m_dir + "/a b'c\"d $(touch " + m_dir + "/ran1) `touch " + m_dir + "/ran2`\n\xE7\x94\xA8";
    const std::string path = home + "/velunari.dmg";
    const std::string shown = "'" + m_dir + "/a b'\\''c\"d $(touch " + m_dir + "/ran1) `touch " + m_dir +
                              "/ran2`\n\xE7\x94\xA8/velunari.dmg'";
    testsupport::StubCommand opener(config::kOpenCommand);
    run([&] { m_probe.openInstaller(downloaderObject::string_to_wstring(path)); });

    EXPECT_EQ(opener.calls(), (Calls{{path}}));
    EXPECT_EQ(m_out, std::string("cmd:") + config::kOpenCommand + " " + shown + "\n" + kSuccess);
    EXPECT_EQ(m_err, "");
    EXPECT_NE(access((m_dir + "/ran1").c_str(), F_OK), 0);
    EXPECT_NE(access((m_dir + "/ran2").c_str(), F_OK), 0);
}

TEST_F(Launch, OpenerOutputIsEchoedInChunksOf127Bytes) {
    std::string longLine;
    for (int i = 0; i < 300; ++i) longLine.push_back(static_cast<char>('a' + i % 26));
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> chunks;
    };
    const Case cases[] = {
        {"nothing", "", {}},
        {"one short line", "mounted\n", {"mounted\n"}},
        {"two lines, the last without line end", "one\ntwo", {"one\n", "two"}},
        {"300 characters",
         longLine + "\n",
         {longLine.substr(0, 127), longLine.substr(127, 127), longLine.substr(254) + "\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::StubCommand opener(config::kOpenCommand, c.output);
        run([&] { m_probe.openInstaller(L"/tmp/velunari.dmg"); });
        std::string expected = std::string("cmd:") + config::kOpenCommand + " '/tmp/velunari.dmg'\n";
        for (const std::string& chunk : c.chunks) expected += kMount + chunk + "\n" + chunk;
        EXPECT_EQ(m_out, expected + kSuccess);
    }
    EXPECT_EQ(longLine.substr(254).size() + 1, 47u);
}

TEST_F(Launch, FailingCommandPrintsTheRawWaitStatus) {
    struct Case {
        int exitCode;
        std::string statusLine;
    };
    const Case cases[] = {
        {0, kSuccess},
        {1, "命令执行失败，返回码: 256\n"},
        {2, "命令执行失败，返回码: 512\n"},
    };
    for (const Case& c : cases) {
        testsupport::StubCommand opener(config::kOpenCommand, "", c.exitCode);
        run([&] { m_probe.openInstaller(L"/tmp/x.dmg"); });
        EXPECT_EQ(m_out, std::string("cmd:") + config::kOpenCommand + " '/tmp/x.dmg'\n" + c.statusLine);

        testsupport::StubCommand starter(config::kClientStartCommand, "", c.exitCode);
        run([&] { m_probe.startOldClient(L"/tmp/Client.app"); });
        EXPECT_EQ(m_out, std::string("cmd:") + config::kClientStartCommand + " '/tmp/Client.app'\n" + c.statusLine);
    }
}

TEST_F(Launch, ClientStarterGetsThePathAndItsOutputIsNotRead) {
    testsupport::StubCommand starter(config::kClientStartCommand, "starter says hello\n");
    const std::string path = m_dir + "/it's.app";
    run([&] { m_probe.startOldClient(downloaderObject::string_to_wstring(path)); });
    EXPECT_EQ(starter.calls(), (Calls{{path}}));
    EXPECT_EQ(m_out.find("starter says hello"), std::string::npos);
    EXPECT_EQ(m_out.rfind(std::string("cmd:") + config::kClientStartCommand + " '" + m_dir + "/it'\\''s.app'\n", 0),
              0u);
    EXPECT_EQ(m_err, "");
}

TEST_F(Launch, MissingCommandPrintsTheStartFailure) {
    std::string openerOut, openerErr;
    {
        const testsupport::ScopedEnv path("PATH", m_dir);  // an empty folder: no command can be found
        run([&] { m_probe.openInstaller(L"/tmp/x.dmg"); });
        openerOut = m_out;
        openerErr = m_err;
        run([&] { m_probe.startOldClient(L"/tmp/Client.app"); });
    }

    EXPECT_EQ(openerOut, std::string("cmd:") + config::kOpenCommand + " '/tmp/x.dmg'\n");
    EXPECT_EQ(openerErr, "挂载 .dmg 文件时出错。\n");
    EXPECT_EQ(m_out, std::string("cmd:") + config::kClientStartCommand + " '/tmp/Client.app'\n");
    EXPECT_EQ(m_err, "打开出错\n");
}

// The pid a command under test wrote to file, once it is there (a liveness bound, not a
// speed check); -1 when none came.
pid_t pidIn(const std::string& file) {
    pid_t pid = -1;
    for (int i = 0; i < 500 && pid == -1; ++i) {
        const std::string text = testsupport::readFile(file);
        if (!text.empty() && text.back() == '\n') {
            pid = static_cast<pid_t>(std::stol(text));
        } else {
            usleep(20000);
        }
    }
    return pid;
}

// Running (not ended, not a zombie).
bool running(pid_t pid) {
    const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Neither command may hold up the hand-over: reading and waiting end with the command
// itself, or after the limit (1 s here); what it leaves running is not waited for.
TEST_F(Launch, HandOverDoesNotWaitForWhatTheCommandLeavesRunning) {
    const std::string pidFile = m_dir + "/pid";
    const std::string leaveChild = "sleep 30 & echo $! > '" + pidFile + "'";  // the sleep inherits the output
    const std::string keepRunning = "echo $$ > '" + pidFile + "'; exec sleep 30";
    const std::string timedOut = "命令执行失败，返回码: -1\n";
    struct Case {
        const char* name;
        bool opener;  // else the client starter
        std::string then;
        std::string statusLine;
        bool commandLeftRunning;  // the command itself, not only what it started
    };
    const Case cases[] = {
        {"opener ends, what it started keeps the output open", true, leaveChild, kSuccess, false},
        {"opener keeps running", true, keepRunning, timedOut, true},
        {"starter ends, what it started keeps the output open", false, leaveChild, kSuccess, false},
        {"starter keeps running", false, keepRunning, timedOut, true},
    };
    DownloaderSettings settings = DownloaderProbe::quietSettings();
    settings.commandWaitMs = 1000;
    DownloaderProbe downloader(settings);
    DownloaderProbe& probe = downloader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(pidFile.c_str());
        const char* command = c.opener ? config::kOpenCommand : config::kClientStartCommand;
        testsupport::StubCommand stub(command, "mounted\n", 0, c.then);
        run([&] {
            if (c.opener) {
                probe.openInstaller(L"/tmp/velunari.dmg");
            } else {
                probe.startOldClient(L"/tmp/Client.app");
            }
        });
        const pid_t left = pidIn(pidFile);
        ASSERT_NE(left, -1) << "the command did not start";
        // Returned while the process that holds the output still runs.
        EXPECT_TRUE(running(left));
        const std::string echoed = c.opener ? kMount + "mounted\n\nmounted\n" : "";
        const std::string shown = c.opener ? "'/tmp/velunari.dmg'" : "'/tmp/Client.app'";
        EXPECT_EQ(m_out, std::string("cmd:") + command + " " + shown + "\n" + echoed + c.statusLine);
        kill(left, SIGKILL);
        // A command given up on is our child, left unreaped (the program's end or the
        // system reaps it); what a command started is not ours.
        if (c.commandLeftRunning) {
            EXPECT_EQ(waitpid(left, nullptr, 0), left);
        }
        // Nothing else of ours is left, neither waiting nor a zombie.
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

// A verified download is handed over, and its events follow, even when the opener hangs.
TEST_F(Launch, HangingOpenerStillEndsTheHandOverWithItsEvents) {
    const std::string pidFile = m_dir + "/pid";
    testsupport::StubCommand opener(config::kOpenCommand, "", 0, "echo $$ > '" + pidFile + "'; exec sleep 30");
    DownloaderSettings settings = DownloaderProbe::quietSettings();
    settings.commandWaitMs = 500;
    DownloaderProbe downloader(settings);
    DownloaderProbe& probe = downloader;
    const std::string abcDigest = "900150983cd24fb0d6963f7d28e17f72";
    ASSERT_TRUE(testsupport::writeFile(m_dir + "/" + abcDigest + ".downloadtmp", "abc"));
    probe.identity().m_filePath = downloaderObject::string_to_wstring(m_dir);
    probe.identity().m_fileNameOld = downloaderObject::string_to_wstring(abcDigest + ".downloadtmp");
    probe.identity().m_fileNameNew = L"velunari.dmg";
    probe.package().m_md5 = abcDigest;

    bool handedOver = false;
    run([&] { handedOver = probe.dealDownloadFile(); });
    const pid_t left = pidIn(pidFile);
    EXPECT_TRUE(handedOver);
    EXPECT_EQ(probe.takeEvents().codes(), (std::vector<std::string>{"11216", "11218", "11219"}));
    EXPECT_NE(m_out.find("命令执行失败，返回码: -1\n"), std::string::npos) << m_out;
    EXPECT_EQ(opener.calls(), (Calls{{m_dir + "/velunari.dmg"}}));
    ASSERT_NE(left, -1);
    EXPECT_TRUE(running(left));
    kill(left, SIGKILL);
    waitpid(left, nullptr, 0);
}

// This process adopts the orphans of its descendants while it lives.
class Subreaper {
public:
    Subreaper() { m_set = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;
    bool set() const { return m_set; }

private:
    bool m_set = false;
};

// The processes whose parent is this one, from /proc.
std::vector<pid_t> ownChildren() {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (!proc) return children;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0) continue;
        const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the name: state, then the parent's pid.
        if (std::atol(stat.c_str() + close + 4) == getpid()) children.push_back(pid);
    }
    closedir(proc);
    return children;
}

// The program a process runs, "" when it cannot be told.
std::string programOf(pid_t pid) {
    char target[4096];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// A launcher that gave up on a hanging opener and ended leaves the opener alone: no
// copy of the launcher stays behind to wait for it. This process adopts whatever the
// launcher (a forked child here) leaves, so all of it can be seen.
TEST(HandOverLeftovers, OnlyTheHangingOpenerOutlivesTheLauncher) {
    const Subreaper subreaper;
    ASSERT_TRUE(subreaper.set());
    const testsupport::ScratchDir dir;
    const std::string pidFile = dir.path + "/pid";
    testsupport::StubCommand opener(config::kOpenCommand, "mounted\n", 0, "echo $$ > '" + pidFile + "'; exec sleep 30");
    const std::vector<pid_t> before = ownChildren();  // what earlier tests in this process left

    const pid_t launcher = fork();
    ASSERT_NE(launcher, -1);
    if (launcher == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        install::openPackage(config::kOpenCommand, L"/tmp/velunari.dmg", std::chrono::milliseconds(300), nullptr);
        _exit(0);
    }
    int status = -1;
    // A liveness bound: the launcher gives up on the opener after 300 ms.
    EXPECT_TRUE(waitFor([&] { return waitpid(launcher, &status, WNOHANG) == launcher; }, 30));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const pid_t command = pidIn(pidFile);
    ASSERT_NE(command, -1) << "the opener did not start";

    std::vector<pid_t> left;
    for (const pid_t pid : ownChildren()) {
        if (std::find(before.begin(), before.end(), pid) == before.end()) left.push_back(pid);
    }
    EXPECT_EQ(left, std::vector<pid_t>{command});
    const std::string self = programOf(getpid());
    for (const pid_t pid : left) EXPECT_NE(programOf(pid), self) << "a copy of the launcher is left: " << pid;
    kill(command, SIGKILL);
    for (const pid_t pid : left) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace
