// Release while the worker is between two steps: a transfer whose retry is about to
// start, and a version query about to be repeated. Release must return, leave no thread
// of the object running and lose none of the events queued before or during it.
#include "downloader/downloader_object.h"
#include "launcher_config.h"
#include "support/captured_stdout.h"
#include "support/downloader_probe.h"
#include "support/scoped_env.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The worker is held at an event by the downloader's report seam; release then runs on
// the test's thread, and the worker goes on once release has cleared the work flag. It
// finishes the step it was in and must not start the next.
struct Case {
    const char* name;
    bool query;                      // the query loop; else the transfer loop alone
    std::vector<std::string> args;   // the services' faults
    int holdAt;                      // the event the worker is held at
    std::vector<std::string> codes;  // every event of the run, in order
};

size_t gets(const DevServices& services) {
    size_t count = 0;
    for (const Json::Value& line : services.packageLog()) count += line["method"].asString() == "GET" ? 1 : 0;
    return count;
}

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const Case kCases[] = {
    // The first attempt fails at once (404): after the wait, its retry event is the worker's next report.
    {"transfer_retry_about_to_start", false, {"--package-mode", "404"}, 11215, {"11201", "11215"}},
    // The first query is closed without an answer: its failure, the wait and the repeat come next.
    {"query_repeat_about_to_start", true, {"--version-mode", "close"}, 11226, {"11201", "11203", "11226"}},
    // Released at the failure, before the wait: the repeat is not announced.
    {"query_failed_before_the_wait", true, {"--version-mode", "close"}, 11203, {"11201", "11203"}},
};

class ReleaseBetweenSteps : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { m_homeEnv.emplace("HOME", m_home); }
    void TearDown() override { testsupport::removeTree(m_home); }
    std::string m_home = testsupport::makeTempDir();
    std::optional<testsupport::ScopedEnv> m_homeEnv;  // HOME is m_home from SetUp on
};

TEST_P(ReleaseBetweenSteps, ReturnsWithNoThreadLeftAndEveryEventKept) {
    const Case& c = GetParam();
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().version(c.query).package(!c.query).args(c.args)));
    DownloaderProbe downloader(services.pointedAt(DownloaderProbe::quietSettings()));
    DownloaderProbe& probe = downloader;
    testsupport::CapturedStdout quiet;
    downloader.init();
    bool finished = false;
    downloader.setdownloadFinishCallBack([&finished](bool, std::wstring) { finished = true; });
    if (!c.query) probe.preparePackage(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);

    // The worker's event c.holdAt holds it until release has cleared the work flag; it
    // then queues that event and must not start the next step.
    std::atomic<bool> held{false};
    const std::thread::id testThread = std::this_thread::get_id();
    probe.beforeReport([&](int code) {
        if (std::this_thread::get_id() == testThread || code != c.holdAt || held.exchange(true)) return;
        waitFor([&] { return !probe.running(); }, kServiceWait);
    });
    const bool started = c.query ? probe.startQuery() : probe.startTransfer();
    const bool waiting = started && waitFor([&] { return held.load(); }, kServiceWait);
    downloader.release();
    quiet.take();
    ASSERT_TRUE(started);
    ASSERT_TRUE(waiting);

    EXPECT_FALSE(probe.workerStarted());
    EXPECT_EQ(probe.takeEvents().codes(), c.codes);
    EXPECT_FALSE(finished);
    // No second request: the next step never started.
    EXPECT_EQ(services.versionLog().size(), c.query ? 1u : 0u);
    EXPECT_EQ(gets(services), c.query ? 0u : 1u);
    // A second release finds nothing left to do.
    downloader.release();
    EXPECT_EQ(probe.queued(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Steps, ReleaseBetweenSteps, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
