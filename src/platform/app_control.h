// The application's control state: the quit request and the wake-up of the main loop.
// The GLFW stand-in for the platform's terminate. main owns one; the threads that end
// the application or change what is shown are handed it.
//
// Threads: any thread may call requestQuit, quitRequested and wakeMainLoop. setWaker
// is called by the window on the main thread as it is made and closed.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace platform {

class AppControl {
public:
    AppControl() = default;
    AppControl(const AppControl&) = delete;
    AppControl& operator=(const AppControl&) = delete;

    // Any thread: asks the main loop to end at its next turn; main then returns 0.
    void requestQuit() {
        m_quit.store(true);
        wakeMainLoop();
    }
    bool quitRequested() const { return m_quit.load(); }
    // Any thread: wakes the main loop to look at the screen again, when something shown
    // has changed. No effect while no waker is installed (before the window, after it).
    void wakeMainLoop() {
        std::lock_guard<std::mutex> guard(m_wakeMutex);
        if (m_waker) m_waker();
    }
    // Main thread: what wakes the loop (posting an empty event to the window system), or
    // an empty function before that system is torn down. Under the mutex, so that no
    // thread wakes it once it is cleared.
    void setWaker(std::function<void()> waker) {
        std::lock_guard<std::mutex> guard(m_wakeMutex);
        m_waker = std::move(waker);
    }

private:
    std::atomic<bool> m_quit{false};  // set once by requestQuit, read by the main loop
    std::mutex m_wakeMutex;
    std::function<void()> m_waker;  // guarded by m_wakeMutex
};

}  // namespace platform
