// End-to-end test support: an Xvfb of the test's own, the real launcher started under it
// in a home folder of the test's, its window, screenshots and mouse actions. Used by tests/e2e.
#pragma once

#include "support/scoped_env.h"

// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

constexpr unsigned long kRootColour = 0xFF00FF;  // magenta: never drawn by the launcher
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
constexpr int kWindowWidth = 850;
constexpr int kWindowHeight = 580;

// Starts a program (found on PATH) with an argument vector: standard input from /dev/null,
// stdout and stderr into the given files ("" keeps the test's own), in workDir ("" keeps
// the test's), with the test's environment plus the "NAME=value" entries of env. The pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::string& out = "", const std::string& err = "",
            const std::string& workDir = "", const std::vector<std::string>& env = {});

// Exit status (128 + signal when killed), or -1 when the child has not ended within seconds.
int waitForExit(pid_t pid, double seconds);

struct Rgb {
    int r, g, b;
};

// One screenshot of a rectangle of the screen, in the rectangle's own coordinates.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    Rgb at(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
    // Pixels of the box (x0..x1, y0..y1 inclusive) for which test holds.
    template <class Test>
    int count(int x0, int y0, int x1, int y1, Test test) const {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) n += test(at(x, y)) ? 1 : 0;
        return n;
    }
    // Kept as <build>/screenshots/<name>.png for a person to look at.
    void save(const std::string& name) const;
};

struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The screen an Xvfb offers, and the X resources merged into it (xrdb -nocpp -merge)
// before any program starts, e.g. "Xft.dpi: 192" for a desktop scaled to 200 %.
struct DisplaySettings {
    int width = kScreenWidth;
    int height = kScreenHeight;
    bool noReset = false;  // -noreset: the server keeps its resources when the last client goes
    std::string resources;
    // More arguments for Xvfb, e.g. {"-extension", "GLX"} for a display without OpenGL.
    std::vector<std::string> serverArgs;
};

// An Xvfb of the test's own, on a display number it picks itself (-displayfd), with a
// magenta root window so that every pixel the launcher draws can be told from it.
class VirtualDisplay {
public:
    VirtualDisplay() = default;
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay() { stop(); }

    bool start(const DisplaySettings& settings = DisplaySettings());
    // Closes the connection, then SIGTERM (SIGKILL after 10 s) and reaps the server.
    void stop();

    const std::string& name() const { return name_; }
    Display* x() const { return connection_.get(); }

    // The top-level window whose _NET_WM_PID is pid, or 0.
    ::Window windowOf(pid_t pid) const;
    bool viewable(::Window window) const;
    // Item index of a 32-bit window property, or -1.
    long cardinal(::Window window, Atom property, size_t index = 0) const;
    // Where the window's top-left corner lies on the screen.
    void origin(::Window window, int& x, int& y) const;

    int width() const { return width_; }
    int height() const { return height_; }
    // The whole screen as the root window shows it.
    std::unique_ptr<XImage, ImageDestroyer> screenshot() const;
    // A rectangle of the screen as RGB; empty when it could not be read.
    Shot shot(int x, int y, int width, int height) const;

    // What a window manager sends when the user closes the window.
    void requestClose(::Window window) const;

private:
    pid_t pid_ = -1;  // the Xvfb, -1 when none
    std::string name_;
    int width_ = kScreenWidth;
    int height_ = kScreenHeight;
    std::unique_ptr<Display, DisplayCloser> connection_;
};

bool isRootColour(XImage* image, int x, int y);

// Fixture: network and mount namespaces (a loopback, an empty installed-client folder and
// X socket folder of the test's own), an Xvfb and a fresh home folder per test; launchers
// started under them are killed and reaped by the teardown. DISPLAY and HOME of the test
// process point at them. The namespaces last until the process ends (one test per process).
class LauncherE2eTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The display SetUp starts; a test of another screen or scale gives its own.
    virtual DisplaySettings displaySettings() const { return {}; }

    // Starts build/<dir>/launcher with HOME = homeDir (the fixture's home when empty) and
    // XDG_STATE_HOME empty (so its event spool lies in that home), in that folder as its
    // working folder, with the test's PATH (a StubCommand comes first) and its stdout and
    // stderr in files of the fixture's own. The pid, or -1.
    pid_t launch(const std::string& homeDir = "");
    // The same for another copy of the program (one unpacked from the package).
    pid_t launchProgram(const std::string& program, const std::string& homeDir = "");
    // The exit status (or 128 + signal), or -1 when it has not ended within seconds.
    int waitForExit(pid_t pid, double seconds);
    // SIGKILL, then its status once reaped.
    int killLauncher(pid_t pid);
    bool stillRunning(pid_t pid);
    // The launcher's window once it is on screen and drawn (its centre pixel), or 0 after 30 s.
    ::Window waitForWindow(pid_t pid);
    // xdotool moves the pointer to a point of the screen, then does more (e.g. "click", "1").
    void mouseAt(int x, int y, const std::vector<std::string>& more = {});
    // The centre of a row of the launcher's screen (e.g. "close", "retry") in window pixels
    // on this test's display, as `launcher --print-layout` prints it there: the place the
    // scripts click too. {-1, -1} (and a failure) when it prints no such row.
    struct Point {
        int x = -1;
        int y = -1;
    };
    Point centreOf(const std::string& row);

    // Standard output and error of the launch-th start (0 first).
    std::string output(size_t launch) const;
    std::string errorOutput(size_t launch) const;

    VirtualDisplay display;
    std::string home;
    std::vector<pid_t> running;  // started and not yet reaped

private:
    std::string logs_;    // the launchers' output files
    std::string layout_;  // what --print-layout printed; read at the first centreOf
    std::vector<std::string> outputs_;
    std::vector<std::string> errors_;
    // HOME, DISPLAY and WAYLAND_DISPLAY as SetUp sets them, until the test ends.
    std::optional<testsupport::ScopedEnv> homeEnv_;
    std::optional<testsupport::ScopedEnv> displayEnv_;
    std::optional<testsupport::ScopedEnv> waylandEnv_;
};

}  // namespace e2e
