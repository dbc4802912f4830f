// A console nobody reads: the launcher's standard output is a pipe that no one empties while it
// runs (a paused terminal, a stalled log reader). The download and the reports go on; once the
// pipe is read, the lines are there in the order they were written.
#include "build_paths.h"
#include "launcher_config.h"
#include "support/event_log.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: it brings in Xlib, whose macros clash with names in other headers.
#include "support/e2e.h"

namespace {

using testsupport::EventLog;
using ConsoleTest = e2e::LauncherE2eTest;

TEST_F(ConsoleTest, AStdoutNobodyReadsHoldsUpNeitherTheDownloadNorTheReports) {
    DevServices services;
    // Every answer of the report service printed as a line of about 1 KiB: far more than the
    // pipe holds.
    ASSERT_TRUE(services.start(DevServices::Options().all().reportMode("long:1000")));
    testsupport::StubCommand opener(config::kOpenCommand);

    // A FIFO whose read end the test holds open without reading, cut to one page.
    const std::string fifo = home + "/stdout.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);

    const pid_t launcher = e2e::spawn({std::string(build_paths::kBuildDir) + "/launcher"}, fifo, home + "/stderr.txt",
                                      home, {"HOME=" + home, "XDG_STATE_HOME="});
    ASSERT_GT(launcher, 0);
    running.push_back(launcher);
    // Nobody reads while the package is fetched, checked and handed over and every event is
    // delivered (a liveness bound: a writer that waits for a reader waits for ever).
    const bool handedOver = waitFor(
        [&] {
            const std::vector<std::string> codes = EventLog::fromReportLog(services.reportLog()).codes();
            return !opener.calls().empty() && std::find(codes.begin(), codes.end(), "11219") != codes.end();
        },
        60);

    // Read only now, while the program ends: everything it wrote, in its order.
    std::string output;
    std::thread readAll([&] {
        fcntl(reader, F_SETFL, 0);
        char buffer[4096];
        ssize_t n;
        while ((n = read(reader, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    });
    const int status = waitForExit(launcher, 60);
    if (status < 0) kill(launcher, SIGKILL);
    readAll.join();
    close(reader);

    ASSERT_TRUE(handedOver) << "the run did not finish while stdout was not read";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(opener.calls().size(), 1u);
    const EventLog delivered = EventLog::fromReportLog(services.reportLog());
    EXPECT_EQ(delivered.codes().back(), "11219");

    // One answer line per delivered event, in the order the events were posted.
    std::vector<std::string> answered;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("reportThreadFun--request:{\"code\":0}") != std::string::npos) answered.push_back(line);
    }
    EXPECT_EQ(answered.size(), delivered.codes().size()) << output.substr(0, 2000);
    EXPECT_EQ(output.find("lines dropped"), std::string::npos) << "the queue holds a whole run";
    const size_t progress = output.find("downLoad Precent:100\n");
    EXPECT_NE(progress, std::string::npos);
    EXPECT_LT(output.find("downLoad Precent:10\n"), progress);
}

}  // namespace
