// The interval timer.
#include "ui/timer.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace Imguihelper {

Timer::Timer(std::chrono::milliseconds resolution) : resolution(std::max(resolution, std::chrono::milliseconds(1))) {}

Timer::~Timer() { stop(); }

TimerStart Timer::start(std::chrono::milliseconds interval, std::function<void()> task) {
    TimerStart outcome;
    // From its own task the thread cannot be joined: a running timer either way.
    if (onOwnThread()) {
        outcome.result = TimerStart::Result::alreadyRunning;
        return outcome;
    }
    std::lock_guard<std::mutex> lock(lifecycle);
    if (running.load()) {
        outcome.result = TimerStart::Result::alreadyRunning;
        return outcome;
    }
    // A thread that was stopped from its own task ends its round first, so it never
    // sees the flag set again for the new task.
    if (thread.joinable()) thread.join();
    running.store(true);
    try {
        thread = std::thread(&Timer::run, this, interval, std::move(task));
    } catch (const std::system_error& error) {
        running = false;
        outcome.result = TimerStart::Result::noThread;
        outcome.error = error.what();
    }
    return outcome;
}

bool Timer::onOwnThread() const { return runner.load() == std::this_thread::get_id(); }

void Timer::run(std::chrono::milliseconds interval, std::function<void()> task) {
    runner.store(std::this_thread::get_id());
    using Clock = std::chrono::steady_clock;
    Clock::time_point t0 = Clock::now();
    while (running) {
        const Clock::time_point now = Clock::now();
        if (now - t0 >= interval) {
            t0 = now;
            task();
        }
        // A stop ends the wait at once, so closing never waits for a round.
        std::unique_lock<std::mutex> lock(sleepMutex);
        woken.wait_for(lock, resolution, [this] { return !running.load(); });
    }
    runner.store(std::thread::id());
}

void Timer::stop() {
    if (onOwnThread()) {
        // From its own task: the thread ends after this round and is joined by the
        // next start, stop or the destructor on another thread. No lock here, since
        // such a caller may hold it while it waits for this thread.
        running.store(false);
        return;
    }
    std::lock_guard<std::mutex> lock(lifecycle);
    {
        std::lock_guard<std::mutex> sleeping(sleepMutex);
        running.store(false);
    }
    woken.notify_all();
    if (thread.joinable()) thread.join();
}

}  // namespace Imguihelper
