// The interval timer and the background animation's task.
#include "ui/timer.h"
#include "support/captured_stdout.h"
#include "ui/assets.h"
#include "ui/screen_state.h"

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
    timer.start(0ms, [&] { ++first; });
    ASSERT_TRUE(waitForCount(first, 1));

    testsupport::CapturedStderr err;
    timer.start(0ms, [&] { ++second; });
    EXPECT_EQ(err.take(), "Timer is already running!\n");

    const int before = first.load();
    EXPECT_TRUE(waitForCount(first, before + 2)) << "the first task must go on";
    timer.stop();
    EXPECT_EQ(second.load(), 0);
}

TEST(TimerTest, StopIsHarmlessWhenIdleOrRepeatedAndTheTimerCanStartAgain) {
    std::atomic<int> count{0};
    Imguihelper::Timer timer;
    timer.stop();  // never started

    timer.start(0ms, [&] { ++count; });
    ASSERT_TRUE(waitForCount(count, 1));
    timer.stop();
    timer.stop();
    const int stopped = count.load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count.load(), stopped) << "no run after stop";

    testsupport::CapturedStderr err;
    timer.start(0ms, [&] { ++count; });
    EXPECT_EQ(err.take(), "") << "a stopped timer starts without complaint";
    EXPECT_TRUE(waitForCount(count, stopped + 1));
    timer.stop();
}

TEST(TimerTest, IntervalZeroRunsOnEveryRoundOfAboutATenthOfASecond) {
    std::atomic<int> count{0};
    Imguihelper::Timer timer;
    timer.start(0ms, [&] { ++count; });
    std::this_thread::sleep_for(1s);
    timer.stop();
    // About 10 rounds; the range only rules out a busy loop or a one-second pace.
    EXPECT_GE(count.load(), 3);
    EXPECT_LE(count.load(), 15);
}

TEST(TimerTest, TaskWaitsForAWholeInterval) {
    std::atomic<int> count{0};
    Imguihelper::Timer timer;
    timer.start(3600s, [&] { ++count; });
    std::this_thread::sleep_for(250ms);
    timer.stop();
    EXPECT_EQ(count.load(), 0);
}

TEST(TimerTest, DestroyingARunningTimerStopsAndJoinsIt) {
    auto count = std::make_shared<std::atomic<int>>(0);
    {
        Imguihelper::Timer timer;
        timer.start(0ms, [count] { ++*count; });
        ASSERT_TRUE(waitForCount(*count, 1));
    }
    // The task holds the last other reference to count only while its thread lives.
    EXPECT_EQ(count.use_count(), 1);
    const int atEnd = count->load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count->load(), atEnd);
}

// A task may stop its own timer: no further round runs, and the thread, which cannot
// join itself, is joined by whatever comes next from another thread.
TEST(TimerTest, StopFromItsOwnTaskEndsTheRoundsAndLeavesTheJoinToTheNextCall) {
    enum class Next { stop, destroy, startAgain };
    struct Case {
        const char* name;
        Next next;
    };
    const Case cases[] = {
        {"then stop", Next::stop},
        {"then the destructor", Next::destroy},
        {"then start again", Next::startAgain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto count = std::make_shared<std::atomic<int>>(0);
        std::atomic<int> again{0};
        {
            Imguihelper::Timer timer;
            timer.start(0ms, [count, &timer] {
                ++*count;
                timer.stop();
            });
            ASSERT_TRUE(waitForCount(*count, 1));
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(count->load(), 1) << "no round after the stop";
            if (c.next == Next::stop) {
                timer.stop();
            } else if (c.next == Next::startAgain) {
                testsupport::CapturedStderr err;
                timer.start(0ms, [&again] { ++again; });
                EXPECT_EQ(err.take(), "");
                EXPECT_TRUE(waitForCount(again, 2)) << "the new task runs";
                timer.stop();
            }
        }  // a thread still joinable here would end the process
        EXPECT_EQ(count.use_count(), 1);
        EXPECT_EQ(count->load(), 1);
    }
}

// A start that comes while the self-stopped thread is still in its round must not
// revive that thread: the old task stays stopped and only the new one runs.
// Disabled until Timer::start joins that thread before it sets the flag again: today
// the old thread sees the flag set, runs its task once more, and the new one never runs.
TEST(TimerTest, StartDuringTheRoundOfASelfStopRunsOnlyTheNewTask) {
    std::atomic<int> oldRuns{0}, newRuns{0};
    Imguihelper::Timer timer;
    timer.start(0ms, [&] {
        ++oldRuns;
        timer.stop();
        std::this_thread::sleep_for(300ms);  // still in the round when the next start comes
    });
    ASSERT_TRUE(waitForCount(oldRuns, 1));
    timer.start(0ms, [&] { ++newRuns; });
    EXPECT_TRUE(waitForCount(newRuns, 2));
    timer.stop();
    EXPECT_EQ(oldRuns.load(), 1);
}

// Stopped from another thread while its task is stopping it too: both return.
TEST(TimerTest, StopFromOutsideWhileTheTaskStopsItself) {
    std::atomic<int> entered{0};
    Imguihelper::Timer timer;
    timer.start(0ms, [&] {
        if (++entered > 1) return;
        std::this_thread::sleep_for(300ms);  // the outside stop is waiting for this thread now
        timer.stop();
    });
    ASSERT_TRUE(waitForCount(entered, 1));
    timer.stop();
    EXPECT_EQ(entered.load(), 1);
}

TEST(TimerTest, BackgroundIndexCyclesThroughTheFrames) {
    struct Case {
        size_t frames;
        int start;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {5, 0, {1, 2, 3, 4, 0, 1}},
        {0, 0, {0, 0}},  // every picture missing from the list: stays at 0
        {5, 9, {0, 1}},  // an index out of range wraps to the first frame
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
    timer.start(0ms, [&] {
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
