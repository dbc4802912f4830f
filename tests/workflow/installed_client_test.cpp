// Start-up with the client already installed: start it, report, quit; no query.
#include "downloader/downloader_object.h"
#include "launcher_config.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

class InstalledClient : public testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) m_savedHome = home;
        setenv("HOME", m_home.c_str(), 1);
        // A plain file counts: only existence is tested.
        std::filesystem::create_directories(std::filesystem::path(config::kClientPath).parent_path());
        ASSERT_TRUE(testsupport::writeFile(config::kClientPath, ""));
    }
    void TearDown() override {
        unlink(config::kClientPath);
        setenv("HOME", m_savedHome.c_str(), 1);
        testsupport::removeTree(m_home);
    }
    std::string m_home = testsupport::makeTempDir();
    std::string m_savedHome;
};

TEST_F(InstalledClient, ClientIsStartedAndTheLauncherQuits) {
    testsupport::StubCommand starter(config::kClientStartCommand);
    downloaderObject& downloader = downloaderObject::instance();
    // Hold the queue so that the sender cannot take the records before they are read.
    std::unique_lock<std::recursive_mutex> queue(downloader.m_reportMutex);

    bool quitCalled = false;
    downloader.m_quitCallBack = [&] { quitCalled = true; };
    testing::internal::CaptureStdout();
    downloader.init();
    downloader.startWork();
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(quitCalled);
    {
        std::lock_guard<std::mutex> guard(downloader.m_threadMutex);
        EXPECT_FALSE(downloader.m_requestThread.joinable());
        EXPECT_FALSE(downloader.m_downloadThread.joinable());
    }
    std::vector<std::string> codes;
    for (const std::string& record : downloader.m_reportList) {
        Json::Value value;
        Json::Reader().parse(record, value);
        codes.push_back(value["code"].asString());
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"11201", "11221", "11224"}));
    downloader.m_reportList.clear();
    queue.unlock();

    EXPECT_EQ(starter.calls(), (std::vector<std::vector<std::string>>{{config::kClientPath}}));
    EXPECT_NE(output.find(std::string("cmd:") + config::kClientStartCommand + " '" + config::kClientPath + "'\n"),
              std::string::npos);
    EXPECT_EQ(testsupport::readFile(m_home + "/.zorva_ipc_file.txt"), "velunari");
}

}  // namespace
