// Each test runs in namespaces of its own (see the fixture): its folders are fresh tmpfs
// mounts, and the program it starts sees the loopback alone, so it finds no network card.
#include "launcher_config.h"
#include "support/event_log.h"
#include "support/services.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// Last: it brings in Xlib, whose macros clash with names in other headers.
#include "support/e2e.h"

namespace {

using IsolationTest = e2e::LauncherE2eTest;

// A mount of its own: another device than the folder above it.
bool mountPoint(const std::string& folder) {
    struct stat self {};
    struct stat parent {};
    return stat(folder.c_str(), &self) == 0 && stat((folder + "/..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return {"(cannot be read)"};
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(IsolationTest, FoldersSharedWithOtherTestsAreMountsOfTheTestsOwn) {
    const std::string clientPath = config::kClientPath;
    const struct {
        std::string folder;
        std::vector<std::string> held;
    } cases[] = {
        {clientPath.substr(0, clientPath.rfind('/')), {}},
        // Only the socket of this test's Xvfb (":N" is the socket "XN").
        {"/tmp/.X11-unix", {"X" + display.name().substr(1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_TRUE(mountPoint(c.folder));
        EXPECT_EQ(entries(c.folder), c.held);
    }
}

TEST_F(IsolationTest, ProgramFindsNoNetworkCardAndReportsAnEmptyAddress) {
    DevServices services;
    ASSERT_TRUE(services.start(DevServices::Options().report()));
    const pid_t launcher = launch();
    // Liveness bounds only: the address is printed at the start, the first event sent soon after.
    EXPECT_TRUE(waitFor([&] { return output(0).find("macdizhi:") != std::string::npos; }, 30));
    // Printed in one write, right after other text of the program's.
    EXPECT_NE(output(0).find("macdizhi:\n"), std::string::npos) << output(0);
    ASSERT_TRUE(waitFor([&] { return !services.reportLog().empty(); }, 30));
    const Json::Value first = testsupport::EventLog::fromReportLog(services.reportLog()).records().front();
    EXPECT_EQ(first["mac"].asString(), "") << first;
    killLauncher(launcher);
}

}  // namespace
