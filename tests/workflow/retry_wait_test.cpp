// The waits before transfer retries and version query repeats: each lies before the
// event that announces the next attempt and grows w, 2w, 4w; a Retry-After is waited
// out instead; release ends a wait at once, and nothing more is reported after it.
// Times come from the downloader's seams (the wait it begins, each event it reports).
#include "launcher_config.h"
#include "support/captured_stdout.h"
#include "support/stub_command.h"
#include "support/transfer_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::TransferFixture;

constexpr int kWaitMark = 0;  // a mark that stands for a wait beginning, not an event

// One thing the worker did: an event it reported, or a wait it began (of waitMs).
struct Mark {
    int code;
    int64_t waitMs;
    Clock::time_point at;
};

std::string name(int code) { return code == kWaitMark ? "wait" : std::to_string(code); }

class RetryWait : public TransferFixture {
protected:
    // A downloader with these waits, pointed at services; its worker's waits and
    // events are marked from now on.
    void makeWatched(const DevServices& services, int64_t retryWaitMs) {
        DownloaderSettings settings = services.pointedAt(DownloaderProbe::quietSettings());
        settings.retryWaitMs = retryWaitMs;
        makeDownloader(settings);
        probe().beforeReport([this](int code) { mark(code, 0); });
        probe().beforeWait([this](int64_t ms) { mark(kWaitMark, ms); });
    }

    // The marks with these codes (kWaitMark for the waits), in order.
    std::vector<Mark> marks(const std::vector<int>& codes) {
        std::lock_guard<std::mutex> guard(m_marksMutex);
        std::vector<Mark> chosen;
        for (const Mark& m : m_marks) {
            for (const int code : codes) {
                if (m.code == code) chosen.push_back(m);
            }
        }
        return chosen;
    }

    static std::vector<std::string> names(const std::vector<Mark>& marks) {
        std::vector<std::string> out;
        for (const Mark& m : marks) out.push_back(name(m.code));
        return out;
    }

    bool waitBegun() { return !marks({kWaitMark}).empty(); }

    // Services with args (the package host always), a watched downloader with first wait
    // retryWaitMs pointed at them, then the query loop (query) or the transfer alone to its
    // end; the marks of codes and of the waits, in order.
    std::vector<Mark> runMarked(bool query, const std::vector<std::string>& args, int64_t retryWaitMs,
                                std::vector<int> codes) {
        testsupport::StubCommand opener(config::kOpenCommand);
        DevServices services(DevServices::Ports::automatic);
        EXPECT_TRUE(services.start(DevServices::Options().version(query).package().args(args)));
        makeWatched(services, retryWaitMs);
        if (!query) prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);
        // Liveness bound for the whole run: runQuery and runTransfer give up after kRunWait.
        if (query) {
            runQuery();
        } else {
            runTransfer();
        }
        codes.push_back(kWaitMark);
        return marks(codes);
    }

    // Each wait of the marks must have lasted at least what was chosen: the next mark
    // (the event that announces the attempt) comes no sooner. Lower bounds only.
    static void expectEachWaitKept(const std::vector<Mark>& marks) {
        for (size_t i = 0; i + 1 < marks.size(); ++i) {
            if (marks[i].code != kWaitMark) continue;
            SCOPED_TRACE("wait " + std::to_string(i) + " of " + std::to_string(marks[i].waitMs) + " ms");
            EXPECT_GE(marks[i + 1].at - marks[i].at, std::chrono::milliseconds(marks[i].waitMs));
        }
    }

private:
    void mark(int code, int64_t waitMs) {
        std::lock_guard<std::mutex> guard(m_marksMutex);
        m_marks.push_back({code, waitMs, Clock::now()});
    }

    std::mutex m_marksMutex;  // guards m_marks: the worker marks, the test reads
    std::vector<Mark> m_marks;
};

// w = 100 ms against services that fail every attempt: three waits of w, 2w, 4w
// (stretched by at most 20 %), each before the event that announces the next attempt.
struct OrderCase {
    const char* name;
    bool query;                         // the query loop (then the transfer); else the transfer alone
    std::vector<std::string> args;      // the services' faults
    std::vector<int> codes;             // the events whose order around the waits is checked
    std::vector<std::string> sequence;  // those events and the waits, in order
};

std::ostream& operator<<(std::ostream& out, const OrderCase& c) { return out << c.name; }

const OrderCase kOrderCases[] = {
    {"transfer_retries",
     false,
     {"--package-mode", "404"},
     {11215, 11225},
     {"wait", "11215", "wait", "11215", "wait", "11215", "11225"}},
    // Every query closed unanswered: three repeats, then the last failure, the built-in
    // package (its 11203 and 11204), which downloads.
    {"query_repeats",
     true,
     {"--version-mode", "close"},
     {11203, 11226, 11204},
     {"11203", "wait", "11226", "11203", "wait", "11226", "11203", "wait", "11226", "11203", "11203", "11204"}},
};

class RetryWaitOrder : public RetryWait, public testing::WithParamInterface<OrderCase> {};

TEST_P(RetryWaitOrder, WaitsDoubleAndComeBeforeTheAnnouncingEvent) {
    const OrderCase& c = GetParam();
    const std::vector<Mark> seen = runMarked(c.query, c.args, 100, c.codes);
    ASSERT_EQ(names(seen), c.sequence);
    const std::vector<Mark> waits = marks({kWaitMark});
    ASSERT_EQ(waits.size(), 3u);
    for (size_t k = 0; k < waits.size(); ++k) {
        SCOPED_TRACE("wait " + std::to_string(k + 1));
        const int64_t x = int64_t{100} << k;
        EXPECT_GE(waits[k].waitMs, x);
        EXPECT_LE(waits[k].waitMs, x + x / 5);
    }
    expectEachWaitKept(seen);
}

INSTANTIATE_TEST_SUITE_P(Loops, RetryWaitOrder, testing::ValuesIn(kOrderCases),
                         [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Release while the worker waits (30 s and more): it returns at once, and the attempt
// the wait was for is neither announced nor made.
struct ReleaseCase {
    const char* name;
    bool query;
    std::vector<std::string> args;
    int64_t retryWaitMs;
    int64_t lowestWaitMs, highestWaitMs;  // the wait chosen
    std::vector<std::string> codes;       // every event of the run
};

std::ostream& operator<<(std::ostream& out, const ReleaseCase& c) { return out << c.name; }

const ReleaseCase kReleaseCases[] = {
    {"transfer_backoff", false, {"--package-mode", "404"}, 30000, 30000, 36000, {"11201"}},
    // Retry-After: 120 is cut to 60 s, and taken even without a wait of the program's own.
    {"transfer_retry_after_120", false, {"--package-mode", "503:120"}, 0, 60000, 60000, {"11201"}},
    {"query_backoff", true, {"--version-mode", "close"}, 30000, 30000, 36000, {"11201", "11203"}},
    {"query_retry_after_120", true, {"--version-mode", "503:120"}, 0, 60000, 60000, {"11201", "11203"}},
};

class RetryWaitRelease : public RetryWait, public testing::WithParamInterface<ReleaseCase> {};

TEST_P(RetryWaitRelease, EndsTheWaitAtOnceAndReportsNothingMore) {
    const ReleaseCase& c = GetParam();
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().version(c.query).package(!c.query).args(c.args)));
    makeWatched(services, c.retryWaitMs);
    if (!c.query) prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);

    testsupport::CapturedStdout quiet;
    ASSERT_TRUE(c.query ? probe().startQuery() : probe().startTransfer());
    ASSERT_TRUE(waitFor([this] { return waitBegun(); }, kRunWait));
    const Clock::time_point releasing = Clock::now();
    downloader().release();
    // Liveness bound, not a speed check: the wait is 30 s or more, so a release that
    // waited it out would take far longer.
    EXPECT_LT(Clock::now() - releasing, std::chrono::seconds(10));
    quiet.take();

    const std::vector<Mark> waits = marks({kWaitMark});
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_GE(waits[0].waitMs, c.lowestWaitMs);
    EXPECT_LE(waits[0].waitMs, c.highestWaitMs);
    EXPECT_FALSE(probe().workerStarted());
    EXPECT_EQ(takeEvents().codes(), c.codes);
    EXPECT_EQ(outcome().finishes, 0);
    // The attempt after the wait was never made.
    EXPECT_EQ(services.versionLog().size(), c.query ? 1u : 0u);
    EXPECT_EQ(getRanges(services).size(), c.query ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Waits, RetryWaitRelease, testing::ValuesIn(kReleaseCases),
                         [](const testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

// A failed answer with Retry-After: 1: the next attempt waits that second, unstretched,
// although the program's own wait is 0; then it succeeds.
struct RetryAfterCase {
    const char* name;
    bool query;
    std::vector<std::string> args;
    std::vector<int> codes;
    std::vector<std::string> sequence;
};

std::ostream& operator<<(std::ostream& out, const RetryAfterCase& c) { return out << c.name; }

const RetryAfterCase kRetryAfterCases[] = {
    {"transfer", false, {"--package-mode", "503-once:1"}, {11214, 11215, 11225}, {"wait", "11215", "11214"}},
    {"query", true, {"--version-mode", "503-once:1"}, {11202, 11203, 11226}, {"11203", "wait", "11226", "11202"}},
};

class RetryWaitRetryAfter : public RetryWait, public testing::WithParamInterface<RetryAfterCase> {};

TEST_P(RetryWaitRetryAfter, IsWaitedOutInsteadOfTheBackoff) {
    const RetryAfterCase& c = GetParam();
    const std::vector<Mark> seen = runMarked(c.query, c.args, 0, c.codes);
    ASSERT_EQ(names(seen), c.sequence);
    EXPECT_EQ(marks({kWaitMark})[0].waitMs, 1000);
    expectEachWaitKept(seen);
    EXPECT_TRUE(outcome().quit);
}

INSTANTIATE_TEST_SUITE_P(Loops, RetryWaitRetryAfter, testing::ValuesIn(kRetryAfterCases),
                         [](const testing::TestParamInfo<RetryAfterCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
