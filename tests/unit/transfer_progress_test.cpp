// Transfer progress: the steps, events, lines and callback of each percent reported, and the
// progress function that turns libcurl's figures into the package's percent (no network).
#include "downloader/downloader_object.h"
#include "downloader/transfer.h"
#include "support/captured_stdout.h"
#include "support/demo_package.h"
#include "support/downloader_probe.h"
#include "support/event_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(DownloadProgress, StepsEventsLinesAndCallback) {
    struct Case {
        std::vector<int> percents;
        std::vector<std::string> codes;
        std::string lines;
        int finalStep;
    };
    const Case cases[] = {
        // A jump produces every step passed, in order; 100 % has a line but no event.
        {{0, 35, 100},
         testsupport::kEachProgressStepOnce,
         "downLoad Precent:10\ndownLoad Precent:20\ndownLoad Precent:30\ndownLoad Precent:40\n"
         "downLoad Precent:50\ndownLoad Precent:60\ndownLoad Precent:70\ndownLoad Precent:80\n"
         "downLoad Precent:90\ndownLoad Precent:100\n",
         10},
        // Staying within a step reports it once.
        {{5, 9, 10, 10, 19, 12}, {"11205"}, "downLoad Precent:10\n", 1},
        // A drop (a retry before the size is known) and a rise report the steps again.
        {{65, 37, 61},
         {"11205", "11206", "11207", "11208", "11209", "11210", "11208", "11209", "11210"},
         "downLoad Precent:10\ndownLoad Precent:20\ndownLoad Precent:30\ndownLoad Precent:40\n"
         "downLoad Precent:50\ndownLoad Precent:60\ndownLoad Precent:40\ndownLoad Precent:50\n"
         "downLoad Precent:60\n",
         6},
        {{0, 3}, {}, "", 0},
    };
    DownloaderProbe downloader(DownloaderProbe::quietSettings());
    DownloaderProbe& probe = downloader;
    for (const Case& c : cases) {
        probe.progressStep() = 0;
        probe.takeEvents();
        std::vector<std::pair<int, bool>> calls;
        downloader.setdownloadProgress([&calls](int percent, bool flag) { calls.emplace_back(percent, flag); });

        testsupport::CapturedStdout captured;
        for (int percent : c.percents) probe.downloadProgress(percent);
        EXPECT_EQ(captured.take(), c.lines);

        EXPECT_EQ(probe.takeEvents().codes(), c.codes);
        EXPECT_EQ(probe.progressStep(), c.finalStep);
        ASSERT_EQ(calls.size(), c.percents.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].first, c.percents[i]);
            EXPECT_TRUE(calls[i].second);
        }
    }
    downloader.setdownloadProgress(nullptr);
}

TEST(ProgressFunction, PercentOfThePackageAsKnownNeverOfAPart) {
    struct Case {
        const char* name;
        int64_t probed;
        int64_t known;  // the package's size as known for the answer: its own total, else the probe's
        int64_t offset;
        double dltotal;  // the answer's own length: never the whole
        double dlnow;
        std::vector<int> reported;  // empty: no progress report
    };
    const Case cases[] = {
        {"fresh, size known", 1000, 1000, 0, 1000, 455, {45}},
        {"resumed, size known", 1000, 1000, 450, 550, 100, {55}},
        {"before the answer, the probe's size stands in", 1000, 1000, 600, 0, 0, {60}},
        {"a part's length is not the package's", -1, -1, 600, 400, 400, {}},
        {"a part against the total its answer gave", -1, 2000, 600, 400, 400, {50}},
        {"past the package's size: no figure", 1000, 1000, 600, 0, 401, {}},
        {"nothing known yet", -1, -1, 0, 0, 0, {}},
        {"no probe made and nothing known", 0, -1, 0, 0, 0, {}},
        {"the file already holds the whole package", 1000, 1000, 1000, 0, 0, {100}},
        {"done", 1000, 1000, 0, 1000, 1000, {100}},
    };
    DownloaderProbe downloader(DownloaderProbe::quietSettings());
    DownloaderProbe& probe = downloader;
    for (const Case& c : cases) {
        probe.progressStep() = 0;
        std::vector<int> reported;
        downloader.setdownloadProgress([&reported](int percent, bool) { reported.push_back(percent); });
        DownloadProgressRecord record;
        record.total = c.probed;
        record.known = c.known;
        record.offset = c.offset;
        {
            testsupport::CapturedStdout quiet;
            EXPECT_EQ(probe.progress(record, c.dltotal, c.dlnow), 0) << c.name;
        }
        EXPECT_EQ(reported, c.reported) << c.name;
    }
    probe.takeEvents();

    // Once the work is stopped every call aborts, and nothing is reported.
    std::vector<int> reported;
    downloader.setdownloadProgress([&reported](int percent, bool) { reported.push_back(percent); });
    downloader.release();
    ASSERT_FALSE(probe.running());
    DownloadProgressRecord record;
    record.total = 1000;
    EXPECT_EQ(probe.progress(record, 1000, 500), 1);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(probe.queued(), 0u);
}

// A stall limit below zero is exceeded at once, so the watchdog's place is seen without waiting.
TEST(ProgressFunction, WatchdogAppliesAlsoToAWholeFile) {
    struct Case {
        const char* name;
        int64_t probed;
        int64_t offset;
        double dlnow;
    };
    const Case cases[] = {
        {"bytes arriving", 1000, 0, 10},
        {"the file already holds the whole package", 1000, 1000, 0},
    };
    DownloaderSettings settings = DownloaderProbe::quietSettings();
    settings.stallLimitMs = -1;
    for (const Case& c : cases) {
        DownloaderProbe downloader(settings);
        DownloaderProbe& probe = downloader;
        std::vector<int> reported;
        downloader.setdownloadProgress([&reported](int percent, bool) { reported.push_back(percent); });
        DownloadProgressRecord record;
        record.total = c.probed;
        record.offset = c.offset;
        EXPECT_EQ(probe.progress(record, 1000, c.dlnow), 1) << c.name;
        EXPECT_TRUE(reported.empty()) << c.name;
    }
}

}  // namespace
