// Interval timer running a task on a thread of its own. Used by the screen for its
// slide show, started by the shell and stopped by the close action and the quit callback.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Imguihelper {

// What Timer::start did.
struct TimerStart {
    enum class Result { started, alreadyRunning, noThread };
    Result result = Result::started;
    std::string error;  // noThread: why the thread could not be made
};

class Timer {
public:
    // resolution: how often the timer's thread looks at the clock (at least 1 ms).
    explicit Timer(std::chrono::milliseconds resolution = std::chrono::milliseconds(100));
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // Any thread: runs task once interval has passed since the last round (the first
    // round counts from the start), looking once per resolution; an interval of zero runs
    // it every look. A running timer (also from its own task) is left as it is: alreadyRunning.
    TimerStart start(std::chrono::milliseconds interval, std::function<void()> task);
    // Any thread: ends the timer. From another thread it waits for the timer's thread;
    // from the timer's own task it only asks it to end after this round.
    void stop();

private:
    void run(std::chrono::milliseconds interval, std::function<void()> task);
    // Whether the caller is the timer's own thread (its task).
    bool onOwnThread() const;

    const std::chrono::milliseconds resolution;
    std::mutex lifecycle;  // held by start and stop for their whole work, so they never interleave
    std::thread thread;    // written by start, joined by start or stop (never its own thread), under lifecycle
    std::atomic<bool> running{false};  // set by start, cleared by stop; read by the timer thread every round
    std::mutex sleepMutex;             // with woken: the timer thread's wait between rounds, ended by stop
    std::condition_variable woken;
    // The timer thread's id while its loop runs, set and cleared by that thread.
    std::atomic<std::thread::id> runner{std::thread::id()};
};

}  // namespace Imguihelper
