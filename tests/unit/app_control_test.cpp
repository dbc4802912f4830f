// The application's control state: the quit request and the main loop's wake-up.
#include "platform/app_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(AppControl, WakesOnlyThroughTheInstalledWaker) {
    platform::AppControl control;
    int wakes = 0;
    control.wakeMainLoop();  // no waker yet: nothing to wake, nothing fails
    control.setWaker([&wakes] { ++wakes; });
    control.wakeMainLoop();
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(control.quitRequested()) << "a wake-up is no quit";
    control.requestQuit();
    EXPECT_EQ(wakes, 2) << "the quit request wakes the loop to see it";
    EXPECT_TRUE(control.quitRequested());
    control.setWaker(nullptr);  // the window is gone
    control.requestQuit();
    control.wakeMainLoop();
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(control.quitRequested());
}

TEST(AppControl, EachControlHasItsOwnRequest) {
    platform::AppControl first;
    platform::AppControl second;
    first.requestQuit();
    EXPECT_TRUE(first.quitRequested());
    EXPECT_FALSE(second.quitRequested());
}

// Once the waker is cleared, no thread is still inside it: what it posts to may go.
TEST(AppControl, NoWakeAfterTheWakerIsCleared) {
    platform::AppControl control;
    std::atomic<bool> gone{false};
    std::atomic<int> late{0};
    control.setWaker([&] {
        if (gone.load()) ++late;
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> wakers;
    for (int i = 0; i < 4; ++i) {
        wakers.emplace_back([&] {
            while (!stop.load()) control.wakeMainLoop();
        });
    }
    std::this_thread::yield();
    control.setWaker(nullptr);
    gone = true;
    control.requestQuit();
    stop = true;
    for (std::thread& t : wakers) t.join();
    EXPECT_EQ(late.load(), 0);
    EXPECT_TRUE(control.quitRequested());
}

}  // namespace
