// GLFW window, X11 rounded corners, the event wait, wake-ups and the quit request.
#include "platform/window.h"

#include "platform/app_control.h"
#include "platform/system.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// GLFW's X11 accessors, declared here as in glfw3native.h, whose X11 part also
// pulls in the Xrandr headers that nothing else needs.
extern "C" Display* glfwGetX11Display(void);
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

namespace platform {

namespace {

// Written by any thread (requestQuit), read by the main loop.
std::atomic<bool> quitFlag{false};
// Whether GLFW may be woken: set by the main thread while the window exists,
// cleared before GLFW is torn down; requestQuit reads it under wakeMutex so it never
// posts an event into a terminated GLFW.
std::mutex wakeMutex;
bool wakeable = false;
// The launcher window; main thread only.
GLFWwindow* mainWindow = nullptr;
// Set by the window's input and expose callbacks, taken by the frame loop; main thread.
std::atomic<bool> frameRequested{true};

// Input and exposes ask for a frame. Installed before Dear ImGui's backend, which
// calls them after its own.
void onMouseButton(GLFWwindow*, int, int, int) { frameRequested = true; }
void onScroll(GLFWwindow*, double, double) { frameRequested = true; }
void onKey(GLFWwindow*, int, int, int, int) { frameRequested = true; }
void onChar(GLFWwindow*, unsigned int) { frameRequested = true; }
void onFocus(GLFWwindow*, int) { frameRequested = true; }
void onRefresh(GLFWwindow*) { frameRequested = true; }

void cutCorners(GLFWwindow* window, int width, int height) {
    Display* display = glfwGetX11Display();
    const ::Window xwindow = glfwGetX11Window(window);
    if (display == nullptr || xwindow == 0) return;
    int eventBase = 0;
    int errorBase = 0;
    if (!XShapeQueryExtension(display, &eventBase, &errorBase)) return;
    std::vector<XRectangle> rects;
    for (const Strip& s : roundedRectangle(width, height, kCornerRadius)) {
        rects.push_back(XRectangle{static_cast<short>(s.x), static_cast<short>(s.y),
                                   static_cast<unsigned short>(s.width), static_cast<unsigned short>(s.height)});
    }
    XShapeCombineRectangles(display, xwindow, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                            ShapeSet, YXBanded);
    XFlush(display);
}

}  // namespace

void requestQuit() {
    quitFlag.store(true);
    wakeMainLoop();
}

void wakeMainLoop() {
    std::lock_guard<std::mutex> guard(wakeMutex);
    if (wakeable) glfwPostEmptyEvent();
}

bool quitRequested() { return quitFlag.load(); }

void hideMainWindow() {
    if (mainWindow != nullptr) glfwHideWindow(mainWindow);
}

bool openWindowSystem() {
    glfwSetErrorCallback([](int code, const char* text) { std::fprintf(stderr, "Glfw Error %d: %s\n", code, text); });
    return glfwInit() == GLFW_TRUE;
}

GLFWwindow* createMainWindow() {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(kWindowWidth, kWindowHeight, "Launcher", nullptr, nullptr);
    if (window == nullptr) return nullptr;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    glfwSetMouseButtonCallback(window, onMouseButton);
    glfwSetScrollCallback(window, onScroll);
    glfwSetKeyCallback(window, onKey);
    glfwSetCharCallback(window, onChar);
    glfwSetWindowFocusCallback(window, onFocus);
    glfwSetWindowRefreshCallback(window, onRefresh);
    mainWindow = window;
    std::lock_guard<std::mutex> guard(wakeMutex);
    wakeable = true;
    return window;
}

int framebufferScale(GLFWwindow* window) {
    int width = 0;
    int height = 0;
    int pixelsWide = 0;
    int pixelsHigh = 0;
    glfwGetWindowSize(window, &width, &height);
    glfwGetFramebufferSize(window, &pixelsWide, &pixelsHigh);
    return width > 0 && pixelsWide >= 2 * width - width / 2 ? 2 : 1;
}

void showMainWindow(GLFWwindow* window) {
    int areaX = 0;
    int areaY = 0;
    int areaWidth = 0;
    int areaHeight = 0;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        glfwGetMonitorWorkarea(monitor, &areaX, &areaY, &areaWidth, &areaHeight);
    }
    int width = 0;
    int height = 0;
    glfwGetWindowSize(window, &width, &height);
    if (areaWidth > 0 && areaHeight > 0) {
        const Point at = centredPosition(areaX, areaY, areaWidth, areaHeight, width, height);
        glfwSetWindowPos(window, at.x, at.y);
    }
    cutCorners(window, width, height);
    glfwShowWindow(window);
    glfwFocusWindow(window);
}

void closeMainWindow(GLFWwindow* window) {
    {
        std::lock_guard<std::mutex> guard(wakeMutex);
        wakeable = false;
    }
    if (window == mainWindow) mainWindow = nullptr;
    glfwDestroyWindow(window);
    glfwTerminate();
}

void failNoOpenGL() {
    systemLogLine("OpenGL 3 is not supported");
    std::abort();
}

Point centredPosition(int areaX, int areaY, int areaWidth, int areaHeight, int width, int height) {
    return Point{areaX + (areaWidth - width) / 2, areaY + (areaHeight - height) / 2};
}

std::vector<Strip> roundedRectangle(int width, int height, int radius) {
    if (width <= 0 || height <= 0) return {};
    if (radius < 0) radius = 0;
    if (radius > width / 2) radius = width / 2;
    if (radius > height / 2) radius = height / 2;
    // Left inset of row y in the top band; rows of the bottom band mirror it.
    auto inset = [radius](int y) {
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
    for (int y = radius - 1; y >= 0; --y) {
        const int left = inset(y);
        strips.push_back(Strip{left, height - 1 - y, width - 2 * left, 1});
    }
    return strips;
}

void waitForEvents(double seconds) {
    if (quitFlag.load()) return;
    glfwWaitEventsTimeout(seconds);
}

bool takeFrameRequest() { return frameRequested.exchange(false); }

}  // namespace platform
