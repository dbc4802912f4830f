// Watches a program's window from outside, through the X server only: starts the
// program, reports the time until the screen's centre pixel first changes (its first
// drawn frame), then its CPU seconds per second of showing the screen and its peak
// resident memory (VmHWM) by the end of that time. With --close X,Y it then clicks
// the window-relative point with xdotool and reports the time from the click to the
// window being unmapped, and to the process being gone. Used by screen.sh.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

unsigned long centrePixel(Display* display) {
    const int x = DisplayWidth(display, DefaultScreen(display)) / 2;
    const int y = DisplayHeight(display, DefaultScreen(display)) / 2;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

// utime + stime of a process, in seconds (fields 14 and 15 of /proc/<pid>/stat).
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The process's peak resident set so far, in KiB; -1 when unknown.
long peakKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// A window that is gone (destroyed with its program) must not end the probe.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    return attributes.map_state == IsViewable;
}

long windowPid(Display* display, Window window) {
    const Atom property = XInternAtom(display, "_NET_WM_PID", True);
    if (property == None) return -1;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
        pid = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
    return pid;
}

// The program's top-level window that is shown: by _NET_WM_PID, else the last shown one.
Window findWindow(Display* display, pid_t pid) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    Window found = 0;
    Window shown = 0;
    for (unsigned int i = 0; i < count; ++i) {
        if (!viewable(display, children[i])) continue;
        shown = children[i];
        if (windowPid(display, children[i]) == pid) found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found != 0 ? found : shown;
}

int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Closing {
    double unmapped = -1;  // click to the window no longer viewable
    double gone = -1;      // click to the process's exit, within the wait
};

// Clicks (x, y) of the program's window and waits for it to go.
Closing closeByClick(Display* display, pid_t pid, int x, int y) {
    Closing result;
    const Window window = findWindow(display, pid);
    if (window == 0) return result;
    int originX = 0;
    int originY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &originX, &originY, &child);
    // The pointer is there first, so that the timed part is the click alone.
    run({"xdotool", "mousemove", "--sync", std::to_string(originX + x), std::to_string(originY + y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const Clock::time_point clicked = Clock::now();
    pid_t clicker = -1;
    char xdotool[] = "xdotool";
    char click[] = "click";
    char button[] = "1";
    char* clickArgs[] = {xdotool, click, button, nullptr};
    if (posix_spawnp(&clicker, xdotool, nullptr, nullptr, clickArgs, environ) != 0) return result;
    while (since(clicked) < 10) {
        if (!viewable(display, window)) {
            result.unmapped = since(clicked);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waitpid(clicker, nullptr, 0);
    while (result.unmapped >= 0 && since(clicked) < 5) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            result.gone = since(clicked);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int closeX = -1;
    int closeY = -1;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--close") == 0) {
        if (std::sscanf(argv[2], "%d,%d", &closeX, &closeY) != 2) closeX = -1;
        first = 3;
    }
    if (argc - first < 2 || (first == 3 && closeX < 0)) {
        std::fprintf(stderr, "usage: %s [--close X,Y] SECONDS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const double showSeconds = std::atof(argv[first]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("screen_probe: no display\n", stderr);
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    const unsigned long before = centrePixel(display);

    const Clock::time_point started = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[first + 1], nullptr, nullptr, argv + first + 1, environ) != 0) {
        std::perror("posix_spawn");
        return 2;
    }
    double firstFrame = -1;
    while (since(started) < 30) {
        if (centrePixel(display) != before) {
            firstFrame = since(started);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    double cpuPerSecond = -1;
    long peak = -1;
    Closing closing;
    bool reaped = false;
    if (firstFrame >= 0) {
        const double cpuStart = cpuSeconds(pid);
        const Clock::time_point from = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(showSeconds));
        const double cpuEnd = cpuSeconds(pid);
        cpuPerSecond = (cpuEnd - cpuStart) / since(from);
        peak = peakKib(pid);
        if (closeX >= 0) {
            closing = closeByClick(display, pid, closeX, closeY);
            reaped = closing.gone >= 0;
        }
    }
    if (!reaped) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    XCloseDisplay(display);
    std::printf("first_frame_s=%.3f cpu_per_s=%.3f peak_kib=%ld", firstFrame, cpuPerSecond, peak);
    if (closeX >= 0) std::printf(" close_s=%.3f exit_s=%.3f", closing.unmapped, closing.gone);
    std::printf("\n");
    return firstFrame >= 0 && (closeX < 0 || closing.unmapped >= 0) ? 0 : 1;
}
