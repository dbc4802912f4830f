// The real launcher under Xvfb: window geometry and shape, one copy at a time,
// the installed-client path, and the endings with their event delivery.
#include "build_paths.h"
#include "launcher_config.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr unsigned long kRootColour = 0xFF00FF;  // magenta: never drawn by the launcher
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
constexpr int kWindowX = 215;  // (1280 - 850) / 2
constexpr int kWindowY = 222;  // (1024 - 580) / 2

using Clock = std::chrono::steady_clock;

bool pollUntil(const std::function<bool()>& done, double seconds) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Windows vanish while the test looks at them; their errors are expected.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// An Xvfb of the test's own, on a display number it picks itself (-displayfd).
class VirtualDisplay {
public:
    ~VirtualDisplay() { stop(); }

    bool start() {
        int ready[2];
        if (pipe(ready) != 0) return false;
        const std::string fd = std::to_string(ready[1]);
        const char* args[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(args), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(ready[0]);
            return false;
        }
        // Xvfb writes its display number once it accepts connections.
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&wait, 1, 10000) > 0) {
            char chunk[16];
            const ssize_t got = read(ready[0], chunk, sizeof chunk);
            if (got <= 0) break;
            number.append(chunk, static_cast<size_t>(got));
        }
        close(ready[0]);
        if (number.find('\n') == std::string::npos) return false;
        name_ = ":" + number.substr(0, number.find('\n'));
        connection_.reset(XOpenDisplay(name_.c_str()));
        if (!connection_) return false;
        XSetErrorHandler(ignoreXErrors);
        const ::Window root = DefaultRootWindow(x());
        XSetWindowBackground(x(), root, kRootColour);
        XClearWindow(x(), root);
        XSync(x(), False);
        return true;
    }

    void stop() {
        connection_.reset();
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        if (!pollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    const std::string& name() const { return name_; }
    Display* x() const { return connection_.get(); }

    // The window whose _NET_WM_PID is pid, or 0.
    ::Window windowOf(pid_t pid) const {
        const Atom pidAtom = XInternAtom(x(), "_NET_WM_PID", False);
        ::Window rootReturn = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x(), DefaultRootWindow(x()), &rootReturn, &parent, &children, &count)) return 0;
        ::Window found = 0;
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            if (cardinal(children[i], pidAtom) == static_cast<long>(pid)) found = children[i];
        }
        if (children) XFree(children);
        return found;
    }

    bool viewable(::Window window) const {
        XWindowAttributes attributes;
        return window != 0 && XGetWindowAttributes(x(), window, &attributes) && attributes.map_state == IsViewable;
    }

    // The first 32-bit item of a window property, or -1.
    long cardinal(::Window window, Atom property, size_t index = 0) const {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        long value = -1;
        if (XGetWindowProperty(x(), window, property, 0, 16, False, AnyPropertyType, &type, &format, &items, &after,
                               &data) == Success &&
            data != nullptr && format == 32 && index < items) {
            value = reinterpret_cast<long*>(data)[index];
        }
        if (data) XFree(data);
        return value;
    }

    // The whole screen as the root window shows it.
    std::unique_ptr<XImage, ImageDestroyer> screenshot() const {
        XSync(x(), False);
        return std::unique_ptr<XImage, ImageDestroyer>(
            XGetImage(x(), DefaultRootWindow(x()), 0, 0, kScreenWidth, kScreenHeight, AllPlanes, ZPixmap));
    }

    void requestClose(::Window window) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x(), "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x(), "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x(), window, False, NoEventMask, &event);
        XFlush(x());
    }

private:
    pid_t pid_ = -1;
    std::string name_;
    std::unique_ptr<Display, DisplayCloser> connection_;
};

bool isRootColour(XImage* image, int x, int y) { return (XGetPixel(image, x, y) & 0xFFFFFF) == kRootColour; }

// The installed client bundle, created for one test and removed after it.
class InstalledClient {
public:
    InstalledClient() {
        const std::string path = config::kClientPath;
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            mkdir(path.substr(0, slash).c_str(), 0755);
        }
        created_ = testsupport::writeFile(path, "client\n");
    }
    ~InstalledClient() { std::remove(config::kClientPath); }
    bool created() const { return created_; }

private:
    bool created_ = false;
};

class LauncherTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.start()) << "Xvfb did not start";
        home = testsupport::makeTempDir();
        setenv("HOME", home.c_str(), 1);
        setenv("DISPLAY", display.name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
    }

    void TearDown() override {
        for (pid_t pid : running) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        display.stop();
        testsupport::removeTree(home);
    }

    // Starts build/<dir>/launcher in HOME, with its output in files there.
    pid_t launch() {
        const std::string program = std::string(build_paths::kBuildDir) + "/launcher";
        const std::string tag = std::to_string(launches++);
        outputs.push_back(home + "/.out" + tag);
        errors.push_back(home + "/.err" + tag);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, home.c_str());  // a working folder of its own
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outputs.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errors.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const char* args[] = {program.c_str(), nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(args), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << "cannot start " << program;
        if (spawned == 0) running.push_back(pid);
        return spawned == 0 ? pid : -1;
    }

    // The exit status (or 128 + signal), or -1 when it has not ended within seconds.
    int waitForExit(pid_t pid, double seconds) {
        int status = 0;
        if (!pollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds)) return -1;
        running.erase(std::remove(running.begin(), running.end(), pid), running.end());
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
    }

    bool stillRunning(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

    // The launcher's window once it is on screen and drawn, or 0.
    ::Window waitForWindow(pid_t pid) {
        ::Window window = 0;
        pollUntil(
            [&] {
                window = display.windowOf(pid);
                if (!display.viewable(window)) return false;
                auto shot = display.screenshot();
                return shot && !isRootColour(shot.get(), kWindowX + 425, kWindowY + 290);
            },
            30);
        return display.viewable(window) ? window : 0;
    }

    std::string output(size_t launch) const { return testsupport::readFile(outputs.at(launch)); }
    std::string errorOutput(size_t launch) const { return testsupport::readFile(errors.at(launch)); }

    VirtualDisplay display;
    std::string home;
    std::vector<pid_t> running;
    std::vector<std::string> outputs;
    std::vector<std::string> errors;
    int launches = 0;
};

std::vector<std::string> reportedCodes(const DevServices& services) {
    std::vector<std::string> codes;
    for (const Json::Value& line : services.reportLog()) {
        Json::Value record;
        std::istringstream text(line["record"].asString());
        if (Json::parseFromStream(Json::CharReaderBuilder(), text, &record, nullptr)) {
            codes.push_back(record["code"].asString());
        } else {
            codes.push_back("?");
        }
    }
    return codes;
}

TEST_F(LauncherTest, WindowIsCentredUndecoratedAndCutToRoundedCorners) {
    const pid_t launcher = launch();
    const ::Window window = waitForWindow(launcher);
    ASSERT_NE(window, 0u) << "no window drawn; stderr: " << errorOutput(0);

    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display.x(), window, &attributes));
    EXPECT_EQ(attributes.width, 850);
    EXPECT_EQ(attributes.height, 580);
    int x = 0;
    int y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display.x(), window, DefaultRootWindow(display.x()), 0, 0, &x, &y, &child);
    EXPECT_EQ(x, kWindowX);
    EXPECT_EQ(y, kWindowY);
    // No title bar: the window asks the window manager for no decorations at all.
    const Atom motifHints = XInternAtom(display.x(), "_MOTIF_WM_HINTS", False);
    EXPECT_TRUE(display.cardinal(window, motifHints, 0) & 2) << "decorations flag";
    EXPECT_EQ(display.cardinal(window, motifHints, 2), 0) << "decorations";

    auto shot = display.screenshot();
    ASSERT_TRUE(shot);
    struct Probe {
        int x, y;  // relative to the window's top-left corner
        bool window;
    };
    const Probe probes[] = {
        // Just outside the window's rectangle.
        {-1, 290, false}, {850, 290, false}, {425, -1, false}, {425, 580, false},
        // The four corners, outside the radius-20 arcs.
        {0, 0, false}, {849, 0, false}, {0, 579, false}, {849, 579, false},
        {5, 5, false}, {844, 5, false}, {5, 574, false}, {844, 574, false},
        {15, 0, false}, {834, 0, false}, {0, 15, false}, {849, 564, false},
        // Just inside the arcs, and the straight edges.
        {7, 7, true}, {842, 7, true}, {7, 572, true}, {842, 572, true},
        {16, 0, true}, {833, 0, true}, {0, 20, true}, {849, 559, true},
        {425, 0, true}, {425, 579, true}, {0, 290, true}, {849, 290, true},
    };
    for (const Probe& p : probes) {
        EXPECT_EQ(!isRootColour(shot.get(), kWindowX + p.x, kWindowY + p.y), p.window)
            << "pixel " << p.x << "," << p.y << " of the window";
    }
}

TEST_F(LauncherTest, SecondCopyExitsWithStatusOneAndOpensNoWindow) {
    const pid_t first = launch();
    ASSERT_NE(waitForWindow(first), 0u) << "stderr: " << errorOutput(0);

    const pid_t second = launch();
    EXPECT_EQ(waitForExit(second, 20), 1);
    EXPECT_EQ(output(1), "");
    EXPECT_EQ(errorOutput(1), "");
    EXPECT_EQ(display.windowOf(second), 0u);
    EXPECT_TRUE(stillRunning(first));
    EXPECT_TRUE(display.viewable(display.windowOf(first)));
}

TEST_F(LauncherTest, ForeignProgramOnTheInstancePortMakesEveryStartExitOne) {
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(23164);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "port 23164 is taken";
    ASSERT_EQ(listen(holder, 1), 0);

    for (int start = 0; start < 2; ++start) {
        const pid_t launcher = launch();
        EXPECT_EQ(waitForExit(launcher, 20), 1) << "start " << start;
        EXPECT_EQ(output(start), "");
        EXPECT_EQ(errorOutput(start), "");
        EXPECT_EQ(display.windowOf(launcher), 0u);
    }
    close(holder);
}

TEST_F(LauncherTest, NoDisplayIsLoggedAndAborts) {
    unsetenv("DISPLAY");
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const pid_t launcher = launch();
    EXPECT_EQ(waitForExit(launcher, 20), 128 + SIGABRT);
    EXPECT_NE(("\n" + errorOutput(0)).find("\nOpenGL 3 is not supported\n"), std::string::npos) << errorOutput(0);
}

TEST_F(LauncherTest, InstalledClientIsStartedAndNothingIsDownloaded) {
    if (std::string(config::kClientPath).rfind(build_paths::kBuildDir, 0) != 0) {
        GTEST_SKIP() << "the client path is outside the build tree: " << config::kClientPath;
    }
    DevServices services;
    ASSERT_TRUE(services.start(true, true, true));
    testsupport::StubCommand starter(config::kClientStartCommand);
    InstalledClient client;
    ASSERT_TRUE(client.created());

    const pid_t launcher = launch();
    EXPECT_EQ(waitForExit(launcher, 60), 0) << "stderr: " << errorOutput(0);

    const auto calls = starter.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::vector<std::string>{config::kClientPath});
    const std::vector<std::string> expected{"11201", "11221", "11224"};
    EXPECT_EQ(reportedCodes(services), expected);
    EXPECT_TRUE(services.versionLog().empty());
    EXPECT_TRUE(services.packageLog().empty());
    EXPECT_NE(access((home + "/velunari.dmg").c_str(), F_OK), 0);
}

TEST_F(LauncherTest, ClosingTheWindowHidesItEndsWithZeroAndDeliversQueuedEvents) {
    // Each report is held for a second, so events are still queued when the window closes.
    DevServices services;
    ASSERT_TRUE(services.start(false, false, true, {"--report-mode", "hang", "--hang-seconds", "1"}));
    testsupport::StubCommand opener(config::kOpenCommand);

    const pid_t launcher = launch();
    const ::Window window = waitForWindow(launcher);
    ASSERT_NE(window, 0u) << "stderr: " << errorOutput(0);
    const size_t deliveredBeforeClose = services.reportLog().size();
    display.requestClose(window);

    // Hidden at once, while the queued events are still being delivered.
    bool hiddenWhileRunning = false;
    pollUntil(
        [&] {
            if (!display.viewable(display.windowOf(launcher))) {
                hiddenWhileRunning = stillRunning(launcher);
                return true;
            }
            return false;
        },
        10);
    EXPECT_TRUE(hiddenWhileRunning);

    EXPECT_EQ(waitForExit(launcher, 120), 0) << "stderr: " << errorOutput(0);
    const auto codes = reportedCodes(services);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], "11201");
    EXPECT_EQ(codes[1], "11221");
    EXPECT_GT(codes.size(), deliveredBeforeClose) << "nothing was left to deliver at the close";
    EXPECT_TRUE(opener.calls().empty());
    EXPECT_NE(access((home + "/imgui.ini").c_str(), F_OK), 0) << "settings file left in the working folder";
}

}  // namespace
