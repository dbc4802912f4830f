// The launcher window on Linux: GLFW with an OpenGL 3 context, cut to a rounded
// rectangle with the X11 shape extension. Used by the shell's start-up, frame loop and shutdown.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

struct GLFWwindow;

namespace platform {

class AppControl;

// GLSL version line matching the context that MainWindow::create asks for.
inline constexpr const char* kGlslVersion = "#version 130";

// An error GLFW reported: its code and text; code 0 when there was none.
struct WindowSystemError {
    int code = 0;
    std::string text;
    explicit operator bool() const { return code != 0; }
};
// Main thread: the error GLFW reported on this thread since the last look, cleared. GLFW
// keeps only the last one. Callable before GLFW is open and after it is closed.
WindowSystemError takeWindowSystemError();

// What a window-system step did: whether it worked, and the error GLFW reported on the
// way, which may come with either.
struct WindowSystemStep {
    bool ok = false;
    WindowSystemError error;
};

// Main thread: GLFW, with no error callback (errors are taken after each step that
// matters). Not ok without a display.
WindowSystemStep openWindowSystem();
// Main thread: closes GLFW when no window was ever made or the one made has been closed
// (MainWindow::close has then done it already), e.g. after a quit that came before the window.
void closeWindowSystem();

// What the desktop offers a new window, from the primary monitor: its content scale
// (Xft.dpi / 96 on X11; 1 when unknown) and its work area (0 × 0 when unknown).
struct DesktopArea {
    float contentScale = 1.0f;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
// Main thread, after openWindowSystem.
DesktopArea primaryDesktopArea();

// The launcher's one window. GLFW's callbacks reach the object through the window's
// user pointer, so it stays where it was made (no copies, no moves). Main thread only,
// like GLFW's window functions. While the window exists, control's wake-ups post an
// empty event to GLFW; control must outlive the window.
class MainWindow {
public:
    explicit MainWindow(AppControl& control) : m_control(control) {}
    // Closes the window (and GLFW) when close has not.
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // After openWindowSystem: the undecorated window of width × height pixels, hidden,
    // with its OpenGL 3 context current. Not ok when no such window or context can be made.
    WindowSystemStep create(int width, int height);
    GLFWwindow* glfw() const { return m_window; }

    // After Dear ImGui's platform backend has installed its callbacks: the pointer's
    // moves (window pixels, origin top left) and key presses (GLFW key codes) are handed
    // to these, each after the callback it replaced. Removed by removeInputHandlers,
    // which must come before the backend's shutdown.
    void setInputHandlers(std::function<void(double x, double y)> pointerMoved,
                          std::function<void(int key)> keyPressed);
    void removeInputHandlers();

    // Centres the window on the work area, cuts its corners at cornerRadius pixels,
    // shows it and gives it the focus.
    void show(int cornerRadius);
    // Hides the window (nothing when there is none), so that a user never looks at a
    // frozen window while release waits for queued events.
    void hide();
    // Destroys the window and closes GLFW. From here on hide does nothing and
    // control's requestQuit only sets the flag.
    void close();

    // Whether input (a button, a key, the wheel, focus) or an expose of the window
    // arrived since the last call.
    bool takeFrameRequest() { return m_frameRequested.exchange(false); }
    // Whether the window manager asked to close the window.
    bool closeRequested() const;

private:
    static MainWindow* of(GLFWwindow* window);
    static void requestFrame(GLFWwindow* window);
    static void onCursorPos(GLFWwindow* window, double x, double y);
    static void onKey(GLFWwindow* window, int key, int scancode, int action, int mods);

    AppControl& m_control;
    GLFWwindow* m_window = nullptr;
    // Set by the window's input and expose callbacks, taken by the frame loop. Main
    // thread only (GLFW calls back on it); atomic for the exchange.
    std::atomic<bool> m_frameRequested{true};
    // The handlers and the callbacks they came after (the backend's).
    std::function<void(double, double)> m_pointerMoved;
    std::function<void(int)> m_keyPressed;
    void (*m_cursorBefore)(GLFWwindow*, double, double) = nullptr;
    void (*m_keyBefore)(GLFWwindow*, int, int, int, int) = nullptr;
};

// The system log's (and the console's) line for a display without an OpenGL 3 context,
// and for no display at all.
inline constexpr const char* kNoOpenGL = "OpenGL 3 is not supported";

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
// returns early on any event, on control's wake-up and on its quit request.
void waitForEvents(const AppControl& control, double seconds);

}  // namespace platform
