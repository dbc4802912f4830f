// The interval timer and the background animation's task. The tests wait for the
// rounds they are about rather than count rounds in a stretch of time, so a slow or
// loaded machine only makes them take longer.
#include "ui/timer.h"
#include "downloader/journal.h"
#include "platform/app_control.h"
#include "support/imgui_headless.h"
#include "support/screen_probe.h"
#include "ui/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Started = Imguihelper::TimerStart::Result;

// Liveness bound only: a timer that stopped running its task fails the wait here
// instead of hanging the test. Never a measure of speed.
constexpr auto kLiveness = 30s;
// A timer that looks often, so that many rounds pass in a short observation.
constexpr auto kFast = 2ms;
// How long a test watches for a round that must not come (about 25 looks of kFast).
constexpr auto kObservation = 50ms;

// The rounds a task ran and when each began; the test waits on them.
class Rounds {
public:
    void record() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            times.push_back(Clock::now());
        }
        changed.notify_all();
    }
    // False when n rounds have not run within the liveness bound.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kLiveness, [&] { return times.size() >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return times.size();
    }
    std::vector<Clock::time_point> started() {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> times;
};

// A second start, from another thread or from the running task itself, is refused and
// says so: the first task goes on and the second never runs.
TEST(TimerTest, SecondStartIsRefusedAndTheFirstTaskGoesOn) {
    struct Case {
        const char* name;
        bool fromOwnTask;
    };
    const Case cases[] = {{"from another thread", false}, {"from the task", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rounds first, second;
        bool triedInside = false;  // timer thread only
        // Written by the task before its first round is recorded, read after the wait for it.
        Imguihelper::TimerStart inside;
        Imguihelper::Timer timer(kFast);
        EXPECT_EQ(timer
                      .start(0ms,
                             [&] {
                                 if (c.fromOwnTask && !triedInside) {
                                     triedInside = true;
                                     inside = timer.start(0ms, [&] { second.record(); });
                                 }
                                 first.record();
                             })
                      .result,
                  Started::started);
        ASSERT_TRUE(first.waitFor(1));
        const Imguihelper::TimerStart refused = c.fromOwnTask ? inside : timer.start(0ms, [&] { second.record(); });
        EXPECT_EQ(refused.result, Started::alreadyRunning);
        EXPECT_EQ(refused.error, "");

        const size_t before = first.count();
        EXPECT_TRUE(first.waitFor(before + 2)) << "the first task must go on";
        timer.stop();
        EXPECT_EQ(second.count(), 0u);
    }
}

TEST(TimerTest, StopIsHarmlessWhenIdleOrRepeatedAndTheTimerCanStartAgain) {
    Rounds rounds;
    Imguihelper::Timer timer(kFast);
    timer.stop();  // never started

    timer.start(0ms, [&] { rounds.record(); });
    ASSERT_TRUE(rounds.waitFor(1));
    timer.stop();
    timer.stop();
    const size_t stopped = rounds.count();
    std::this_thread::sleep_for(kObservation);
    EXPECT_EQ(rounds.count(), stopped) << "no round after stop returned";

    EXPECT_EQ(timer.start(0ms, [&] { rounds.record(); }).result, Started::started)
        << "a stopped timer starts without complaint";
    EXPECT_TRUE(rounds.waitFor(stopped + 1));
    timer.stop();
}

// Round k (from 0) begins no sooner than interval + k looks or intervals, whichever is
// longer, after the start: never a busy loop, never early. Only lower bounds, which a
// slow machine cannot break.
TEST(TimerTest, RoundsAreNeverCloserThanTheIntervalAndTheLook) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> resolution;  // none: the default
        std::chrono::milliseconds interval;
        size_t rounds;
    };
    const Case cases[] = {
        {"interval zero: a round per look of the default 100 ms", std::nullopt, 0ms, 3},
        {"interval zero: a round per look", 5ms, 0ms, 5},
        {"an interval of several looks", 5ms, 40ms, 3},
        {"an interval shorter than a look waits for the look", 50ms, 10ms, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rounds rounds;
        auto timer =
            c.resolution ? std::make_unique<Imguihelper::Timer>(*c.resolution) : std::make_unique<Imguihelper::Timer>();
        const Clock::time_point start = Clock::now();
        timer->start(c.interval, [&] { rounds.record(); });
        ASSERT_TRUE(rounds.waitFor(c.rounds));
        timer->stop();

        const std::chrono::milliseconds gap = std::max(c.interval, c.resolution.value_or(100ms));
        const std::vector<Clock::time_point> started = rounds.started();
        for (size_t k = 0; k < c.rounds; ++k) {
            EXPECT_GE(started[k] - start, c.interval + static_cast<int>(k) * gap) << "round " << k;
        }
    }
}

// Stopped long before its interval: stop returns at once and the task never ran.
TEST(TimerTest, StopBeforeALongIntervalEndsWithoutARound) {
    Rounds rounds;
    Imguihelper::Timer timer(1ms);
    timer.start(1h, [&] { rounds.record(); });
    std::this_thread::sleep_for(kObservation);
    timer.stop();
    EXPECT_EQ(rounds.count(), 0u);
}

TEST(TimerTest, DestroyingARunningTimerStopsAndJoinsIt) {
    auto rounds = std::make_shared<Rounds>();
    {
        Imguihelper::Timer timer(kFast);
        timer.start(0ms, [rounds] { rounds->record(); });
        ASSERT_TRUE(rounds->waitFor(1));
    }
    // The task holds the last other reference to rounds only while its thread lives.
    EXPECT_EQ(rounds.use_count(), 1);
    const size_t atEnd = rounds->count();
    std::this_thread::sleep_for(kObservation);
    EXPECT_EQ(rounds->count(), atEnd);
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
        auto rounds = std::make_shared<Rounds>();
        Rounds again;
        {
            Imguihelper::Timer timer(kFast);
            // Stopped before the round is recorded: what the test does next never
            // meets a timer still running.
            timer.start(0ms, [rounds, &timer] {
                timer.stop();
                rounds->record();
            });
            ASSERT_TRUE(rounds->waitFor(1));
            std::this_thread::sleep_for(kObservation);
            EXPECT_EQ(rounds->count(), 1u) << "no round after the stop";
            if (c.next == Next::stop) {
                timer.stop();
            } else if (c.next == Next::startAgain) {
                EXPECT_EQ(timer.start(0ms, [&again] { again.record(); }).result, Started::started);
                EXPECT_TRUE(again.waitFor(2)) << "the new task runs";
                timer.stop();
            }
        }  // a thread still joinable here would end the process
        EXPECT_EQ(rounds.use_count(), 1);
        EXPECT_EQ(rounds->count(), 1u);
    }
}

// A start that comes while the self-stopped thread is likely still in its round must not
// revive that thread: the old task stays stopped and only the new one runs.
TEST(TimerTest, StartDuringTheRoundOfASelfStopRunsOnlyTheNewTask) {
    Rounds oldRounds, newRounds;
    Imguihelper::Timer timer(kFast);
    timer.start(0ms, [&] {
        timer.stop();
        oldRounds.record();                  // after the stop: the next start never meets a running timer
        std::this_thread::sleep_for(200ms);  // keeps the round open for the next start
    });
    ASSERT_TRUE(oldRounds.waitFor(1));
    timer.start(0ms, [&] { newRounds.record(); });
    EXPECT_TRUE(newRounds.waitFor(2));
    timer.stop();
    EXPECT_EQ(oldRounds.count(), 1u);
}

// Stopped from another thread while its task is stopping it too: both return.
TEST(TimerTest, StopFromOutsideWhileTheTaskStopsItself) {
    Rounds rounds;
    Imguihelper::Timer timer(kFast);
    timer.start(0ms, [&] {
        rounds.record();
        if (rounds.count() > 1) return;
        std::this_thread::sleep_for(200ms);  // the outside stop is likely waiting for this thread now
        timer.stop();
    });
    ASSERT_TRUE(rounds.waitFor(1));
    timer.stop();
    EXPECT_EQ(rounds.count(), 1u);
}

TEST(TimerTest, BackgroundIndexCyclesThroughTheFrames) {
    struct Case {
        bool pictures;  // the five frames loaded, or every one missing
        int start;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {true, 0, {1, 2, 3, 4, 0, 1}},
        {false, 0, {1, 2, 3, 4, 0}},  // missing pictures keep their places: the index still cycles
        {true, 9, {0, 1}},            // an index out of range wraps to the first frame
    };
    for (const Case& c : cases) {
        ScreenProbe screen;
        if (c.pictures) testsupport::installFakePictures(screen);
        screen.setBackgroundIndex(c.start);
        std::vector<int> seen;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const int returned = screen.timeOut();
            seen.push_back(screen.background());
            EXPECT_EQ(returned, seen.back());
            EXPECT_EQ(screen.snapshot().background, seen.back());
        }
        EXPECT_EQ(seen, c.expected) << (c.pictures ? "pictures" : "no pictures") << " from " << c.start;
    }
}

TEST(TimerTest, SlideShowAdvancesTheIndex) {
    ui::Screen screen;
    Rounds rounds;
    Imguihelper::Timer timer(kFast);
    timer.start(0ms, [&] {
        screen.timeOut();
        rounds.record();
    });
    ASSERT_TRUE(rounds.waitFor(3));
    timer.stop();
    EXPECT_EQ(static_cast<size_t>(screen.background()), rounds.count() % 5);

    // The screen's own slide show, every round: through the last frame and back to the first.
    // Each round wakes the main loop of the control it was given.
    platform::AppControl control;
    std::atomic<int> wakes{0};
    control.setWaker([&wakes] { ++wakes; });
    ui::Screen shown;
    Journal journal;
    shown.startSlideShow(0ms, control, journal);
    const auto reaches = [&shown](int index) {
        const auto deadline = Clock::now() + kLiveness;
        while (shown.background() != index && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return shown.background() == index;
    };
    EXPECT_TRUE(reaches(4));
    EXPECT_TRUE(reaches(0));
    shown.stopSlideShow();
    EXPECT_GE(wakes.load(), 5) << "a wake-up for every new background";
    EXPECT_FALSE(control.quitRequested());
}

}  // namespace
