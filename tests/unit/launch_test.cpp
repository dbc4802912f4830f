// Handing a path to the opener or the client starter, and the platform choice.
#include "downloader/downloader_object.h"
#include "launcher_config.h"
#include "platform/system.h"
#include "support/captured_stdout.h"
#include "support/downloader_probe.h"
#include "support/scoped_env.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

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
    downloaderObject m_downloader{DownloaderProbe::quietSettings()};
    DownloaderProbe m_probe{m_downloader};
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

TEST(PlatformChoice, ThisMachine) {
    utsname name;
    ASSERT_EQ(uname(&name), 0);
    downloaderObject downloader(DownloaderProbe::quietSettings());
    DownloaderProbe probe(downloader);
    probe.initPlatForm();
    EXPECT_EQ(probe.identity().m_clientType, "MAC");
    // The machine rule itself is the table of PlatformChoice.OnlyTheMachineNameAarch64IsArm.
    EXPECT_EQ(probe.identity().m_platform, platform::isArmMachineName(name.machine) ? "mac_arm" : "mac_intel");
}

}  // namespace
