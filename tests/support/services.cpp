// Starting and stopping devservices for a test, and reading its request logs.
#include "support/services.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "build_paths.h"
#include "launcher_config.h"
#include "support/stub_command.h"

namespace {

const char* const kVersionLog = "/version.jsonl";
const char* const kVersionSentLog = "/version-sent.jsonl";
const char* const kPackageLog = "/package.jsonl";
const char* const kReportLog = "/report.jsonl";
const char* const kProxyLog = "/proxy.jsonl";
const char* const kConnectionLog = "/connections.jsonl";
const char* const kStdout = "/devservices.out";
const char* const kStderr = "/devservices.err";

// The port of a configured "host[:port]" setting.
std::string portOf(const char* hostAndPort) {
    std::string text = hostAndPort;
    auto colon = text.rfind(':');
    return colon == std::string::npos ? "443" : text.substr(colon + 1);
}

// Waits for the child up to seconds; true with its status once it has ended.
bool waitExit(pid_t pid, double seconds, int& status) {
    // The body runs before the time is checked, so even 0 seconds gives one look at the child.
    // False means the time ran out or waitpid failed, and status is then not to be used.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

}  // namespace

DevServices::DevServices(Ports ports) : m_ports(ports), m_dir(testsupport::makeTempDir()) {}

// With automatic ports the number is only known from the ready line; otherwise it is the one in
// the build's host setting, or 443 when that names none.
std::string DevServices::portArg(const char* configuredHost) const {
    return m_ports == Ports::automatic ? "auto" : portOf(configuredHost);
}

// start() calls this repeatedly on the whole output file while the child may still be writing. The
// line feed at the end shows that the line is complete; without that check "version=4100" could be
// read from an unfinished "version=41001".
bool DevServices::readReadyLine(const std::string& text) {
    // "devservices ready version=P package=P report=P proxy=P pac=P\n"
    if (text.rfind("devservices ready", 0) != 0 || text.empty() || text.back() != '\n') return false;
    std::istringstream words(text.substr(std::string("devservices ready").size()));
    for (std::string word; words >> word;) {
        const size_t equals = word.find('=');
        if (equals == std::string::npos) return false;
        const std::string name = word.substr(0, equals);
        const int port = std::atoi(word.c_str() + equals + 1);
        // Finds the member for each name, so "version=41001 pac=41002" sets two ports and leaves
        // the others alone. A name not listed makes the text count as not ready, and start() would
        // poll until its time runs out: a new service needs a line here.
        int* slot = name == "version"   ? &m_versionPort
                    : name == "package" ? &m_packagePort
                    : name == "report"  ? &m_reportPort
                    : name == "proxy"   ? &m_proxyPort
                    : name == "pac"     ? &m_pacPort
                                        : nullptr;
        if (slot == nullptr) return false;
        *slot = port;
    }
    return true;
}

// stop() goes first: it may add a failure of its own, which HasFailure must see, and the logs are
// only finished once the child has ended.
DevServices::~DevServices() {
    stop();
    if (::testing::Test::HasFailure())
        std::fprintf(stderr, "devservices: logs kept in %s\n", m_dir.c_str());
    else
        testsupport::removeTree(m_dir);
}

// The setters return the object itself, so calls can be chained. The three service switches are
// only noted here; start() turns each into port and log arguments.
DevServices::Options& DevServices::Options::version(bool on) {
    m_version = on;
    return *this;
}

DevServices::Options& DevServices::Options::package(bool on) {
    m_package = on;
    return *this;
}

DevServices::Options& DevServices::Options::report(bool on) {
    m_report = on;
    return *this;
}

DevServices::Options& DevServices::Options::all() { return version().package().report(); }

// These reach devservices unchecked and in the order of the calls, after the arguments start()
// makes itself.
DevServices::Options& DevServices::Options::add(const char* name, const std::string& value) {
    m_args.insert(m_args.end(), {name, value});
    return *this;
}

DevServices::Options& DevServices::Options::versionMode(const std::string& mode) { return add("--version-mode", mode); }

DevServices::Options& DevServices::Options::versionAnswer(const std::string& file) {
    return add("--version-answer", file);
}

DevServices::Options& DevServices::Options::packageMode(const std::string& mode) { return add("--package-mode", mode); }

DevServices::Options& DevServices::Options::packageRoot(const std::string& folder) {
    return add("--package-root", folder);
}

DevServices::Options& DevServices::Options::packageMendedBy(const std::string& file) {
    return add("--package-mended-by", file);
}

DevServices::Options& DevServices::Options::reportMode(const std::string& mode) { return add("--report-mode", mode); }

DevServices::Options& DevServices::Options::reportAnswers(const std::string& answers) {
    return add("--report-answers", answers);
}

DevServices::Options& DevServices::Options::hangSeconds(int seconds) {
    return add("--hang-seconds", std::to_string(seconds));
}

DevServices::Options& DevServices::Options::cert(const std::string& name) { return add("--cert", name); }

// Kept apart from m_args because start() has to add a port and a log file to it; an empty mode
// leaves the proxy out.
DevServices::Options& DevServices::Options::proxy(const std::string& mode) {
    m_proxyMode = mode;
    return *this;
}

DevServices::Options& DevServices::Options::pac(const std::string& port) { return add("--pac-port", port); }

DevServices::Options& DevServices::Options::args(const std::vector<std::string>& raw) {
    m_args.insert(m_args.end(), raw.begin(), raw.end());
    return *this;
}

// Ends an earlier run, starts devservices as a child and returns once its ready line has been
// read, which also fills the port members. Every false return has added a test failure that says
// why.
bool DevServices::start(const Options& options) {
    stop();
    std::vector<std::string> args = {build_paths::kBuildDir + std::string("/devservices"), "--connection-log",
                                     m_dir + kConnectionLog};
    if (options.m_version)
        args.insert(args.end(), {"--version-port", portArg(config::kVersionHost), "--version-log", m_dir + kVersionLog,
                                 "--version-sent-log", m_dir + kVersionSentLog});
    if (options.m_package)
        args.insert(args.end(),
                    {"--package-port", portArg(config::kPackageHost), "--package-log", m_dir + kPackageLog});
    if (options.m_report)
        args.insert(args.end(), {"--report-port", portArg(config::kReportHost), "--report-log", m_dir + kReportLog});
    if (!options.m_proxyMode.empty()) {
        const std::string port = m_ports == Ports::automatic ? "auto" : std::to_string(kProxyPort);
        args.insert(args.end(),
                    {"--proxy-port", port, "--proxy-mode", options.m_proxyMode, "--proxy-log", m_dir + kProxyLog});
    }
    args.insert(args.end(), options.m_args.begin(), options.m_args.end());
    // Built before the fork, as allocating memory in the child is not async-signal-safe. The
    // pointers lead into args, which must stay unchanged until execv.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const std::string out = m_dir + kStdout;
    const std::string err = m_dir + kStderr;
    // A ready line left by an earlier start must not count for this one.
    std::remove(out.c_str());
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls from here to exec. The services end with
        // the thread that started them, so a test that crashes leaves none behind
        // (a leftover would hold the ports).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // prctl only covers a parent that ends later. One that ended between fork and prctl has
        // already left the child with a new parent, so the ids differ and the child leaves.
        if (getppid() != parent) _exit(127);
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
        // A clean signal state, whatever the test process has blocked or ignored.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Blocked and ignored signals stay so across execv; with SIGTERM blocked, stop() would
        // wait its 10 s and then have to kill the child.
        for (int signal : {SIGTERM, SIGINT, SIGPIPE}) ::signal(signal, SIG_DFL);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    if (m_pid < 0) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(errno);
        return false;
    }

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (readReadyLine(testsupport::readFile(out))) return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // waitpid has reaped the child, so its id may be reused; -1 keeps stop() from
            // signalling another process. The status shown is the raw one: exit code 127 appears
            // as 32512 (127 * 256).
            m_pid = -1;
            ADD_FAILURE() << "devservices ended before it was ready (status " << status
                          << "): " << testsupport::readFile(err);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "devservices not ready after 60 s: " << testsupport::readFile(err);
    stop();
    return false;
}

// Does nothing when no child runs, so start() and the destructor can call it without asking. Any
// end other than exit code 0 is a test failure, death by SIGTERM included: devservices has to
// catch that signal and exit normally.
void DevServices::stop() {
    if (m_pid < 0) return;
    pid_t pid = m_pid;
    m_pid = -1;
    int status = 0;
    kill(pid, SIGTERM);
    if (!waitExit(pid, 10, status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "devservices did not stop within 10 s of SIGTERM";
        return;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "devservices ended with status " << status << ": " << testsupport::readFile(m_dir + kStderr);
}

std::vector<Json::Value> DevServices::readLog(const std::string& name) const {
    std::vector<Json::Value> lines;
    std::istringstream text(testsupport::readFile(m_dir + name));
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(text, line)) {
        // For a file holding "a\nb", getline gives "a", then "b" with eof set, and "b" is left for
        // a later call. After a final line feed getline fails instead, so no finished line is
        // lost.
        if (text.eof()) break;  // no line feed yet: still being written
        Json::Value value;
        std::string errors;
        std::istringstream in(line);
        if (Json::parseFromStream(builder, in, &value, &errors))
            lines.push_back(value);
        else
            ADD_FAILURE() << "bad line in " << name << ": " << line << " (" << errors << ")";
    }
    return lines;
}

std::vector<Json::Value> DevServices::versionLog() const { return readLog(kVersionLog); }
std::vector<Json::Value> DevServices::versionSentLog() const { return readLog(kVersionSentLog); }
std::vector<Json::Value> DevServices::packageLog() const { return readLog(kPackageLog); }
std::vector<Json::Value> DevServices::reportLog() const { return readLog(kReportLog); }
std::vector<Json::Value> DevServices::proxyLog() const { return readLog(kProxyLog); }

std::vector<Json::Value> DevServices::connectionLog() const { return readLog(kConnectionLog); }

size_t DevServices::connections(const std::string& service) const {
    size_t count = 0;
    for (const Json::Value& line : connectionLog()) count += line["service"].asString() == service;
    return count;
}

std::string DevServices::proxyUrl() const { return "http://" + host(m_proxyPort); }

std::string DevServices::pacUrl() const { return "http://" + host(m_pacPort) + "/proxy.pac"; }

// base is a copy, so the caller's settings stay as they are. Port 0 marks a service that has not
// reported one.
DownloaderSettings DevServices::pointedAt(DownloaderSettings base) const {
    // A service that is down keeps the build's host, where nothing of a test listens.
    if (m_versionPort != 0) base.versionHost = versionHost();
    if (m_packagePort != 0) base.packageHost = packageHost();
    if (m_reportPort != 0) base.reportHost = reportHost();
    return base;
}

namespace {
// Path of a demo package below the package root, by platform.
std::string packageFile(const std::string& platform) {
    const std::string folder = "/release/velunari/v1.1.7/" + platform + "/";
    if (platform == "mac_arm") return folder + "Pellendor-v1.1.7-darwin-arm64.dmg";
    if (platform == "mac_intel") return folder + "Pellendor-v1.1.7-darwin-x64.dmg";
    if (platform == "windows") return folder + "Pellendor-v1.1.7-win32-x64.exe";
    // The test is marked failed but goes on, so callers get the folder instead of a file path.
    ADD_FAILURE() << "no demo package for platform " << platform;
    return folder;
}
}  // namespace

// This, packageUrl and urlOf put a different start before the same packageFile path: the folder on
// disk, the build's configured host and the host of this run.
std::string DevServices::packagePath(const std::string& platform) {
    return build_paths::kPackageRoot + packageFile(platform);
}

std::string DevServices::packageUrl(const std::string& platform) {
    return "https://" + std::string(config::kPackageHost) + packageFile(platform);
}

std::string DevServices::urlOf(const std::string& platform) const {
    return "https://" + packageHost() + packageFile(platform);
}

bool waitFor(const std::function<bool()>& predicate, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look: the predicate may have turned true during the final sleep, and with 0 seconds
    // this is the only call.
    return predicate();
}
