// Xvfb, the launcher process, screenshots and xdotool for end-to-end tests.
#include "support/e2e.h"

#include "build_paths.h"
#include "launcher_config.h"
#include "support/namespaces.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

// Gives an end-to-end test an X server of its own, starts launchers on it and lets the test look
// at their windows and click in them. SetUp isolates the process, starts the server and points
// HOME and DISPLAY at the test's own before a launcher runs. Child programs start through spawn,
// except Xvfb itself; launchProgram also notes the pid in running, so that TearDown can kill and
// reap what a test left behind. Windows and pixels are read over the one Xlib connection that
// VirtualDisplay holds, while pointer actions and the resource merge run as separate tools.
extern char** environ;

namespace e2e {

namespace {

// Windows vanish while the test looks at them; their errors are expected.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// The test's environment with the given "NAME=value" entries put in place of their names.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The name keeps its '=', so a change "HOME=/a" replaces "HOME=/b" but leaves "HOMEPAGE=c"
        // alone. An entry without '=' yields an empty name (npos + 1 is 0), which matches the
        // start of whatever change is given.
        const std::string name = text.substr(0, text.find('=') + 1);
        const bool replaced = std::any_of(changes.begin(), changes.end(),
                                          [&](const std::string& change) { return change.rfind(name, 0) == 0; });
        if (!replaced) result.push_back(text);
    }
    result.insert(result.end(), changes.begin(), changes.end());
    return result;
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
            const std::string& workDir, const std::vector<std::string>& env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err.empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so relative out and err paths are resolved in
    // the test's folder, before the child changes to workDir.
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    std::vector<char*> args;
    // The pointers borrow the strings of argv, and envp below those of environment, so both
    // vectors must stay unchanged until posix_spawnp has returned.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> environment = environmentWith(env);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number and leaves pid unspecified on failure, hence the
    // explicit -1.
    return rc == 0 ? pid : -1;
}

int waitForExit(pid_t pid, double seconds) {
    int status = 0;
    // Polls without blocking, so a child that hangs costs at most the given time. Once this
    // succeeds the child is reaped and its pid must not be waited for or signalled again.
    if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds)) return -1;
    // A child that calls exit(3) gives 3; one ended by SIGKILL (9) gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Shot::save(const std::string& name) const {
    const std::string dir = std::string(build_paths::kBuildDir) + "/screenshots";
    // The result is ignored because the folder exists from the second picture on. Only the last
    // level is created, so the build folder must be there already.
    mkdir(dir.c_str(), 0755);
    stbi_write_png((dir + "/" + name + ".png").c_str(), width, height, 3, rgb.data(), width * 3);
}

// On false the server may still be running with pid_ set; stop, or the destructor through it, ends
// it.
bool VirtualDisplay::start(const DisplaySettings& settings) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    width_ = settings.width;
    height_ = settings.height;
    // The child inherits the pipe's write end under the same number, so that number can be passed
    // as text. This works because pipe sets no close-on-exec flag.
    const std::string fd = std::to_string(ready[1]);
    const std::string screen = std::to_string(width_) + "x" + std::to_string(height_) + "x24";
    std::vector<const char*> args = {"Xvfb", "-displayfd",   fd.c_str(),  "-screen",
                                     "0",    screen.c_str(), "-nolisten", "tcp"};
    if (settings.noReset) args.push_back("-noreset");
    for (const std::string& arg : settings.serverArgs) args.push_back(arg.c_str());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(args.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the test's copy of the write end closed, a server that dies early makes read return 0
    // and ends the loop below. If it stayed open, poll would wait out its full limit instead.
    close(ready[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(ready[0]);
        return false;
    }
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    // The number may arrive in pieces, for example "9" and then "9\n", which gives ":99"; only the
    // newline marks it complete. The 10 s limit applies to each wait, not to the whole loop.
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
    // The handler counts for the whole process. Xlib's default one would end the test at the first
    // request for a window that has just gone.
    XSetErrorHandler(ignoreXErrors);
    const ::Window root = DefaultRootWindow(x());
    XSetWindowBackground(x(), root, kRootColour);
    // A new background is not painted by itself; clearing the root shows it. The XSync then makes
    // sure that the server has done so before a program draws.
    XClearWindow(x(), root);
    XSync(x(), False);
    if (settings.resources.empty()) return true;
    // As a desktop session does: the resources go into the server with xrdb.
    const std::string file = testsupport::makeTempDir();
    const bool written = testsupport::writeFile(file + "/resources", settings.resources + "\n");
    const pid_t xrdb =
        written ? spawn({"xrdb", "-display", name_, "-nocpp", "-merge", file + "/resources"}) : pid_t(-1);
    // xrdb must have ended before the folder is removed, since it reads the file from there.
    const bool merged = xrdb > 0 && waitForExit(xrdb, 30) == 0;
    testsupport::removeTree(file);
    return merged;
}

void VirtualDisplay::stop() {
    // The connection goes first: Xlib ends the whole process when it finds its server gone. A
    // second call finds no connection and pid_ at -1, and does nothing.
    connection_.reset();
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (waitForExit(pid_, 10) < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

::Window VirtualDisplay::windowOf(pid_t pid) const {
    const Atom pidAtom = XInternAtom(x(), "_NET_WM_PID", False);
    ::Window rootReturn = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x(), DefaultRootWindow(x()), &rootReturn, &parent, &children, &count)) return 0;
    ::Window found = 0;
    // Only direct children of the root are examined, so a window that a window manager has put
    // inside a frame would not be found. XQueryTree lists them from the bottom of the stack up,
    // and the first match wins.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        if (cardinal(children[i], pidAtom) == static_cast<long>(pid)) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

bool VirtualDisplay::viewable(::Window window) const {
    XWindowAttributes attributes;
    // Zero is tested before asking the server, so the result of a failed windowOf can be passed in
    // directly. A mapped window with an unmapped ancestor does not count as viewable.
    return window != 0 && XGetWindowAttributes(x(), window, &attributes) && attributes.map_state == IsViewable;
}

long VirtualDisplay::cardinal(::Window window, Atom property, size_t index) const {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    // At most 16 items are requested, so an index of 16 or more gives -1 even if the property is
    // longer.
    if (XGetWindowProperty(x(), window, property, 0, 16, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && index < items) {
        // Xlib hands out 32-bit items as an array of long, even where long has 64 bits, so reading
        // them as 32-bit integers would pick the wrong ones.
        value = reinterpret_cast<long*>(data)[index];
    }
    if (data) XFree(data);
    return value;
}

void VirtualDisplay::origin(::Window window, int& x, int& y) const {
    ::Window child = 0;
    // Translating the window's own (0, 0) works at whatever depth it is nested. The parameter x
    // hides the method of that name, hence this->x().
    XTranslateCoordinates(this->x(), window, DefaultRootWindow(this->x()), 0, 0, &x, &y, &child);
}

std::unique_ptr<XImage, ImageDestroyer> VirtualDisplay::screenshot() const {
    XSync(x(), False);
    return std::unique_ptr<XImage, ImageDestroyer>(
        XGetImage(x(), DefaultRootWindow(x()), 0, 0, width_, height_, AllPlanes, ZPixmap));
}

Shot VirtualDisplay::shot(int left, int top, int width, int height) const {
    Shot shot;
    XSync(x(), False);
    std::unique_ptr<XImage, ImageDestroyer> image(
        XGetImage(x(), DefaultRootWindow(x()), left, top, width, height, AllPlanes, ZPixmap));
    // The rectangle must lie wholly on the screen, or the server refuses the request; the caller
    // then gets width 0 and no pixels.
    if (!image) return shot;
    shot.width = width;
    shot.height = height;
    shot.rgb.reserve(static_cast<size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // The casts keep the low 8 bits of each shift: 0xFF00FF is stored as 255, 0, 255.
            const unsigned long p = XGetPixel(image.get(), column, row);
            shot.rgb.push_back(static_cast<uint8_t>(p >> 16));
            shot.rgb.push_back(static_cast<uint8_t>(p >> 8));
            shot.rgb.push_back(static_cast<uint8_t>(p));
        }
    }
    return shot;
}

void VirtualDisplay::requestClose(::Window window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the message goes to the client that created the window. The flush is
    // needed because the request would otherwise wait in Xlib's buffer.
    XSendEvent(x(), window, False, NoEventMask, &event);
    XFlush(x());
}

// The mask drops bits above the 24 colour bits, so padding in a 32-bit pixel cannot spoil the
// comparison.
bool isRootColour(XImage* image, int x, int y) { return (XGetPixel(image, x, y) & 0xFFFFFF) == kRootColour; }

void LauncherE2eTest::SetUp() {
    // Before anything is started: the program's fixed ports, its instance port, its
    // installed-client folder and the X server's socket are then this test's alone.
    const std::string clientPath = config::kClientPath;
    // The client path is cut at its last slash, so "/a/b/client" would give the folder "/a/b".
    const std::string entered = testsupport::enterPrivateNamespaces(
        {{clientPath.substr(0, clientPath.rfind('/')), 0755}, {"/tmp/.X11-unix", 01777}});
    ASSERT_EQ(entered, "") << "cannot isolate the test in namespaces of its own (are user namespaces allowed?)";
    ASSERT_TRUE(display.start(displaySettings())) << "Xvfb (and xrdb) did not start";
    home = testsupport::makeTempDir();
    logs_ = testsupport::makeTempDir();
    homeEnv_.emplace("HOME", home);
    // DISPLAY can be set only now, because start learns the name from the server. Tools such as
    // xdotool get it through the environment that spawn copies.
    displayEnv_.emplace("DISPLAY", display.name());
    waylandEnv_.emplace("WAYLAND_DISPLAY", std::nullopt);
}

void LauncherE2eTest::TearDown() {
    // Launchers are reaped before the display and folders go, so none of them can still be drawing
    // or writing there.
    for (pid_t pid : running) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    running.clear();
    display.stop();
    testsupport::removeTree(home);
    testsupport::removeTree(logs_);
}

pid_t LauncherE2eTest::launch(const std::string& homeDir) {
    return launchProgram(std::string(build_paths::kBuildDir) + "/launcher", homeDir);
}

pid_t LauncherE2eTest::launchProgram(const std::string& program, const std::string& homeDir) {
    const std::string folder = homeDir.empty() ? home : homeDir;
    // The tag is the number of earlier starts, so the first uses out0 and err0. A failed start
    // takes a number too, which keeps the index given to output in step with the calls.
    const std::string tag = std::to_string(outputs_.size());
    outputs_.push_back(logs_ + "/out" + tag);
    errors_.push_back(logs_ + "/err" + tag);
    // An empty XDG_STATE_HOME counts as unset: the event spool stays in that home too.
    const pid_t pid = spawn({program}, outputs_.back(), errors_.back(), folder, {"HOME=" + folder, "XDG_STATE_HOME="});
    EXPECT_GT(pid, 0) << "cannot start " << program;
    if (pid > 0) running.push_back(pid);
    return pid;
}

LauncherE2eTest::Point LauncherE2eTest::centreOf(const std::string& row) {
    // The layout is fetched once and kept for later rows. This helper run is waited for here and
    // never enters running.
    if (layout_.empty()) {
        const std::string out = logs_ + "/layout";
        const pid_t pid = spawn({std::string(build_paths::kBuildDir) + "/launcher", "--print-layout"}, out,
                                logs_ + "/layout-err", home, {"HOME=" + home});
        EXPECT_EQ(e2e::waitForExit(pid, 30), 0) << "launcher --print-layout";
        std::ifstream in(out);
        layout_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::istringstream lines(layout_);
    std::string name;
    Point centre;
    while (lines >> name >> centre.x >> centre.y) {
        if (name == row) return centre;
        // Only the first three fields of a line count: "close 820 30 40 40" would give the point
        // (820, 30), and the rest is skipped.
        lines.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    ADD_FAILURE() << "no row " << row << " in the layout:\n" << layout_;
    // A fresh Point is returned because centre still holds the numbers of the last row read.
    return {};
}

int LauncherE2eTest::waitForExit(pid_t pid, double seconds) {
    const int status = e2e::waitForExit(pid, seconds);
    // A reaped pid may be given to another process, which TearDown would then kill. After a
    // timeout the pid stays in the list.
    if (status >= 0) running.erase(std::remove(running.begin(), running.end(), pid), running.end());
    return status;
}

int LauncherE2eTest::killLauncher(pid_t pid) {
    // A launcher that had already ended but was not yet reaped ignores the signal and yields its
    // own status instead of 137.
    kill(pid, SIGKILL);
    return waitForExit(pid, 30);
}

bool LauncherE2eTest::stillRunning(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

::Window LauncherE2eTest::waitForWindow(pid_t pid) {
    ::Window window = 0;
    waitFor(
        [&] {
            window = display.windowOf(pid);
            if (!display.viewable(window)) return false;
            int x = 0;
            int y = 0;
            display.origin(window, x, y);
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display.x(), window, &attributes)) return false;
            // The centre pixel alone: a whole screenshot of a large screen is slow to read.
            const Shot centre = display.shot(x + attributes.width / 2, y + attributes.height / 2, 1, 1);
            if (centre.rgb.empty()) return false;
            const Rgb c = centre.at(0, 0);
            // Rebuilt in the layout of kRootColour; while the centre is still 255, 0, 255 nothing
            // has been drawn there and polling goes on.
            return (static_cast<unsigned long>(c.r) << 16 | static_cast<unsigned long>(c.g) << 8 |
                    static_cast<unsigned long>(c.b)) != kRootColour;
        },
        30);
    return display.viewable(window) ? window : 0;
}

// The point is in screen pixels, so a place from centreOf needs the window's origin added. The
// move and the actions form one command, such as "mousemove 10 20 click 1", so they happen in that
// order.
void LauncherE2eTest::mouseAt(int x, int y, const std::vector<std::string>& more) {
    std::vector<std::string> args{"xdotool", "mousemove", std::to_string(x), std::to_string(y)};
    args.insert(args.end(), more.begin(), more.end());
    const pid_t tool = spawn(args);
    ASSERT_GT(tool, 0) << "xdotool";
    EXPECT_EQ(e2e::waitForExit(tool, 20), 0) << "xdotool";
}

// The index counts from 0, and at throws std::out_of_range for a start that never took place.
std::string LauncherE2eTest::output(size_t launch) const { return testsupport::readFile(outputs_.at(launch)); }
std::string LauncherE2eTest::errorOutput(size_t launch) const { return testsupport::readFile(errors_.at(launch)); }

}  // namespace e2e
