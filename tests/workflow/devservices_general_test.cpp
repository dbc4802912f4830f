// The local services as a whole: certificates that a verifying client refuses, services
// left down, stopping, restarting, one copy per port, the port choices and the command line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "build_paths.h"
#include "support/service_client.h"
#include "support/services.h"
#include "support/stub_command.h"

namespace {

using testsupport::CommandRun;
using testsupport::runDevservices;

using testsupport::fetch;
using testsupport::port;
using testsupport::Reply;
using testsupport::reportUrl;
using testsupport::Request;
using testsupport::versionUrl;

// Each case starts the three services under a different certificate and puts one request to each.
// The "server" case must succeed with the same client and the same requests, so the failures of
// the other two can only come from the certificate. Only libcurl's code is compared: a handshake
// that fails leaves no HTTP status to look at.
TEST(DevServicesTls, ClientsWithVerificationRefuseAnUnknownCaAndAWrongHost) {
    const std::vector<std::pair<std::string, CURLcode>> cases = {
        {"server", CURLE_OK},
        {"unknownca", CURLE_PEER_FAILED_VERIFICATION},
        {"wronghost", CURLE_PEER_FAILED_VERIFICATION},
    };
    // Services are made anew in each round because the certificate is an option of the start. The
    // destructor at the end of the round ends them before the next certificate is tried.
    for (const auto& [cert, code] : cases) {
        SCOPED_TRACE(cert);
        DevServices services(DevServices::Ports::automatic);
        ASSERT_TRUE(services.start(DevServices::Options().all().cert(cert)));
        Request head;
        head.method = "HEAD";
        // HEAD is enough, since verification is over before any HTTP is sent. libcurl gives the
        // same code for an issuer it does not trust and for a name that does not match, so both
        // bad cases expect CURLE_PEER_FAILED_VERIFICATION.
        EXPECT_EQ(fetch(services.urlOf("mac_arm"), head).code, code);
        Request post;
        post.method = "POST";
        post.body = "{}";
        EXPECT_EQ(fetch(versionUrl(services), post).code, code);
        EXPECT_EQ(fetch(reportUrl(services), post).code, code);
    }
}

// Port 0 stands for "down" in every host and URL that DevServices hands out, so a test can tell a
// service left out from one that failed.
TEST(DevServicesLifecycle, ServicesNotAskedForStayDownAndNothingListensBeyondLoopback) {
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package()));
    // The ready line names no port for the services left down.
    EXPECT_EQ(services.versionHost(), "127.0.0.1:0");
    EXPECT_EQ(services.reportHost(), "127.0.0.1:0");
    EXPECT_EQ(services.proxyUrl(), "http://127.0.0.1:0");
    Request head;
    head.method = "HEAD";
    EXPECT_EQ(fetch(services.urlOf("mac_arm"), head).code, CURLE_OK);
    // Bound to 127.0.0.1 alone: another loopback address finds no listener.
    EXPECT_EQ(fetch("https://127.0.0.2:" + port(services.packageHost()) + "/", head).code, CURLE_COULDNT_CONNECT);
}

// Three clients are kept waiting, each in a thread of its own because fetch blocks until its
// transfer ends, while the main thread stops the services under them.
TEST(DevServicesLifecycle, StopsAtOnceWhileRequestsAreHeldOrSlow) {
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(
        services.start(DevServices::Options().all().versionMode("hang").reportMode("hang").packageMode("slow:1000")));
    // The vector has its full size before the threads start. Each thread writes one element of its
    // own and nothing resizes the vector, so no lock is needed; the main thread reads the elements
    // only after the joins.
    std::vector<Reply> replies(3);
    std::vector<std::thread> clients;
    Request post;
    post.method = "POST";
    // A minute is far longer than the 10 s that stop() allows. With a short timeout the clients
    // would hang up by themselves, and the test would no longer show that the services end while
    // requests are pending.
    post.timeoutMs = 60000;
    clients.emplace_back([&] { replies[0] = fetch(versionUrl(services), post); });
    clients.emplace_back([&] { replies[1] = fetch(reportUrl(services), post); });
    clients.emplace_back([&] {
        Request get;
        get.timeoutMs = 60000;
        replies[2] = fetch(services.urlOf("mac_arm"), get);
    });
    // One log line in each service proves that all three requests have arrived. Stopping earlier
    // could meet idle services and pass without testing anything.
    ASSERT_TRUE(waitFor(
        [&] {
            return services.versionLog().size() == 1 && services.reportLog().size() == 1 &&
                   services.packageLog().size() == 1;
        },
        10));
    services.stop();  // fails the test unless it exits with status 0 within 10 s
    // Joining comes after stop() because the version and report clients are released only when
    // their connections end. Before the joins the replies may still be written to and must not be
    // read.
    for (auto& client : clients) client.join();
    for (const auto& reply : replies) EXPECT_NE(reply.code, CURLE_OK);
    // The package client may already have received a part of its file. The bound shows that
    // stopping cut the slow transfer short and did not hurry the rest of it out.
    EXPECT_LT(replies[2].body.size(), 100000u);
}

// The same object is started twice with no stop() in between, so start() itself has to end the
// first copy. The second copy runs in mode 404, which makes its answers distinguishable from those
// of the first.
TEST(DevServicesLifecycle, StartingAgainReplacesTheServicesAndTheirLogs) {
    DevServices services(DevServices::Ports::automatic);
    Request head;
    head.method = "HEAD";
    ASSERT_TRUE(services.start(DevServices::Options().package()));
    // Kept as a string before the second start, because urlOf() then names the new copy's port and
    // the old address could no longer be asked for.
    const std::string first = services.urlOf("mac_arm");
    EXPECT_EQ(fetch(first, head).status, 200);
    ASSERT_TRUE(services.start(DevServices::Options().package().packageMode("404")));
    Reply reply = fetch(services.urlOf("mac_arm"), head);
    // An answer of 404 is still a completed transfer for libcurl, so the code stays CURLE_OK and
    // the status has to be checked separately.
    EXPECT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, 404);
    // The first copy is gone (unless the system gave the new one the same port).
    if (services.urlOf("mac_arm") != first) {
        EXPECT_EQ(fetch(first, head).code, CURLE_COULDNT_CONNECT);
    }
    auto log = services.packageLog();
    // Two HEAD requests were made in this test, one to each copy. A single line with status 404
    // means that the first copy's line, with status 200, is not carried over.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["status"].asInt(), 404);
}

TEST(DevServicesLifecycle, ASecondCopyCannotTakeThePortsOfARunningOne) {
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package()));
    const std::string taken = port(services.packageHost());
    CommandRun second = runDevservices({"--package-port", taken});
    // Status 1 is for a command line that is valid but cannot be carried out, here because the
    // port is taken; a command line that is wrong in itself gives 2. Empty standard output means
    // that no ready line was printed for a copy that never served.
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + taken), std::string::npos) << second.err;
    EXPECT_EQ(second.out, "");
}

TEST(DevServicesLifecycle, ServicesEndWithATestProcessThatDies) {
    // The orphaned services become this process's child, so they can be reaped.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The child tells the package URL through a pipe.
    int pipeEnds[2];
    // O_CLOEXEC keeps the pipe out of the programs that the child executes. A service holding the
    // write end would keep the pipe open after the child's death, and the read below would block
    // if the child had written nothing.
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    // The child is a copy of the whole test process, so it must leave through _exit on every path.
    // Returning would run the rest of the test program a second time.
    pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        DevServices services(DevServices::Ports::automatic);
        if (!services.start(DevServices::Options().package())) _exit(1);
        const std::string url = services.urlOf("mac_arm");
        _exit(write(pipeEnds[1], url.data(), url.size()) == ssize_t(url.size()) ? 0 : 1);  // no destructor, no stop
    }
    // The parent gives up its own write end for the same reason: once the child is gone no writer
    // is left, so a read from an empty pipe returns 0 instead of waiting.
    close(pipeEnds[1]);
    ASSERT_GT(child, 0);
    int status = 0;
    // Waiting for this child by its pid has two effects. The process that started the services is
    // certainly dead from here on, and it is reaped, so the waitpid(-1) at the end cannot pick it
    // up by mistake.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string url(4096, '\0');
    // A single read after the child's exit is enough: the URL is short, was written in one call
    // and stays in the pipe's buffer although its writer is gone.
    const ssize_t got = read(pipeEnds[0], url.data(), url.size());
    close(pipeEnds[0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the services did not start";
    ASSERT_GT(got, 0);
    url.resize(size_t(got));
    Request head;
    head.method = "HEAD";
    // The services notice the death of their parent some time after it happens, so the refusal is
    // polled for. Any other code, a timeout for instance, does not count as gone.
    EXPECT_TRUE(waitFor([&] { return fetch(url, head).code == CURLE_COULDNT_CONNECT; }, 10))
        << "the services outlived the process that started them";
    // With WNOHANG, waitpid gives 0 while children still run and -1 when there are none. Only a
    // value above 0 means that an adopted service process has ended and been reaped; a closed port
    // alone would not show that.
    EXPECT_TRUE(waitFor([] { return waitpid(-1, nullptr, WNOHANG) > 0; }, 10)) << "the services did not end";
}

enum class Service { version, package, report, proxy, pac };

// What a client meets at a service of services: the host it took ("127.0.0.1:P", port
// 0 when down), libcurl's code and the answer's status (for the proxy, the status of
// its answer to a CONNECT for 127.0.0.2, which it refuses with 403; for the PAC file,
// its GET over plain HTTP).
struct Seen {
    std::string host;
    CURLcode code = CURLE_OK;
    long status = 0;
};

// Sends each service the kind of request it answers normally and returns the three facts in one
// shape, so that the port test can treat all five alike. It also works on a service that is down
// or refusing: the host is still filled in and the code tells of the failed connection.
Seen probe(const DevServices& services, Service service) {
    Request request;
    request.method = "POST";
    request.body = "{}";
    Reply reply;
    switch (service) {
        case Service::version:
            reply = fetch(versionUrl(services), request);
            return {services.versionHost(), reply.code, reply.status};
        case Service::package:
            request.method = "HEAD";
            reply = fetch(services.urlOf("mac_arm"), request);
            return {services.packageHost(), reply.code, reply.status};
        case Service::report:
            reply = fetch(reportUrl(services), request);
            return {services.reportHost(), reply.code, reply.status};
        case Service::proxy:
            request.method = "HEAD";
            request.proxy = services.proxyUrl();
            reply = fetch("https://127.0.0.2:443/", request);
            return {services.proxyUrl().substr(std::string("http://").size()), reply.code, reply.connectStatus};
        case Service::pac: {
            const std::string url = services.pacUrl();
            reply = fetch(url, Request());
            const size_t hostAt = std::string("http://").size();
            return {url.substr(hostAt, url.find('/', hostAt) - hostAt), reply.code, reply.status};
        }
    }
    return {};
}

// Whether binding 127.0.0.1:port fails because something holds that port.
bool portHeld(int port) {
    // Binding is tried instead of connecting because a port held without listening refuses
    // connections exactly as a free port does; only bind tells the two apart.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // errno is read in the same expression, before close can change it. A bind that fails for
    // another reason does not count as held.
    const bool held = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return held;
}

// Each service's port choices: auto (a free port that answers), refuse (a port held
// without listening: a connection is refused at once), 0 (down), and values that are
// none of these.
TEST(DevServicesPorts, AutoRefuseZeroAndBadValues) {
    // Each outcome has its own check: rejected ends the command with status 2, down reports port
    // 0, and refused and answers both hold a real port, which only the latter serves.
    enum class Outcome { answers, refused, down, rejected };
    struct Case {
        std::vector<std::string> args;  // a 0 comes with another service: one must be asked for
        Service service;                // whose port the first option sets
        Outcome outcome;
        long status;  // the answer when it answers
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"--version-port", "auto"}, Service::version, Outcome::answers, 200},
        {{"--package-port", "auto"}, Service::package, Outcome::answers, 200},
        {{"--report-port", "auto"}, Service::report, Outcome::answers, 200},
        {{"--proxy-port", "auto"}, Service::proxy, Outcome::answers, 403},
        {{"--pac-port", "auto"}, Service::pac, Outcome::answers, 200},
        {{"--version-port", "refuse"}, Service::version, Outcome::refused, 0},
        {{"--package-port", "refuse"}, Service::package, Outcome::refused, 0},
        {{"--report-port", "refuse"}, Service::report, Outcome::refused, 0},
        {{"--proxy-port", "refuse"}, Service::proxy, Outcome::refused, 0},
        {{"--pac-port", "refuse"}, Service::pac, Outcome::refused, 0},
        {{"--version-port", "0", "--proxy-port", "auto"}, Service::version, Outcome::down, 0},
        {{"--package-port", "0", "--proxy-port", "auto"}, Service::package, Outcome::down, 0},
        {{"--report-port", "0", "--proxy-port", "auto"}, Service::report, Outcome::down, 0},
        {{"--proxy-port", "0", "--version-port", "auto"}, Service::proxy, Outcome::down, 0},
        {{"--pac-port", "0", "--version-port", "auto"}, Service::pac, Outcome::down, 0},
        {{"--version-port", "x"}, Service::version, Outcome::rejected, 0},
        {{"--package-port", "70000"}, Service::package, Outcome::rejected, 0},
        {{"--report-port", "-1"}, Service::report, Outcome::rejected, 0},
        {{"--proxy-port", "Auto"}, Service::proxy, Outcome::rejected, 0},
        {{"--pac-port", "80x"}, Service::pac, Outcome::rejected, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string line;
        for (const auto& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        // A rejected value ends the command before it serves, so it is run to its end and not
        // through DevServices. The message must quote option and value: "--pac-port: '80x' is not
        // a port number, auto or refuse". The five values cover a word, a number above 65535, a
        // negative one, a wrong capital and digits with a letter after them.
        if (c.outcome == Outcome::rejected) {
            const CommandRun run = runDevservices(c.args);
            EXPECT_EQ(run.status, 2);
            EXPECT_NE(run.err.find(c.args[0] + ": '" + c.args[1] + "' is not a port number, auto or refuse"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(run.out, "");
            continue;
        }
        DevServices services(DevServices::Ports::automatic);
        ASSERT_TRUE(services.start(DevServices::Options().args(c.args)));
        if (c.outcome == Outcome::down) {
            // The ready line's 0; there is no port to try.
            EXPECT_EQ(probe(services, c.service).host, "127.0.0.1:0");
            continue;
        }
        const Seen seen = probe(services, c.service);
        const int taken = std::stoi(port(seen.host));
        ASSERT_GT(taken, 0) << seen.host;
        EXPECT_TRUE(portHeld(taken)) << seen.host;
        // A refused connection has no answer, so its expected status is 0. The code serves only as
        // a message here: a proxy that answers 403 to CONNECT is working as expected, yet libcurl
        // reports an error for it.
        EXPECT_EQ(seen.status, c.status) << curl_easy_strerror(seen.code);
        if (c.outcome == Outcome::refused) {
            EXPECT_EQ(seen.code, CURLE_COULDNT_CONNECT) << curl_easy_strerror(seen.code);
        }
    }
}

// The default version answer names the package host on the port it took, so a client
// follows it there; with the package host down, the build's own package host.
TEST(DevServicesPorts, DefaultVersionAnswerNamesThePackageHostsPort) {
    // The "refuse" case shows that the answer follows the port that was taken, whether or not
    // anything listens on it. The case without arguments starts the version service alone.
    struct Case {
        std::vector<std::string> args;
        bool buildsHost;  // the build's package host, not the one started
    };
    const std::vector<Case> cases = {
        {{"--package-port", "auto"}, false},
        {{"--package-port", "refuse"}, false},
        {{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no package host" : c.args[1]);
        DevServices services(DevServices::Ports::automatic);
        ASSERT_TRUE(services.start(DevServices::Options().version().args(c.args)));
        Request post;
        post.method = "POST";
        post.body = "{}";
        const Reply reply = fetch(versionUrl(services), post);
        ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
        Json::Value answer;
        std::istringstream in(reply.body);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &answer, nullptr)) << reply.body;
        // Without this check the comparison below could hold with port 0 in both URLs, although no
        // package host had been started.
        if (!c.buildsHost) {
            ASSERT_NE(services.packageHost(), "127.0.0.1:0");
        }
        // The body "{}" names no platform, and the answer is then expected to carry the mac_intel
        // package. packageUrl() gives the address fixed by the build, urlOf() the one on this
        // run's port.
        EXPECT_EQ(answer["result"]["pkgUrl"].asString(),
                  c.buildsHost ? DevServices::packageUrl("mac_intel") : services.urlOf("mac_intel"));
    }
}

TEST(DevServicesLifecycle, CommandLine) {
    // Every case fails before anything listens; a free port would be taken anyway.
    const std::string servicePort = "auto";
    struct Case {
        std::vector<std::string> args;
        // 2 when the command line itself is wrong, 1 when it is well formed but a file or
        // directory it names cannot be used.
        int status;
        std::string err;  // part of standard error
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{}, 2, "no service asked for"},
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"--version-port"}, 2, "needs a value"},
        {{"--version-port", "70000"}, 2, "not a port number"},
        {{"--package-port", servicePort, "--package-mode", "drop-after:x"}, 2, "not a package mode"},
        {{"--package-port", servicePort, "--package-mode", "stall-after:10"}, 2, "not a package mode"},
        {{"--version-port", servicePort, "--version-mode", "sulk"}, 2, "--version-mode must be"},
        {{"--version-port", servicePort, "--version-mode", "503"}, 2, "--version-mode must be"},
        {{"--version-port", servicePort, "--version-mode", "503:"}, 2, "--version-mode must be"},
        {{"--version-port", servicePort, "--version-mode", "503:-1"}, 2, "--version-mode must be"},
        {{"--version-port", servicePort, "--version-mode", "503-once:86401"}, 2, "--version-mode must be"},
        {{"--version-port", servicePort, "--version-mode", "500:1"}, 2, "--version-mode must be"},
        {{"--report-port", servicePort, "--cert", "other"}, 2, "--cert must be"},
        {{"--report-port", servicePort, "--report-mode", "long:9"}, 2, "--report-mode must be"},
        {{"--report-port", servicePort, "--report-mode", "long:"}, 2, "--report-mode must be"},
        {{"--report-port", servicePort, "--report-mode", "down"}, 2, "--report-mode must be"},
        {{"--report-port", servicePort, "--report-mode", "down:0"}, 2, "--report-mode must be"},
        {{"--report-port", servicePort, "--report-mode", "500:"}, 2, "--report-mode must be"},
        {{"--report-port", servicePort, "--report-mode", "hang:x"}, 2, "--report-mode must be"},
        {{"--report-port", servicePort, "--report-mode", "close:1"}, 2, "--report-mode must be"},
        {{"--report-port", servicePort, "--connection-log"}, 2, "needs a value"},
        {{"--report-port", servicePort, "--connection-log", "/nonexistent/c.jsonl"}, 1, "cannot write"},
        {{"--version-port", servicePort, "--version-answer", "/nonexistent/answer.json"}, 1, "cannot read the answer file"},
        {{"--package-port", servicePort, "--package-root", "/nonexistent/root"}, 1, "no package root"},
        {{"--report-port", servicePort, "--cert-dir", "/nonexistent"}, 1, "cannot load the certificate"},
        {{"--pac-port", servicePort, "--pac-script", "/nonexistent/proxy.pac"}, 1, "cannot read the PAC script"},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::string line;
        for (const auto& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        CommandRun run = runDevservices(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // Standard output has to stay empty on failure, so that a caller waiting there for the
        // ready line never takes an error for one.
        EXPECT_EQ(run.out, "");
    }
}

TEST(DevServicesLifecycle, HelpNamesEveryOptionAndTheDemoCommand) {
    // Help goes to standard output with status 0, unlike the errors above. Among the words looked
    // for, "--cert " has a trailing space so that "--cert-dir" alone cannot satisfy it.
    CommandRun run = runDevservices({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // clang-format off
    for (const char* word :
         {"--version-port", "--package-port", "--report-port", "--all", "--cert-dir", "--cert ", "--hang-seconds",
          "--version-answer", "--version-mode", "--version-log", "--package-root", "--package-mode",
          "--package-log", "--report-mode", "--report-log", "garbage", "close", "hang", "404", "500-once",
          "drop-after:N", "stall-after:N:S", "ignore-range", "slow:B", "wronghost", "unknownca", "503:N",
          "503-once:N", "Retry-After", "drop-each:N", "--package-mended-by", "--pac-port", "--pac-script",
          "/proxy.pac", "pac=P", "--connection-log", "down:N", "500:N", "hang:N", "100 requests"})
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    // clang-format on
    EXPECT_NE(run.out.find(std::string(build_paths::kBuildDir) + "/devservices --all"), std::string::npos);
}

}  // namespace
