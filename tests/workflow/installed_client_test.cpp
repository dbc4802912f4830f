// Start-up with the client already installed: start it, report, quit; no query.
#include "downloader/downloader_object.h"
#include "launcher_config.h"
#include "support/captured_stdout.h"
#include "support/downloader_probe.h"
#include "support/scoped_env.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

class InstalledClient : public testing::Test {
protected:
    void SetUp() override {
        m_homeEnv.emplace("HOME", m_home);
        // A plain file counts: only existence is tested.
        std::filesystem::create_directories(std::filesystem::path(m_clientPath).parent_path());
        ASSERT_TRUE(testsupport::writeFile(m_clientPath, ""));
    }
    void TearDown() override {
        unlink(m_clientPath.c_str());
        testsupport::removeTree(m_home);
    }
    // Start-up of a downloader with these settings, to its quit; the event codes it
    // queued, and what it printed.
    struct Run {
        bool quitCalled = false;
        std::vector<std::string> codes;
        std::string output;
    };
    Run startUp(DownloaderSettings settings) {
        // No sender, so the records stay queued until they are read.
        settings.clientPath = m_clientPath;
        DownloaderProbe downloader(settings);
        DownloaderProbe& probe = downloader;
        Run run;
        downloader.setQuitCallBack([&run] { run.quitCalled = true; });
        testsupport::CapturedStdout captured;
        downloader.init();
        downloader.startWork();
        run.output = captured.take();
        EXPECT_FALSE(probe.workerStarted()) << "no query, no transfer";
        run.codes = probe.takeEvents().codes();
        return run;
    }

    std::string m_home = testsupport::makeTempDir();
    std::string m_clientPath = m_home + "/Applications/Pellendor.app";  // the test's own installed client
    std::optional<testsupport::ScopedEnv> m_homeEnv;                    // HOME is m_home from SetUp on
};

TEST_F(InstalledClient, ClientIsStartedAndTheLauncherQuits) {
    testsupport::StubCommand starter(config::kClientStartCommand);
    const Run run = startUp(DownloaderProbe::quietSettings());

    EXPECT_TRUE(run.quitCalled);
    EXPECT_EQ(run.codes, (std::vector<std::string>{"11201", "11221", "11224"}));
    EXPECT_EQ(starter.calls(), (std::vector<std::vector<std::string>>{{m_clientPath}}));
    EXPECT_NE(run.output.find(std::string("cmd:") + config::kClientStartCommand + " '" + m_clientPath + "'\n"),
              std::string::npos);
    EXPECT_EQ(testsupport::readFile(m_home + "/.zorva_ipc_file.txt"), "velunari");
}

// A starter that never ends does not keep the launcher from reporting and quitting.
TEST_F(InstalledClient, HangingStarterStillEndsWithTheEventAndTheQuit) {
    const std::string pidFile = m_home + "/starter.pid";
    testsupport::StubCommand starter(config::kClientStartCommand, "", 0, "echo $$ > '" + pidFile + "'; exec sleep 30");
    DownloaderSettings settings = DownloaderProbe::quietSettings();
    settings.commandWaitMs = 500;
    const Run run = startUp(settings);

    EXPECT_TRUE(run.quitCalled);
    EXPECT_EQ(run.codes, (std::vector<std::string>{"11201", "11221", "11224"}));
    EXPECT_NE(run.output.find("命令执行失败，返回码: -1\n"), std::string::npos) << run.output;
    // A liveness bound for the starter to have written its pid, not a speed check.
    ASSERT_TRUE(waitFor([&] { return testsupport::readFile(pidFile).find('\n') != std::string::npos; }, 10));
    kill(static_cast<pid_t>(std::stol(testsupport::readFile(pidFile))), SIGKILL);
}

}  // namespace
