// devservices: the version service, package host and report service of the
// launcher, over TLS on 127.0.0.1, for the demo and the tests (see --help).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "connection.h"
#include "connection_log.h"
#include "json_log.h"
#include "launcher_config.h"
#include "options.h"
#include "pac_service.h"
#include "package_host.h"
#include "proxy.h"
#include "report_service.h"
#include "version_service.h"

#ifdef __SANITIZE_THREAD__
// Debian's cpp-httplib is a prebuilt, uninstrumented library: ThreadSanitizer does not
// see its own synchronisation (such as its statics' initialisation checks) and now and
// then reports the library's memcpy and memcmp calls in two services' handler threads
// as a race. The library's calls into the sanitizer are let go; this program's own
// code stays checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif

namespace {

// Enough handler threads for several clients held by the hang and stall modes at once.
constexpr std::size_t kThreadsPerService = 16;

struct Service {
    const char* name = "";
    int port = 0;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread listener;  // runs the server's accept loop; joined by main after stop()
};

bool readFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    // In one read: answer files of many megabytes must not hold up the start.
    const std::streamoff size = in.tellg();
    if (size < 0 || !in.seekg(0)) return false;
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), size);
    return in.gcount() == size;
}

// A socket bound to a free loopback port that never listens: a connection to it is
// refused. port receives the port; an empty Fd on failure.
Fd bindWithoutListening(int& port) {
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return Fd();
    }
    port = ntohs(address.sin_port);
    return socket;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "devservices: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "devservices: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }

    // Signals are taken by sigwait below, never by the server threads; a client
    // that leaves must not kill the process through a write.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    VersionSettings version;
    parseVersionMode(options.versionMode, version);  // checked by parseOptions
    version.hangSeconds = options.hangSeconds;
    for (const auto& path : options.versionAnswers) {
        std::string bytes;
        if (!readFile(path, bytes)) return fail("cannot read the answer file " + path);
        version.answers.push_back(bytes);
    }

    PackageSettings package;
    char root[PATH_MAX];
    if (options.packagePort != kDown) {
        if (!::realpath(options.packageRoot.c_str(), root)) return fail("no package root " + options.packageRoot);
        package.root = root;
        parsePackageMode(options.packageMode, package.mode);
        package.mendedBy = options.packageMendedBy;
    }

    ReportSettings report;
    parseReportMode(options.reportMode, report);  // checked by parseOptions
    report.hangSeconds = options.hangSeconds;
    if (!options.reportAnswers.empty()) parseReportAnswers(options.reportAnswers, report);  // checked by parseOptions

    JsonLinesLog versionLog, versionSentLog, packageLog, reportLog, proxyLog, connectionLog;
    if (!versionLog.open(options.versionLog)) return fail("cannot write " + options.versionLog);
    if (!versionSentLog.open(options.versionSentLog)) return fail("cannot write " + options.versionSentLog);
    if (!packageLog.open(options.packageLog)) return fail("cannot write " + options.packageLog);
    if (!reportLog.open(options.reportLog)) return fail("cannot write " + options.reportLog);
    if (!proxyLog.open(options.proxyLog)) return fail("cannot write " + options.proxyLog);
    if (!connectionLog.open(options.connectionLog)) return fail("cannot write " + options.connectionLog);

    // Every port is taken first, so that the version service's answer can name the
    // package host's port, whichever the system picked.
    const std::string cert = options.certDir + "/" + options.cert + ".pem";
    const std::string key = options.certDir + "/" + options.cert + ".key";
    std::vector<std::unique_ptr<ConnectionWatch>> watches;  // before the services: they outlive every connection
    std::vector<Service> services;
    std::vector<Fd> refusing;  // bound, never listening: held until the end
    for (auto [name, port] : {std::pair<const char*, int>{"version service", options.versionPort},
                              {"package host", options.packagePort},
                              {"report service", options.reportPort}}) {
        if (port == kDown) continue;
        Service service;
        service.name = name;
        if (port == kRefusePort) {
            refusing.push_back(bindWithoutListening(service.port));
            if (!refusing.back()) return fail(std::string("the ") + name + " cannot bind a port");
            services.push_back(std::move(service));
            continue;
        }
        service.server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        if (!service.server->is_valid()) return fail("cannot load the certificate " + cert + " with its key " + key);
        const std::string serviceName = name;
        watches.push_back(
            std::make_unique<ConnectionWatch>(serviceName.substr(0, serviceName.find(' ')), connectionLog));
        watches.back()->attach(*service.server);
        service.server->new_task_queue = [] { return new httplib::ThreadPool(kThreadsPerService); };
        service.server->set_keep_alive_timeout(1);  // the report service keeps its connections longer
        // cpp-httplib's default also sets SO_REUSEPORT, which would let a second
        // copy (a test's leftover) bind the same port and take half the requests.
        service.server->set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        const bool bound = port == kAutoPort ? (port = service.server->bind_to_any_port("127.0.0.1")) > 0
                                             : service.server->bind_to_port("127.0.0.1", port);
        if (!bound) return fail(std::string("the ") + name + " cannot listen on 127.0.0.1:" + std::to_string(port));
        service.port = port;
        services.push_back(std::move(service));
    }
    const auto portOf = [&services](const std::string& name) {
        for (const auto& service : services) {
            if (name == service.name) return service.port;
        }
        return 0;
    };
    if (options.versionPort != kDown && version.answers.empty()) {
        std::string packageHost = options.packagePort != kDown ? "127.0.0.1:" + std::to_string(portOf("package host"))
                                                               : std::string(config::kPackageHost);
        std::string answer;
        if (!defaultVersionAnswer(options.packageRoot, packageHost, answer, error)) return fail(error);
        version.answers.push_back(answer);
    }
    for (auto& service : services) {
        if (!service.server) continue;
        std::string name = service.name;
        if (name == "version service")
            installVersionService(*service.server, version, versionLog, versionSentLog);
        else if (name == "package host")
            installPackageHost(*service.server, package, packageLog);
        else
            installReportService(*service.server, report, reportLog);
    }
    ProxyMode proxyMode = ProxyMode::Ok;
    parseProxyMode(options.proxyMode, proxyMode);
    ConnectProxy proxy(proxyMode, proxyLog);  // declared after its log, so it stops first
    int proxyPort = options.proxyPort;
    if (proxyPort == kRefusePort) {
        refusing.push_back(bindWithoutListening(proxyPort));
        if (!refusing.back()) return fail("the proxy cannot bind a port");
    } else if (proxyPort != kDown) {
        if (!proxy.listen(proxyPort == kAutoPort ? 0 : proxyPort, error) || !proxy.start(error)) return fail(error);
        proxyPort = proxy.port();
    }
    // The PAC file, plain HTTP: its generated script names the ports taken above.
    std::string pacScript;
    httplib::Server pac;
    std::thread pacListener;  // joined after pac.stop()
    int pacPort = options.pacPort;
    if (pacPort == kRefusePort) {
        refusing.push_back(bindWithoutListening(pacPort));
        if (!refusing.back()) return fail("the PAC file cannot bind a port");
    } else if (pacPort != kDown) {
        if (options.pacScript.empty()) {
            pacScript = defaultPacScript(portOf("package host"), proxyPort == kDown ? 0 : proxyPort);
        } else if (!readFile(options.pacScript, pacScript)) {
            return fail("cannot read the PAC script " + options.pacScript);
        }
        installPacService(pac, pacScript);
        pac.set_keep_alive_timeout(1);
        pac.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        const bool bound = pacPort == kAutoPort ? (pacPort = pac.bind_to_any_port("127.0.0.1")) > 0
                                                : pac.bind_to_port("127.0.0.1", pacPort);
        if (!bound) return fail("the PAC file cannot be served on 127.0.0.1:" + std::to_string(pacPort));
        pacListener = std::thread([&pac] { pac.listen_after_bind(); });
        while (!pac.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& service : services) {
        if (service.server) service.listener = std::thread([&service] { service.server->listen_after_bind(); });
    }
    // stop() does nothing to a server whose accept loop has not begun yet, so a
    // signal right after the ready line would leave that loop running forever.
    for (auto& service : services) {
        while (service.server && !service.server->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::printf("devservices ready version=%d package=%d report=%d proxy=%d pac=%d\n", portOf("version service"),
                portOf("package host"), portOf("report service"), proxyPort == kDown ? 0 : proxyPort,
                pacPort == kDown ? 0 : pacPort);
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    requestStop();
    // Tunnels first: a service's handshake with an idle tunnel would wait out its read time-out.
    proxy.stop();
    for (auto& service : services) {
        if (service.server) service.server->stop();
    }
    pac.stop();
    // A kept connection waiting for its next request would hold its handler thread, and
    // so the join, until its keep-alive time is over.
    for (auto& watch : watches) watch->closeAll();
    for (auto& service : services) {
        if (service.listener.joinable()) service.listener.join();
    }
    if (pacListener.joinable()) pacListener.join();
    return 0;
}
