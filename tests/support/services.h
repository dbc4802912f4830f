// Test fixture for the local services: starts build/<dir>/devservices, on free ports
// (workflow tests) or on the ports of this build's settings (end-to-end tests, each in a
// namespace of its own), and reads its request logs. Used by workflow and e2e tests.
#pragma once

#include "downloader/settings.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

class DevServices {
public:
    // build: the ports the real program is built with. automatic: free ones the system
    // picks, so that tests of the same build run side by side.
    enum class Ports { build, automatic };

    explicit DevServices(Ports ports = Ports::build);  // makes the temporary folder
    DevServices(const DevServices&) = delete;
    DevServices& operator=(const DevServices&) = delete;
    ~DevServices();

    // What start asks of devservices: which services run and how they behave, by name, e.g.
    //   services.start(DevServices::Options().package().packageMode("404"))
    // Each setter adds its devservices options in the order of the calls (an answer file given
    // twice is answered twice); args adds any others as they are.
    class Options {
    public:
        Options& version(bool on = true);
        Options& package(bool on = true);
        Options& report(bool on = true);
        Options& all();  // the version service, the package host and the report service

        Options& versionMode(const std::string& mode);
        Options& versionAnswer(const std::string& file);  // one query's answer, in turn
        Options& packageMode(const std::string& mode);
        Options& packageRoot(const std::string& folder);
        Options& packageMendedBy(const std::string& file);  // normal answers once file exists
        Options& reportMode(const std::string& mode);
        Options& reportAnswers(const std::string& answers);  // each post's in turn, then the mode
        Options& hangSeconds(int seconds);                   // how long the hang modes hold a request
        Options& cert(const std::string& name);              // server, wronghost or unknownca
        // The CONNECT proxy, in mode (ok, 407 or 403), on kProxyPort (or a free port),
        // logging into the services' folder (proxyLog).
        Options& proxy(const std::string& mode);
        Options& pac(const std::string& port = "auto");      // the PAC file, on port
        Options& args(const std::vector<std::string>& raw);  // devservices options as they are

    private:
        friend class DevServices;
        Options& add(const char* name, const std::string& value);

        bool m_version = false;
        bool m_package = false;
        bool m_report = false;
        std::string m_proxyMode;          // empty: no proxy
        std::vector<std::string> m_args;  // everything else, in the order given
    };

    // Starts devservices as options say, on the ports chosen at construction, logging into
    // its own temporary folder.
    // Waits for its ready line; on failure (or after 60 s, a liveness bound: a large
    // answer file under a sanitizer takes a while) the test fails with
    // the services' standard error, and the result is false. The services also
    // end when the thread that started them ends (a crashed test leaves none
    // behind), so start them from the test's own thread.
    bool start(const Options& options);

    // SIGTERM, then waits for the exit; the test fails when it does not end with
    // status 0 within 10 s. Also done by the destructor.
    void stop();

    // The JSON lines written so far (a line still being written is left out).
    std::vector<Json::Value> versionLog() const;
    // One line per answer file sent: {"size","sent","complete"} (see devservices --help).
    std::vector<Json::Value> versionSentLog() const;
    std::vector<Json::Value> packageLog() const;
    std::vector<Json::Value> reportLog() const;
    std::vector<Json::Value> proxyLog() const;
    // One line per TLS connection a service accepted: {"service","connection","client_port"}.
    std::vector<Json::Value> connectionLog() const;
    // The TLS connections that a service ("version", "package" or "report") has accepted so far.
    size_t connections(const std::string& service) const;

    // The proxy's port when the services take the build's ports.
    static constexpr int kProxyPort = 18449;
    // "http://127.0.0.1:<proxy port>", as https_proxy names it; after start.
    std::string proxyUrl() const;
    // The PAC file's URL, "http://127.0.0.1:<pac port>/proxy.pac"; after a start with pac.
    std::string pacUrl() const;

    // After start: "127.0.0.1:<port>" of each service, as the settings name hosts.
    std::string versionHost() const { return host(m_versionPort); }
    std::string packageHost() const { return host(m_packagePort); }
    std::string reportHost() const { return host(m_reportPort); }
    // base with its hosts pointed at those of these services that run.
    DownloaderSettings pointedAt(DownloaderSettings base) const;
    // The https URL of a demo package on this package host; after start.
    std::string urlOf(const std::string& platform) const;

    // The running services' process id, -1 when none.
    pid_t pid() const { return m_pid; }

    // The temporary folder, there before start: answer files and other inputs
    // go here. Removed by the destructor, unless the test has failed.
    std::string dir() const { return m_dir; }

    // A demo package of the build tree, and its https URL on the build's package host.
    static std::string packagePath(const std::string& platform);
    static std::string packageUrl(const std::string& platform);

private:
    std::vector<Json::Value> readLog(const std::string& name) const;
    static std::string host(int port) { return "127.0.0.1:" + std::to_string(port); }
    // The port argument of a service: the build's, or "auto".
    std::string portArg(const char* configuredHost) const;
    // Reads the ports from a ready line; false when it is not one.
    bool readReadyLine(const std::string& line);

    const Ports m_ports;
    // The ports the running services took (0: down); written by start.
    int m_versionPort = 0;
    int m_packagePort = 0;
    int m_reportPort = 0;
    int m_proxyPort = 0;
    int m_pacPort = 0;

    // Both used by the test's own thread only.
    pid_t m_pid = -1;   // the running devservices, -1 when none
    std::string m_dir;  // made by the constructor, removed by the destructor
};

// Polls predicate every 20 ms until it holds or seconds have passed; its last verdict.
bool waitFor(const std::function<bool()>& predicate, double seconds);

// Bounds for waitFor, in seconds: they keep a broken run from holding the suite up and
// say nothing of speed. A downloader run (the query, the transfer) to end or get somewhere;
// the local services to log a request.
constexpr double kRunWait = 90;
constexpr double kServiceWait = 60;
