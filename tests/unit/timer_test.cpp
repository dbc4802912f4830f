// The interval timer and the background animation's task.
#include "ui/assets.h"
#include "ui/screen_state.h"
#include "ui/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits (bounded) until count reaches at least n; false when it never does.
bool waitForCount(const std::atomic<int>& count, int n) {
    for (int i = 0; i < 300 && count.load() < n; ++i) std::this_thread::sleep_for(20ms);
    return count.load() >= n;
}

TEST(TimerTest, SecondStartReportsAndLeavesTheFirstScheduleAlone) {
    std::atomic<int> first{0}, second{0};
    Imguihelper::Timer timer;
    timer.start(0, [&] { ++first; });
    ASSERT_TRUE(waitForCount(first, 1));

    testing::internal::CaptureStderr();
    timer.start(0, [&] { ++second; });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Timer is already running!\n");

    const int before = first.load();
    EXPECT_TRUE(waitForCount(first, before + 2)) << "the first task must go on";
    timer.stop();
    EXPECT_EQ(second.load(), 0);
}

TEST(TimerTest, StopIsHarmlessWhenIdleOrRepeatedAndTheTimerCanStartAgain) {
    std::atomic<int> count{0};
    Imguihelper::Timer timer;
    timer.stop();  // never started

    timer.start(0, [&] { ++count; });
    ASSERT_TRUE(waitForCount(count, 1));
    timer.stop();
    timer.stop();
    const int stopped = count.load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count.load(), stopped) << "no run after stop";

    testing::internal::CaptureStderr();
    timer.start(0, [&] { ++count; });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a stopped timer starts without complaint";
    EXPECT_TRUE(waitForCount(count, stopped + 1));
    timer.stop();
}

TEST(TimerTest, IntervalZeroRunsOnEveryRoundOfAboutATenthOfASecond) {
    std::atomic<int> count{0};
    Imguihelper::Timer timer;
    timer.start(0, [&] { ++count; });
    std::this_thread::sleep_for(1s);
    timer.stop();
    // About 10 rounds; the range only rules out a busy loop or a one-second pace.
    EXPECT_GE(count.load(), 3);
    EXPECT_LE(count.load(), 15);
}

TEST(TimerTest, TaskWaitsForAWholeInterval) {
    std::atomic<int> count{0};
    Imguihelper::Timer timer;
    timer.start(3600, [&] { ++count; });
    std::this_thread::sleep_for(250ms);
    timer.stop();
    EXPECT_EQ(count.load(), 0);
}

TEST(TimerTest, DestroyingARunningTimerStopsAndJoinsIt) {
    auto count = std::make_shared<std::atomic<int>>(0);
    {
        Imguihelper::Timer timer;
        timer.start(0, [count] { ++*count; });
        ASSERT_TRUE(waitForCount(*count, 1));
    }
    // The task holds the last other reference to count only while its thread lives.
    EXPECT_EQ(count.use_count(), 1);
    const int atEnd = count->load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count->load(), atEnd);
}

TEST(TimerTest, BackgroundIndexCyclesThroughTheFrames) {
    struct Case {
        size_t frames;
        int start;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {5, 0, {1, 2, 3, 4, 0, 1}},
        {0, 0, {0, 0}},     // every picture missing from the list: stays at 0
        {5, 9, {0, 1}},     // an index out of range wraps to the first frame
    };
    for (const Case& c : cases) {
        g_vBackgroundImage.assign(c.frames, Imguihelper::TextureHandle());
        g_backgroundImageIndex = c.start;
        std::vector<int> seen;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const int returned = timeOut();
            seen.push_back(g_backgroundImageIndex.load());
            EXPECT_EQ(returned, seen.back());
        }
        EXPECT_EQ(seen, c.expected) << c.frames << " frames from " << c.start;
    }
    g_vBackgroundImage.clear();
    g_backgroundImageIndex = 0;
}

TEST(TimerTest, BackgroundTimerAdvancesTheIndex) {
    g_vBackgroundImage.assign(5, Imguihelper::TextureHandle());
    g_backgroundImageIndex = 0;
    std::atomic<int> runs{0};
    Imguihelper::Timer timer;
    timer.start(0, [&] {
        timeOut();
        ++runs;
    });
    ASSERT_TRUE(waitForCount(runs, 3));
    timer.stop();
    EXPECT_EQ(g_backgroundImageIndex.load(), runs.load() % 5);
    g_vBackgroundImage.clear();
    g_backgroundImageIndex = 0;
}

}  // namespace
