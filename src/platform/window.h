// The launcher window on Linux: GLFW with an OpenGL 3 context, cut to a rounded
// rectangle with the X11 shape extension. Used by the shell's start-up, frame loop and shutdown.
#pragma once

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
// Main thread: how many framebuffer pixels the window has per screen pixel, 1 or 2
// (the pictures exist at twice the drawn size at most).
int framebufferScale(GLFWwindow* window);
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

// Main thread: waits for window events for up to seconds, handling those that come;
// returns early on any event, on wakeMainLoop and on a quit request.
void waitForEvents(double seconds);
// Main thread: whether input (a button, a key, the wheel, focus) or an expose of the
// window arrived since the last call.
bool takeFrameRequest();

}  // namespace platform
