// Whole runs of the real launcher under Xvfb against the local services: runs that end
// with the package opened (first run, services down, an awkward home folder; the events
// of a run without report service left in the spool), a package host that fails, and runs
// killed mid-transfer that the next run resumes.
#include "launcher_config.h"
#include "report/cipher.h"
#include "report/spool.h"
#include "support/demo_package.h"
#include "support/event_log.h"
#include "support/hex_digest.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Last: it brings in Xlib, whose macros clash with names in other headers.
#include "support/e2e.h"

namespace {

using e2e::Rgb;
using e2e::Shot;
using testsupport::EventLog;
using testsupport::ScratchDir;
using Calls = std::vector<std::vector<std::string>>;

constexpr const char* kPackageName = "velunari.dmg";
constexpr const char* kPartialSuffix = ".downloadtmp";

std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Everything a run that opens the package reports from the query's answer on, in order.
const std::vector<std::string> kOpenedRunTail =
    joined({"11204"}, joined(testsupport::kEachProgressStepOnce, testsupport::kPlacedCodes));

// Names in folder that end in the partial file's suffix.
std::vector<std::string> partialFiles(const std::string& folder) {
    std::vector<std::string> found;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return found;
    const std::string suffix = kPartialSuffix;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

long long fileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Writes size bytes of a seeded generator's output to path; their MD5, or "" on failure.
std::string writeSeededPackage(const std::string& path, uint64_t size, uint64_t seed) {
    {
        std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
        if (!file) return "";
        std::mt19937_64 generator(seed);
        std::vector<uint64_t> block(1 << 17);  // 1 MiB
        for (uint64_t written = 0; written < size; written += block.size() * sizeof(uint64_t)) {
            for (uint64_t& word : block) word = generator();
            const size_t bytes =
                static_cast<size_t>(std::min<uint64_t>(size - written, block.size() * sizeof(uint64_t)));
            if (std::fwrite(block.data(), 1, bytes, file.get()) != bytes) return "";
        }
        if (std::fflush(file.get()) != 0) return "";
    }
    return testsupport::hexMd5OfFile(path);
}

// The platform the launcher names this machine, whose built-in package it falls back to.
std::string hostPlatform() {
    utsname name{};
    uname(&name);
    return std::string(name.machine) == "aarch64" ? "mac_arm" : "mac_intel";
}

std::string fallbackDigest(const std::string& platform) {
    return platform == "mac_arm" ? config::kFallbackMd5MacArm : config::kFallbackMd5MacIntel;
}

using ScenarioTest = e2e::LauncherE2eTest;

// ---- Runs that end with the package opened -------------------------------------------

// What the per-case checks get to look at once the run has ended.
struct FinishedRun {
    const DevServices& services;
    std::string home;
    std::string output;  // the launcher's standard output
};

struct OpenedRunCase {
    const char* name;
    bool versionService;   // false: not started
    bool reportService;    // false: not started
    const char* homeName;  // "" for the fixture's home, else a folder of that name inside it
    void (*check)(const FinishedRun& run);
};

void checkFirstRun(const FinishedRun& run) {
    const EventLog found = EventLog::fromReportLog(run.services.reportLog());
    EXPECT_EQ(found.codes(), joined({"11201", "11221", "11202"}, kOpenedRunTail));
    EXPECT_EQ(found.first("11204")["url"].asString(), DevServices::packageUrl("mac_intel"));
    const std::string served = testsupport::hexMd5OfFile(DevServices::packagePath("mac_intel"));
    EXPECT_EQ(found.first("11216")["md5_file"].asString(), served);
    EXPECT_EQ(found.first("11216")["md5_dst"].asString(), served);
    EXPECT_EQ(run.services.versionLog().size(), 1u);
}

void checkBuiltInPackage(const FinishedRun& run) {
    const EventLog log = EventLog::fromReportLog(run.services.reportLog());
    const std::vector<Json::Value>& found = log.records();
    // Four failed queries, three of them repeated, then the built-in package's own failure
    // event and the transfer of the built-in package.
    EXPECT_EQ(log.codes(),
              joined({"11201", "11221", "11203", "11226", "11203", "11226", "11203", "11226", "11203", "11203"},
                     kOpenedRunTail));
    std::vector<std::string> retryTimes;
    for (const Json::Value& record : log.withCode("11226")) retryTimes.push_back(record["retryTime"].asString());
    EXPECT_EQ(retryTimes, (std::vector<std::string>{"1", "2", "3"}));
    // Each query was refused (libcurl's "could not connect"); the fallback's own event
    // still shows the empty answer.
    for (size_t i = 2; i <= 8 && i < found.size(); i += 2) {
        EXPECT_EQ(found[i]["action"].asString(), "requestVersion") << "record " << i;
        EXPECT_EQ(found[i]["errcode"].asString(), "7") << "record " << i;
    }
    if (found.size() > 9) {
        EXPECT_EQ(found[9]["url"].asString(), "");
        EXPECT_EQ(found[9]["md5"].asString(), "");
    }
    const Json::Value chosen = log.first("11204");
    EXPECT_EQ(chosen["url"].asString(), DevServices::packageUrl(hostPlatform()));
    EXPECT_EQ(chosen["md5"].asString(), fallbackDigest(hostPlatform()));
    EXPECT_EQ(log.first("11216")["md5_file"].asString(), fallbackDigest(hostPlatform()));
}

void checkHomeKeptWhole(const FinishedRun& run) {
    const EventLog found = EventLog::fromReportLog(run.services.reportLog());
    ASSERT_FALSE(found.empty());
    for (const Json::Value& record : found.records()) {
        EXPECT_EQ(record["filePathSave"].asString(), run.home) << "event " << record["code"].asString();
    }
    EXPECT_EQ(testsupport::readFile(run.home + "/.zorva_ipc_file.txt"), "velunari") << "the hand-off file";
}

void checkReportsPrintedAsFailed(const FinishedRun& run) {
    std::vector<std::string> failed;
    std::vector<std::string> records;  // as printed, with the line end each record ends in
    std::istringstream lines(run.output);
    const std::string prefix = "request-err:";
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find("reportThreadFun--request:"), std::string::npos) << "an answer was printed: " << line;
        // The sender's line may follow the worker's "md5:<digest>", which has no line end.
        const size_t at = line.find(prefix);
        if (at == std::string::npos) continue;
        Json::Value record;
        records.push_back(line.substr(at + prefix.size()) + "\n");
        std::istringstream text(records.back());
        failed.push_back(Json::parseFromStream(Json::CharReaderBuilder(), text, &record, nullptr)
                             ? record["code"].asString()
                             : "unreadable: " + line);
    }
    EXPECT_EQ(failed, joined({"11201", "11221", "11202"}, kOpenedRunTail)) << run.output;
    EXPECT_TRUE(run.services.reportLog().empty());

    // Each one waits in the spool under the home folder (XDG_STATE_HOME is empty), with the
    // stamp and the body its post carried.
    const std::string spool = run.home + "/.local/state/pellendor-launcher/events";
    std::vector<SpooledRecord> spooled;
    EXPECT_TRUE(parseSpool(testsupport::readFile(spool), spooled));
    ASSERT_EQ(spooled.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(spooled[i].body, AESHelper::aes_encrypt(records[i], spooled[i].stamp.substr(3, 16))) << i;
    struct stat info {};
    ASSERT_EQ(stat(spool.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

const OpenedRunCase kOpenedRuns[] = {
    {"FirstRun", true, true, "", checkFirstRun},
    {"VersionServiceDownFallsBackToTheBuiltInPackage", false, true, "", checkBuiltInPackage},
    {"HomeWithSpacesAndQuotes", true, true, "a home with spaces, 'single' and \"double\" quotes", checkHomeKeptWhole},
    {"ReportServiceDown", true, false, "", checkReportsPrintedAsFailed},
};

// Test names and failure messages show the case by its name.
void PrintTo(const OpenedRunCase& run, std::ostream* out) { *out << run.name; }

class OpenedRunTest : public ScenarioTest, public testing::WithParamInterface<OpenedRunCase> {};

TEST_P(OpenedRunTest, EndsWithThePackageOpenedOnceAndNoPartialFile) {
    const OpenedRunCase& run = GetParam();
    DevServices services;
    ASSERT_TRUE(services.start(DevServices::Options().version(run.versionService).package().report(run.reportService)));
    testsupport::StubCommand opener(config::kOpenCommand);
    std::string runHome = home;
    if (*run.homeName != '\0') {
        runHome = home + "/" + run.homeName;
        ASSERT_EQ(mkdir(runHome.c_str(), 0700), 0);
    }

    const pid_t launcher = launch(runHome);
    ASSERT_EQ(waitForExit(launcher, 180), 0) << "stderr: " << errorOutput(0);

    const std::string package = runHome + "/" + kPackageName;
    EXPECT_EQ(opener.calls(), (Calls{{package}}));
    const std::string served = DevServices::packagePath(run.versionService ? "mac_intel" : hostPlatform());
    const std::string received = testsupport::readFile(package);
    EXPECT_FALSE(received.empty());
    EXPECT_TRUE(received == testsupport::readFile(served)) << "the opened package differs from " << served;
    EXPECT_EQ(partialFiles(runHome), std::vector<std::string>{});
    run.check({services, runHome, output(0)});
}

INSTANTIATE_TEST_SUITE_P(Runs, OpenedRunTest, testing::ValuesIn(kOpenedRuns),
                         [](const testing::TestParamInfo<OpenedRunCase>& info) { return info.param.name; });

// ---- A package host that fails ------------------------------------------------------

// The open-URL button at a point above its label: a light blue, about (11, 144, 184), where
// the downloading screen shows its dark blue background.
bool failureButtonShown(const Shot& shot) {
    if (shot.rgb.empty()) return false;
    const Rgb c = shot.at(600, 510);
    return c.r < 40 && c.g > 110 && c.b > 150;
}
bool bright(Rgb c) { return c.r > 180 && c.g > 180 && c.b > 180; }

TEST_F(ScenarioTest, FailingPackageHostEndsOnTheFailureScreenUntilTheUserClosesIt) {
    DevServices services;
    ASSERT_TRUE(services.start(DevServices::Options().all().packageMode("404")));
    testsupport::StubCommand opener(config::kOpenCommand);
    const pid_t launcher = launch();
    const ::Window window = waitForWindow(launcher);
    // A launcher that ended silently with 1 found the instance port taken by another copy.
    ASSERT_NE(window, 0u) << "exit status " << waitForExit(launcher, 0) << "; stderr: " << errorOutput(0);

    ASSERT_TRUE(waitFor([&] { return EventLog::fromReportLog(services.reportLog()).has("11225"); }, 60))
        << "no final transfer failure; stdout: " << output(0);
    const EventLog found = EventLog::fromReportLog(services.reportLog());
    EXPECT_EQ(found.codes(),
              (std::vector<std::string>{"11201", "11221", "11202", "11204", "11215", "11215", "11215", "11225"}));
    std::vector<std::string> times;
    for (const Json::Value& record : found.withCode("11215")) times.push_back(record["times"].asString());
    EXPECT_EQ(times, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(found.first("11225")["percent"].asString(), "0");
    EXPECT_EQ(partialFiles(home).size(), 1u) << "the partial file stays for a later run";

    int x = 0;
    int y = 0;
    display.origin(window, x, y);
    Shot failed;
    waitFor([&] { return failureButtonShown(failed = display.shot(x, y, e2e::kWindowWidth, e2e::kWindowHeight)); }, 10);
    failed.save("scenario_failed");
    ASSERT_TRUE(failureButtonShown(failed)) << "no open-URL button on the screen";
    EXPECT_EQ(failed.count(499, 501, 550, 525, bright), 0) << "the percent figure is gone";

    // Nothing ends the run but the user.
    EXPECT_EQ(waitForExit(launcher, 3), -1) << "the launcher ended by itself after the failure";
    const Point close = centreOf("close");
    mouseAt(x + close.x, y + close.y, {"click", "1"});
    EXPECT_EQ(waitForExit(launcher, 30), 0) << "stderr: " << errorOutput(0);
    EXPECT_TRUE(opener.calls().empty());
}

// ---- Runs killed mid-transfer -------------------------------------------------------

TEST_F(ScenarioTest, RunsKilledMidTransferAreResumedUntilOneOpensThePackage) {
    constexpr uint64_t kSize = 256ull << 20;
    constexpr int kKills = 10;
    // The package (kept out of the services' folder, which a failed test leaves behind).
    ScratchDir root;
    ASSERT_EQ(mkdir((root.path + "/big").c_str(), 0755), 0);
    const std::string md5 = writeSeededPackage(root.path + "/big/pellendor-big.dmg", kSize, 20261216);
    ASSERT_EQ(md5.size(), 32u);

    DevServices services;
    const std::string answer = services.dir() + "/answer.json";
    ASSERT_TRUE(testsupport::writeFile(answer, "{\"code\":0,\"result\":{\"pkgUrl\":\"https://" +
                                                   std::string(config::kPackageHost) +
                                                   "/big/pellendor-big.dmg\",\"md5\":\"" + md5 +
                                                   "\",\"versionName\":\"1.1.7\",\"versionCode\":117}}"));
    // 24 MiB a second: about ten seconds of transfer in all.
    ASSERT_TRUE(services.start(
        DevServices::Options().all().packageRoot(root.path).versionAnswer(answer).packageMode("slow:25165824")));
    testsupport::StubCommand opener(config::kOpenCommand);
    const std::string partial = home + "/" + md5 + kPartialSuffix;

    // Kill points: seeded, sorted, between 5 % and 90 % of the package.
    std::mt19937_64 generator(7);
    std::uniform_int_distribution<long long> point(static_cast<long long>(kSize / 20),
                                                   static_cast<long long>(kSize / 10 * 9));
    std::vector<long long> thresholds(kKills);
    for (long long& threshold : thresholds) threshold = point(generator);
    std::sort(thresholds.begin(), thresholds.end());

    std::vector<std::string> expectedRanges{""};  // the first run asks for the whole file
    for (int run = 0; run < kKills; ++run) {
        // Each run must itself have added to the file before it is killed.
        const long long target = std::max(thresholds[run], fileSize(partial) + (1ll << 20));
        const pid_t launcher = launch();
        ASSERT_GT(launcher, 0);
        const bool passed = waitFor([&] { return fileSize(partial) > target || !stillRunning(launcher); }, 120);
        ASSERT_TRUE(passed && stillRunning(launcher))
            << "run " << run << " never passed byte " << target << "; stderr: " << errorOutput(run);
        EXPECT_EQ(killLauncher(launcher), 128 + SIGKILL);
        ASSERT_TRUE(opener.calls().empty()) << "run " << run << " opened the package before its kill";
        const long long left = fileSize(partial);
        ASSERT_GT(left, target);
        ASSERT_LT(left, static_cast<long long>(kSize));
        expectedRanges.push_back("bytes=" + std::to_string(left) + "-");
    }

    const pid_t last = launch();
    ASSERT_EQ(waitForExit(last, 300), 0) << "stderr: " << errorOutput(kKills);
    const std::string package = home + "/" + kPackageName;
    EXPECT_EQ(opener.calls(), (Calls{{package}}));
    EXPECT_EQ(testsupport::hexMd5OfFile(package), md5);
    EXPECT_EQ(partialFiles(home), std::vector<std::string>{});

    // Every run asked for the bytes from where the killed one had left the file.
    std::vector<std::string> ranges;
    for (const Json::Value& request : services.packageLog()) {
        if (request["method"].asString() == "GET") ranges.push_back(request["range"].asString());
    }
    EXPECT_EQ(ranges, expectedRanges);
}

}  // namespace
