// The launcher window on Linux: GLFW with an OpenGL 3 context, cut to a rounded
// rectangle with the X11 shape extension. Used by the shell's start-up, frame loop and shutdown.
#pragma once

#include <chrono>
#include <vector>

struct GLFWwindow;

namespace platform {

inline constexpr int kWindowWidth = 850;
inline constexpr int kWindowHeight = 580;
inline constexpr int kCornerRadius = 20;

// GLSL version line matching the context that createMainWindow asks for.
inline constexpr const char* kGlslVersion = "#version 130";

// Main thread: GLFW with its error lines on standard error. False without a display.
bool openWindowSystem();
// Main thread, after openWindowSystem: the undecorated window, hidden, with its
// OpenGL 3 context current. Null when no such window or context can be made.
GLFWwindow* createMainWindow();
// Main thread: centres the window on the monitor's work area, cuts its corners,
// shows it and gives it the focus.
void showMainWindow(GLFWwindow* window);
// Main thread, at the end: destroys the window and closes GLFW. From here on
// hideMainWindow does nothing and requestQuit only sets the flag.
void closeMainWindow(GLFWwindow* window);

// No display or no OpenGL 3 context: the system log line, then abort.
[[noreturn]] void failNoOpenGL();

// Top-left corner that centres a window of the given size in a work area.
struct Point {
    int x;
    int y;
};
Point centredPosition(int areaX, int areaY, int areaWidth, int areaHeight, int width, int height);

// Rounded rectangle as horizontal strips, for the shape extension: one strip per
// row inside the corner arcs, one for the straight middle part. A pixel belongs to
// the shape when its centre lies inside the rounded rectangle.
struct Strip {
    int x;
    int y;
    int width;
    int height;
};
std::vector<Strip> roundedRectangle(int width, int height, int radius);

// Keeps the loop near a fixed frame rate where the display does not pace the swaps.
// When swaps are paced by the display, frames already take the whole period and the
// next frame is due at once.
class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit FramePacer(Clock::duration period) : period_(period) {}
    // When the next frame should start, for a frame that ended at now: one period
    // after the start of the frame that ended. A frame that ran late starts the next
    // one at once, so missed frames are never made up by running faster.
    Clock::time_point nextFrameStart(Clock::time_point now);

private:
    Clock::duration period_;          // main thread only
    Clock::time_point lastStart_{};   // main thread only
    bool started_ = false;            // main thread only
};

// Main thread: handles window events until due (at least once), sleeping in the
// event wait; returns early when a quit is requested.
void handleEventsUntil(FramePacer::Clock::time_point due);

}  // namespace platform
