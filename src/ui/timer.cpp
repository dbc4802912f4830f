// The interval timer and the background animation's task.
#include "ui/timer.h"

#include "ui/assets.h"
#include "ui/screen_state.h"

#include <chrono>
#include <iostream>
#include <system_error>

namespace Imguihelper {

Timer::~Timer() { stop(); }

void Timer::start(int interval, std::function<void()> task) {
    std::lock_guard<std::mutex> lock(lifecycle);
    if (running.exchange(true)) {
        std::cerr << "Timer is already running!" << std::endl;
        return;
    }
    try {
        thread = std::thread(&Timer::run, this, interval, std::move(task));
    } catch (const std::system_error& error) {
        running = false;
        std::cerr << "Timer could not start: " << error.what() << std::endl;
    }
}

void Timer::run(int interval, std::function<void()> task) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point t0 = Clock::now();
    while (running) {
        const Clock::time_point now = Clock::now();
        if (std::chrono::duration_cast<std::chrono::seconds>(now - t0).count() >= interval) {
            t0 = now;
            task();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void Timer::stop() {
    std::lock_guard<std::mutex> lock(lifecycle);
    if (!running.exchange(false)) return;
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // stopped from its own task: it ends after this round
    } else {
        thread.join();
    }
}

}  // namespace Imguihelper

int timeOut() {
    int next = g_backgroundImageIndex.load(std::memory_order_relaxed) + 1;
    if (next >= static_cast<int>(g_vBackgroundImage.size())) next = 0;
    g_backgroundImageIndex.store(next, std::memory_order_relaxed);
    return next;
}
