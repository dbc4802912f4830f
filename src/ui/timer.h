// Interval timer running a task on a thread of its own, and the background
// animation's timer. Used by the shell (start, stop) and the screen's close action.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace Imguihelper {

class Timer {
public:
    Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // Runs task about every interval seconds (whole seconds, 100 ms resolution).
    void start(int interval, std::function<void()> task);
    // Ends the timer and waits for its thread; never from the task itself.
    void stop();

private:
    void run(int interval, std::function<void()> task);

    std::thread thread;              // started by start, joined by stop (callers' thread)
    std::atomic<bool> running{false};
};

}  // namespace Imguihelper

// The background animation's timer and its task (moves to the next picture).
extern Imguihelper::Timer timerBackImg;
int timeOut();
