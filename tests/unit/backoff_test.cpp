// The wait before a retry: w, 2w, 4w stretched by up to 20 %, or the answer's
// Retry-After unstretched, never more than 60 s.
#include "downloader/backoff.h"
#include "downloader/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>

namespace {

struct Case {
    const char* name;
    int attempt;
    int64_t baseMs;
    int64_t retryAfterSeconds;  // 0: none
    double unitRandom;
    int64_t expectedMs;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// clang-format off
const Case kCases[] = {
    {"first_retry_waits_w", 1, 1000, 0, 0.0, 1000},
    {"second_retry_waits_2w", 2, 1000, 0, 0.0, 2000},
    {"third_retry_waits_4w", 3, 1000, 0, 0.0, 4000},
    {"half_stretch_adds_10_percent", 1, 1000, 0, 0.5, 1100},
    {"half_stretch_of_the_second", 2, 1000, 0, 0.5, 2200},
    {"full_stretch_adds_20_percent", 3, 1000, 0, 1.0, 4800},
    {"test_preset_third_retry", 3, 50, 0, 0.5, 220},
    {"random_above_one_counts_as_one", 1, 1000, 0, 7.0, 1200},
    {"negative_random_counts_as_zero", 1, 1000, 0, -3.0, 1000},
    {"nan_random_counts_as_zero", 2, 1000, 0, kNaN, 2000},
    {"attempt_zero_counts_as_first", 0, 1000, 0, 0.0, 1000},
    {"retry_after_is_used_unstretched", 1, 1000, 7, 0.9, 7000},
    {"retry_after_replaces_the_doubling", 3, 1000, 2, 0.5, 2000},
    {"retry_after_even_without_w", 1, 0, 3, 0.5, 3000},
    {"retry_after_at_the_cap", 1, 1000, 60, 0.0, 60000},
    {"retry_after_above_the_cap_is_clamped", 1, 1000, 120, 0.0, 60000},
    {"huge_retry_after_is_clamped", 2, 1000, std::numeric_limits<int64_t>::max(), 0.0, 60000},
    {"negative_retry_after_is_ignored", 2, 1000, -5, 0.0, 2000},
    {"zero_w_waits_nothing", 3, 0, 0, 0.9, 0},
    {"negative_w_waits_nothing", 1, -100, 0, 0.9, 0},
    {"doubling_stops_at_the_cap", 10, 1000, 0, 0.0, 60000},
    {"many_retries_do_not_overflow", 1000, 1000, 0, 1.0, 60000},
    {"stretch_stops_at_the_cap", 1, 59000, 0, 1.0, 60000},
};
// clang-format on

class RetryWait : public testing::TestWithParam<Case> {};

TEST_P(RetryWait, IsAsTheTableSays) {
    const Case& c = GetParam();
    EXPECT_EQ(retryWaitMs(c.attempt, c.baseMs, c.retryAfterSeconds, c.unitRandom), c.expectedMs);
}

INSTANTIATE_TEST_SUITE_P(Waits, RetryWait, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Drawn as the downloader draws them: attempt n waits between x = w * 2^(n-1) and 1.2 x,
// and the draws do not all land on one value.
TEST(RetryWait, DrawnStretchStaysWithinTwentyPercent) {
    std::mt19937 engine(12345);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const int64_t x = int64_t{1000} << (attempt - 1);
        int64_t lowest = x * 2;
        int64_t highest = 0;
        for (int i = 0; i < 1000; ++i) {
            const int64_t wait = retryWaitMs(attempt, 1000, 0, unit(engine));
            ASSERT_GE(wait, x);
            ASSERT_LE(wait, x + x / 5);
            lowest = std::min(lowest, wait);
            highest = std::max(highest, wait);
        }
        EXPECT_LT(lowest, x + x / 20);
        EXPECT_GT(highest, x + x * 3 / 20);
    }
}

// The stall watchdog, kept across attempts, does not count a wait between them: its
// clock moves on by the time waited. Limit 60 s, counting from t = 1000 ms.
struct StallCase {
    const char* name;
    bool startFirst;  // the watchdog has seen an attempt before the wait
    int64_t skipMs;
    int64_t nowMs;  // when the next attempt reports no new byte
    bool stalled;
};

std::ostream& operator<<(std::ostream& out, const StallCase& c) { return out << c.name; }

const StallCase kStallCases[] = {
    {"no_wait_past_the_limit", true, 0, 61001, true},
    {"wait_is_not_stall_time", true, 30000, 61001, false},
    {"stall_after_the_wait_counts", true, 30000, 91001, true},
    {"wait_before_any_attempt_changes_nothing", false, 100000, 61001, true},
};

class StallWaits : public testing::TestWithParam<StallCase> {};

TEST_P(StallWaits, WaitBetweenAttemptsIsNoStall) {
    const StallCase& c = GetParam();
    StallWatchdog watchdog;
    if (c.startFirst) {
        ASSERT_FALSE(watchdog.stalled(0, 1000, 60000));
    }
    watchdog.skip(c.skipMs);
    if (!c.startFirst) {
        ASSERT_FALSE(watchdog.stalled(0, 1000, 60000));
    }
    EXPECT_EQ(watchdog.stalled(0, c.nowMs, 60000), c.stalled);
}

INSTANTIATE_TEST_SUITE_P(Watchdog, StallWaits, testing::ValuesIn(kStallCases),
                         [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

}  // namespace
