// GLFW window, X11 rounded corners, the event wait and the wake-up it installs.
#include "platform/window.h"

#include "platform/app_control.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cmath>
#include <utility>

// GLFW's X11 accessors, declared here as in glfw3native.h, whose X11 part also
// pulls in the Xrandr headers that nothing else needs.
extern "C" Display* glfwGetX11Display(void);
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

namespace platform {

namespace {

// Makes the strips of roundedRectangle the window's bounding shape, so the server neither draws
// nor delivers clicks outside them. Without an X11 window or the shape extension it returns early
// and the window keeps its square corners.
void cutCorners(GLFWwindow* window, int width, int height, int radius) {
    Display* display = glfwGetX11Display();
    const ::Window xwindow = glfwGetX11Window(window);
    if (display == nullptr || xwindow == 0) return;
    int eventBase = 0;
    int errorBase = 0;
    if (!XShapeQueryExtension(display, &eventBase, &errorBase)) return;
    std::vector<XRectangle> rects;
    for (const Strip& s : roundedRectangle(width, height, radius)) {
        rects.push_back(XRectangle{static_cast<short>(s.x), static_cast<short>(s.y),
                                   static_cast<unsigned short>(s.width), static_cast<unsigned short>(s.height)});
    }
    // YXBanded promises the server rectangles sorted by y and then x. roundedRectangle emits its
    // strips from top to bottom, so changing the order there breaks this call.
    XShapeCombineRectangles(display, xwindow, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                            ShapeSet, YXBanded);
    XFlush(display);
}

}  // namespace

// glfwGetError clears the error as it reads it. The text belongs to GLFW and lasts only until the
// next error or termination, so it is copied into the result.
WindowSystemError takeWindowSystemError() {
    WindowSystemError error;
    const char* text = nullptr;
    error.code = glfwGetError(&text);
    if (error.code != GLFW_NO_ERROR && text != nullptr) error.text = text;
    return error;
}

WindowSystemStep openWindowSystem() {
    WindowSystemStep step;
    step.ok = glfwInit() == GLFW_TRUE;
    // Taken on success too, so that an error left over from this step is not blamed on a later
    // one.
    step.error = takeWindowSystemError();
    return step;
}

void closeWindowSystem() { glfwTerminate(); }

DesktopArea primaryDesktopArea() {
    DesktopArea area;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (monitor == nullptr) return area;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    glfwGetMonitorContentScale(monitor, &scaleX, &scaleY);
    area.contentScale = scaleX > 0.0f ? scaleX : 1.0f;
    glfwGetMonitorWorkarea(monitor, &area.x, &area.y, &area.width, &area.height);
    return area;
}

MainWindow::~MainWindow() { close(); }

MainWindow* MainWindow::of(GLFWwindow* window) { return static_cast<MainWindow*>(glfwGetWindowUserPointer(window)); }

// Input and exposes ask for a frame. Installed before Dear ImGui's backend, which
// calls them after its own.
void MainWindow::requestFrame(GLFWwindow* window) {
    if (MainWindow* self = of(window)) self->m_frameRequested = true;
}

// The callback this one replaced runs first, then the handler. Unlike buttons, keys and the wheel,
// a pointer move does not set m_frameRequested here.
void MainWindow::onCursorPos(GLFWwindow* window, double x, double y) {
    MainWindow* self = of(window);
    if (self == nullptr) return;
    if (self->m_cursorBefore != nullptr) self->m_cursorBefore(window, x, y);
    if (self->m_pointerMoved) self->m_pointerMoved(x, y);
}

void MainWindow::onKey(GLFWwindow* window, int key, int scancode, int action, int mods) {
    MainWindow* self = of(window);
    if (self == nullptr) return;
    if (self->m_keyBefore != nullptr) self->m_keyBefore(window, key, scancode, action, mods);
    // Releases and auto-repeats stop here, so a key held down reaches the handler once.
    if (action == GLFW_PRESS && self->m_keyPressed) self->m_keyPressed(key);
}

// m_window is set only on success. After a failure close returns at once and does not terminate
// GLFW, which leaves that to closeWindowSystem.
WindowSystemStep MainWindow::create(int width, int height) {
    WindowSystemStep step;
    // Hints persist between window creations, so start from the defaults.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    // Hidden until show has placed the window and cut its corners; otherwise it would appear
    // square and then jump.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(width, height, "Launcher", nullptr, nullptr);
    if (window == nullptr) {
        step.error = takeWindowSystemError();
        return step;
    }
    m_window = window;
    // Must precede the callbacks below: they find this object through the user pointer and do
    // nothing while it is null.
    glfwSetWindowUserPointer(window, this);
    glfwMakeContextCurrent(window);
    // Needs the current context set just above. Buffer swaps then wait for one screen refresh.
    glfwSwapInterval(1);
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { requestFrame(w); });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { requestFrame(w); });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { requestFrame(w); });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { requestFrame(w); });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { requestFrame(w); });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { requestFrame(w); });
    // GLFW may be woken while a window exists: glfwPostEmptyEvent is process-wide, and
    // close removes the waker before GLFW is torn down.
    m_control.setWaker([] { glfwPostEmptyEvent(); });
    step.ok = true;
    step.error = takeWindowSystemError();
    return step;
}

// Pair each call with removeInputHandlers. A second call in a row would save onCursorPos and onKey
// as their own predecessors, and they would call themselves without end.
void MainWindow::setInputHandlers(std::function<void(double x, double y)> pointerMoved,
                                  std::function<void(int key)> keyPressed) {
    if (m_window == nullptr) return;
    m_pointerMoved = std::move(pointerMoved);
    m_keyPressed = std::move(keyPressed);
    // GLFW returns the callback it replaces, and onCursorPos passes each move on to it. Callbacks
    // run on this thread while events are processed, so none can arrive before the pointer is
    // stored.
    m_cursorBefore = glfwSetCursorPosCallback(m_window, onCursorPos);
    m_keyBefore = glfwSetKeyCallback(m_window, onKey);
}

void MainWindow::removeInputHandlers() {
    if (m_window == nullptr) return;
    // What was there before goes back, so the backend finds its own callbacks in place.
    glfwSetCursorPosCallback(m_window, m_cursorBefore);
    glfwSetKeyCallback(m_window, m_keyBefore);
    m_cursorBefore = nullptr;
    m_keyBefore = nullptr;
    m_pointerMoved = nullptr;
    m_keyPressed = nullptr;
}

void MainWindow::show(int cornerRadius) {
    if (m_window == nullptr) return;
    int areaX = 0;
    int areaY = 0;
    int areaWidth = 0;
    int areaHeight = 0;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        glfwGetMonitorWorkarea(monitor, &areaX, &areaY, &areaWidth, &areaHeight);
    }
    int width = 0;
    int height = 0;
    glfwGetWindowSize(m_window, &width, &height);
    // With no monitor or an unknown work area the size stays 0, and the window keeps the position
    // it already has.
    if (areaWidth > 0 && areaHeight > 0) {
        const Point at = centredPosition(areaX, areaY, areaWidth, areaHeight, width, height);
        glfwSetWindowPos(m_window, at.x, at.y);
    }
    cutCorners(m_window, width, height, cornerRadius);
    glfwShowWindow(m_window);
    glfwFocusWindow(m_window);
}

void MainWindow::hide() {
    if (m_window != nullptr) glfwHideWindow(m_window);
}

// Safe to repeat, since the destructor calls it again. The waker goes first because it posts to
// GLFW, which must still be initialised then; the window is destroyed before GLFW is terminated.
void MainWindow::close() {
    if (m_window == nullptr) return;
    m_control.setWaker(nullptr);
    glfwDestroyWindow(std::exchange(m_window, nullptr));
    glfwTerminate();
}

bool MainWindow::closeRequested() const { return m_window != nullptr && glfwWindowShouldClose(m_window); }

// Half the spare space goes on each side: an area at x 0, 1920 wide, puts an 800 wide window at
// 560. A window larger than the area gets a negative offset and overhangs both edges.
Point centredPosition(int areaX, int areaY, int areaWidth, int areaHeight, int width, int height) {
    return Point{areaX + (areaWidth - width) / 2, areaY + (areaHeight - height) / 2};
}

// For 10 × 10 with radius 4 the insets from the top are 2, 1, 0, 0, giving rows 6, 8, 10 and 10
// wide, then one middle strip of 10 × 2 at y 4, then the same rows mirrored. An empty size gives
// no strips.
std::vector<Strip> roundedRectangle(int width, int height, int radius) {
    if (width <= 0 || height <= 0) return {};
    if (radius < 0) radius = 0;
    // At most half of each side, so that the top and bottom bands never overlap and no row gets a
    // negative width.
    if (radius > width / 2) radius = width / 2;
    if (radius > height / 2) radius = height / 2;
    // Left inset of row y in the top band; rows of the bottom band mirror it.
    auto inset = [radius](int y) {
        // Vertical distance from the row's centre to the arc's centre. For radius 4 and row 0 it
        // is 3.5, so dx is about 1.94 and the inset is ceil(1.56) = 2.
        const double dy = radius - (y + 0.5);
        const double dx = std::sqrt(double(radius) * radius - dy * dy);
        // First pixel whose centre is at or right of the arc: x + 0.5 >= radius - dx.
        return static_cast<int>(std::ceil(radius - dx - 0.5));
    };
    std::vector<Strip> strips;
    for (int y = 0; y < radius; ++y) {
        const int left = inset(y);
        strips.push_back(Strip{left, y, width - 2 * left, 1});
    }
    if (height > 2 * radius) strips.push_back(Strip{0, radius, width, height - 2 * radius});
    // Counts down so that the strips still go downwards: with height 10 and radius 4, y = 3 gives
    // row 6 and y = 0 gives row 9.
    for (int y = radius - 1; y >= 0; --y) {
        const int left = inset(y);
        strips.push_back(Strip{left, height - 1 - y, width - 2 * left, 1});
    }
    return strips;
}

void waitForEvents(const AppControl& control, double seconds) {
    // Checked before sleeping, so a quit already requested does not cost a full time-out.
    if (control.quitRequested()) return;
    glfwWaitEventsTimeout(seconds);
}

}  // namespace platform
