// The launcher screen as a user sees it, under Xvfb against the local services:
// screenshots of the downloading and failed states, the hovered button, and the
// two buttons clicked with xdotool. Screenshots are kept in <build>/screenshots.
#include "build_paths.h"
#include "launcher_config.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <stb_image_write.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Starts a program with an argument vector; stdout and stderr go to the given files
// ("" keeps the test's own). Returns the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::string& out = "", const std::string& err = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err.empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Exit status (128 + signal when killed), or -1 when the child has not ended in time.
int waitForExit(pid_t pid, double seconds) {
    int status = 0;
    if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Rgb {
    int r, g, b;
};

// One screenshot of the launcher's window area, in window coordinates.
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
    void save(const std::string& name) const {
        const std::string dir = std::string(build_paths::kBuildDir) + "/screenshots";
        mkdir(dir.c_str(), 0755);
        stbi_write_png((dir + "/" + name + ".png").c_str(), width, height, 3, rgb.data(), width * 3);
    }
};

bool bright(Rgb c) { return c.r > 180 && c.g > 180 && c.b > 180; }

class LauncherScreenTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startXvfb()) << "Xvfb did not start";
        home = testsupport::makeTempDir();
        setenv("HOME", home.c_str(), 1);
        setenv("DISPLAY", displayName.c_str(), 1);
    }

    void TearDown() override {
        if (launcher > 0 && waitpid(launcher, nullptr, WNOHANG) == 0) {
            kill(launcher, SIGKILL);
            waitpid(launcher, nullptr, 0);
        }
        if (display) XCloseDisplay(display);
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            if (waitForExit(xvfb, 10) < 0) {
                kill(xvfb, SIGKILL);
                waitpid(xvfb, nullptr, 0);
            }
        }
        testsupport::removeTree(home);
    }

    bool startXvfb() {
        int ready[2];
        if (pipe(ready) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string fd = std::to_string(ready[1]);
        const char* args[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr};
        const int rc = posix_spawnp(&xvfb, "Xvfb", &actions, nullptr, const_cast<char**>(args), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        while (rc == 0 && number.find('\n') == std::string::npos && poll(&wait, 1, 10000) > 0) {
            char chunk[16];
            const ssize_t got = read(ready[0], chunk, sizeof chunk);
            if (got <= 0) break;
            number.append(chunk, static_cast<size_t>(got));
        }
        close(ready[0]);
        if (rc != 0) xvfb = -1;
        if (number.find('\n') == std::string::npos) return false;
        displayName = ":" + number.substr(0, number.find('\n'));
        display = XOpenDisplay(displayName.c_str());
        return display != nullptr;
    }

    void launch() {
        out = home + "/.launcher.out";
        err = home + "/.launcher.err";
        launcher = spawn({std::string(build_paths::kBuildDir) + "/launcher"}, out, err);
        ASSERT_GT(launcher, 0);
    }

    // The launcher's top-level window and its place on the root window, once mapped.
    bool findWindow() {
        return waitFor(
            [&] {
                const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
                Window root = 0, parent = 0, *children = nullptr;
                unsigned int n = 0;
                if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) return false;
                for (unsigned int i = 0; i < n && !window; ++i) {
                    Atom type;
                    int format;
                    unsigned long items, after;
                    unsigned char* data = nullptr;
                    if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, AnyPropertyType, &type, &format,
                                           &items, &after, &data) == Success &&
                        data && format == 32 && items == 1 && *reinterpret_cast<long*>(data) == launcher) {
                        XWindowAttributes attributes;
                        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
                            window = children[i];
                        }
                    }
                    if (data) XFree(data);
                }
                if (children) XFree(children);
                if (!window) return false;
                Window child;
                XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &originX, &originY, &child);
                return true;
            },
            30);
    }

    Shot screenshot() {
        Shot shot;
        XSync(display, False);
        XImage* image = XGetImage(display, DefaultRootWindow(display), originX, originY, 850, 580, AllPlanes, ZPixmap);
        if (!image) return shot;
        shot.width = 850;
        shot.height = 580;
        shot.rgb.reserve(850 * 580 * 3);
        for (int y = 0; y < 580; ++y) {
            for (int x = 0; x < 850; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                shot.rgb.push_back(static_cast<uint8_t>(p >> 16));
                shot.rgb.push_back(static_cast<uint8_t>(p >> 8));
                shot.rgb.push_back(static_cast<uint8_t>(p));
            }
        }
        XDestroyImage(image);
        return shot;
    }

    // Waits for a screenshot for which test holds; the last one taken either way.
    Shot waitForScreen(const std::function<bool(const Shot&)>& test, double seconds) {
        Shot shot;
        waitFor([&] { return test(shot = screenshot()); }, seconds);
        return shot;
    }

    // xdotool at a point of the window, then the given actions (e.g. "click", "1").
    void mouse(int x, int y, std::vector<std::string> more = {}) {
        std::vector<std::string> args{"xdotool", "mousemove", std::to_string(originX + x), std::to_string(originY + y)};
        args.insert(args.end(), more.begin(), more.end());
        const pid_t tool = spawn(args);
        ASSERT_GT(tool, 0) << "xdotool";
        EXPECT_EQ(waitForExit(tool, 20), 0) << "xdotool";
    }

    std::string errorOutput() const { return testsupport::readFile(err); }

    pid_t xvfb = -1;
    std::string displayName;
    Display* display = nullptr;
    std::string home, out, err;
    pid_t launcher = -1;
    Window window = 0;
    int originX = 0, originY = 0;
};

// The deciphered event records, in the order they arrived.
std::vector<Json::Value> records(const DevServices& services) {
    std::vector<Json::Value> found;
    for (const Json::Value& line : services.reportLog()) {
        Json::Value record;
        std::istringstream text(line["record"].asString());
        if (Json::parseFromStream(Json::CharReaderBuilder(), text, &record, nullptr)) found.push_back(record);
    }
    return found;
}

bool hasCode(const DevServices& services, const std::string& code) {
    for (const Json::Value& record : records(services)) {
        if (record["code"].asString() == code) return true;
    }
    return false;
}

// Bar colours: fill starts at (0, 174, 255); the track is (41, 41, 66).
bool fill(Rgb c) { return c.r < 60 && c.g > 140 && c.b > 200; }
bool track(Rgb c) { return std::abs(c.r - 41) < 12 && std::abs(c.g - 41) < 12 && std::abs(c.b - 66) < 12; }

TEST_F(LauncherScreenTest, DownloadingShowsBarCaptionAndFigureAndTheCloseButtonEndsIt) {
    DevServices services;
    // 4 MiB at 256 KiB a second: about 16 seconds of transfer.
    ASSERT_TRUE(services.start(true, true, true, {"--package-mode", "slow:262144"}));
    testsupport::StubCommand opener(config::kOpenCommand);
    launch();
    ASSERT_TRUE(findWindow()) << errorOutput();

    ASSERT_TRUE(waitFor([&] { return hasCode(services, "11206"); }, 60)) << "no progress past 20 %";
    const Shot shot = waitForScreen([](const Shot& s) { return !s.rgb.empty() && fill(s.at(70, 464)); }, 10);
    shot.save("downloading");
    EXPECT_TRUE(fill(shot.at(70, 464))) << "the fill starts at the bar's left end";
    EXPECT_TRUE(track(shot.at(780, 464))) << "the track shows at the right end, before the end of the transfer";
    EXPECT_GT(shot.count(310, 504, 483, 520, bright), 30) << "caption";
    EXPECT_GT(shot.count(499, 501, 540, 525, bright), 40) << "percent figure";
    EXPECT_EQ(shot.count(555, 504, 643, 544, fill), 0) << "no open-URL button while downloading";

    mouse(811, 39, {"click", "1"});
    EXPECT_EQ(waitForExit(launcher, 30), 0) << errorOutput();
    EXPECT_TRUE(opener.calls().empty()) << "closing opens nothing";
    EXPECT_FALSE(hasCode(services, "11227"));
}

TEST_F(LauncherScreenTest, FailureShowsMessageAndButtonThatLightsUpAndOpensThePackageUrl) {
    DevServices services;
    ASSERT_TRUE(services.start(true, true, true, {"--package-mode", "404"}));
    testsupport::StubCommand opener(config::kOpenCommand);
    launch();
    ASSERT_TRUE(findWindow()) << errorOutput();

    // Button colours at a point above its label: (0, 146, 214) and, hovered, (51, 194, 255).
    auto buttonShown = [](const Shot& s) { return !s.rgb.empty() && s.at(600, 510).b > 150 && s.at(600, 510).r < 30; };
    const Shot failed = waitForScreen(buttonShown, 60);
    failed.save("failed");
    ASSERT_TRUE(buttonShown(failed)) << errorOutput();
    EXPECT_GT(failed.count(223, 516, 495, 532, [](Rgb c) { return c.r > 150 && c.g > 120; }), 30) << "failure message";
    EXPECT_EQ(failed.count(499, 501, 550, 525, bright), 0) << "no percent figure after a failure";
    EXPECT_EQ(failed.count(310, 504, 483, 515, bright), 0) << "no downloading caption after a failure";

    mouse(600, 524);
    auto hovered = [](const Shot& s) { return !s.rgb.empty() && s.at(600, 510).r > 30; };
    const Shot lit = waitForScreen(hovered, 10);
    lit.save("failed_hover");
    ASSERT_TRUE(hovered(lit));
    const Rgb before = failed.at(600, 510), after = lit.at(600, 510);
    EXPECT_GT(after.r + after.g + after.b, before.r + before.g + before.b + 60) << "the hovered button is brighter";

    mouse(600, 524, {"click", "1"});
    EXPECT_EQ(waitForExit(launcher, 30), 0) << errorOutput();
    ASSERT_TRUE(waitFor([&] { return !opener.calls().empty(); }, 10));
    EXPECT_EQ(opener.calls(), std::vector<std::vector<std::string>>{{DevServices::packageUrl("mac_intel")}});
    bool reported = false;
    for (const Json::Value& record : records(services)) {
        if (record["code"].asString() != "11227") continue;
        reported = true;
        EXPECT_EQ(record["url"].asString(), DevServices::packageUrl("mac_intel"));
    }
    EXPECT_TRUE(reported) << "the open-URL event";
}

}  // namespace
