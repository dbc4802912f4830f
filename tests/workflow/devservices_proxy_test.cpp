// The local services' CONNECT proxy: its answer in each mode on the wire and to
// libcurl, the bytes of a tunnel, its log, its command line and its stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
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
using testsupport::Request;

// The port the proxy of services took.
int proxyPort(const DevServices& services) { return std::stoi(port(services.proxyUrl())); }

// A plain TCP client of the proxy of services.
class RawClient {
public:
    // Connects to the proxy's loopback port while constructing. A constructor can't use ASSERT, so
    // a failure is only recorded, and callers check connected() before they send.
    explicit RawClient(const DevServices& services) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(proxyPort(services)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // The object owns its descriptor. A copy would close the same number a second time, by which
    // time it could belong to another connection.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }

    // Makes a single send call and counts a short write as failure, which suits the small requests
    // used here. MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
    // SIGPIPE would end the test process.
    bool send(const std::string& text) {
        return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    // Reads until the answer's head is complete, the proxy closes, or seconds pass.
    std::string readHead(double seconds) {
        std::string text;
        // The limit applies to each wait for data, not to the whole head. The last read may also
        // bring in bytes that follow the blank line, and they stay in the result.
        while (text.find("\r\n\r\n") == std::string::npos && readSome(text, seconds)) {}
        return text;
    }

    // Whether the proxy closes the connection within seconds; bytes it still sends go to extra.
    bool closedWithin(double seconds, std::string& extra) {
        // The loop ends on a quiet period as well as on a close, so m_closed has to tell the two
        // apart. Arriving data restarts the period.
        while (readSome(extra, seconds)) {}
        return m_closed;
    }

private:
    // One read of what arrives within seconds; false on time-out or once closed.
    bool readSome(std::string& text, double seconds) {
        pollfd watch{m_fd, POLLIN, 0};
        // A known close is answered without polling again. A time-out or a poll error also returns
        // false but leaves m_closed unset. Seconds become milliseconds here, so 0.3 waits 300 ms.
        if (m_closed || ::poll(&watch, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
        char buffer[4096];
        ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative value an error such as a reset. Both count as
        // closed, so a proxy that drops the connection abruptly still satisfies closedWithin.
        if (got <= 0) {
            m_closed = true;
            return false;
        }
        text.append(buffer, static_cast<size_t>(got));
        return true;
    }

    int m_fd;
    bool m_connected = false;
    bool m_closed = false;
};

std::string connectRequest(const std::string& target) {
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
}

// Splits at each CRLF and stops at the empty line that ends the head: "A\r\nB\r\n\r\n" gives A and
// B. Text after the last CRLF is dropped, so an incomplete line never shows up as a header.
std::vector<std::string> headLines(const std::string& head) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = head.find("\r\n", start)) != std::string::npos; start = end + 2) {
        if (end == start) break;
        lines.push_back(head.substr(start, end - start));
    }
    return lines;
}

// "%P" in a target stands for the port the package host took.
const char* const kPackagePort = "%P";
// Built at run time, so it has to stay above kWireCases, which copies it: objects in one source
// file are initialised in the order of their definitions. The same holds for kForbidden.
const std::string kPackageTarget = std::string("127.0.0.1:") + kPackagePort;

// text with every kPackagePort replaced by the port of the package host of services.
std::string targetFor(std::string text, const DevServices& services) {
    const std::string packagePort = port(services.packageHost());
    for (size_t at; (at = text.find(kPackagePort)) != std::string::npos;)
        text.replace(at, std::string(kPackagePort).size(), packagePort);
    return text;
}

// One row of the wire test: what the proxy is started with, what it is asked, and the exact answer
// and log entry expected.
struct WireCase {
    const char* name;
    std::string mode;
    std::string target;             // see kPackagePort
    std::vector<std::string> head;  // the answer's lines, without the empty one
    bool closes;                    // the proxy closes the connection after its answer
    int status;                     // logged
};

// Lets GoogleTest show a failing parameter by its name; without it the raw bytes of the struct
// would be printed.
std::ostream& operator<<(std::ostream& out, const WireCase& c) { return out << c.name; }

const std::vector<std::string> kForbidden = {"HTTP/1.1 403 Forbidden", "Content-Length: 0", "Connection: close"};

const WireCase kWireCases[] = {
    {"ok_opens_a_tunnel", "ok", kPackageTarget, {"HTTP/1.1 200 Connection established"}, false, 200},
    {"ok_refuses_a_host_name", "ok", std::string("localhost:") + kPackagePort, kForbidden, true, 403},
    {"ok_refuses_another_address", "ok", std::string("127.0.0.2:") + kPackagePort, kForbidden, true, 403},
    {"ok_refuses_a_target_without_port", "ok", "127.0.0.1", kForbidden, true, 403},
    {"ok_without_a_listener_is_a_bad_gateway",
     "ok",
     "127.0.0.1:1",
     {"HTTP/1.1 502 Bad Gateway", "Content-Length: 0", "Connection: close"},
     true,
     502},
    {"auth_required",
     "407",
     kPackageTarget,
     {"HTTP/1.1 407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"devservices\"",
      "Content-Length: 0", "Connection: close"},
     true,
     407},
    {"forbidden", "403", kPackageTarget, kForbidden, true, 403},
};

class DevServicesProxyWire : public testing::TestWithParam<WireCase> {};

TEST_P(DevServicesProxyWire, AnswersTheConnectAndLogsIt) {
    const WireCase& c = GetParam();
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package().proxy(c.mode)));
    // Possible only after start, because the automatic port isn't known before.
    const std::string target = targetFor(c.target, services);

    RawClient client(services);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(connectRequest(target)));
    const std::string head = client.readHead(10);
    ASSERT_NE(head.find("\r\n\r\n"), std::string::npos) << head;
    EXPECT_EQ(headLines(head), c.head);
    // Skips the four bytes of the blank line's CRLF pair. Anything left would be a body, or stray
    // bytes at the start of a tunnel.
    EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "") << "no body";
    std::string more;
    if (c.closes) {
        EXPECT_TRUE(client.closedWithin(10, more));  // a bound, not a speed check
        EXPECT_EQ(more, "");
    } else {
        // Proving that the tunnel stays open means waiting out the full time, so this limit is
        // short. The 10 s above is used up only when the proxy fails to close.
        EXPECT_FALSE(client.closedWithin(0.3, more));
    }

    // Exactly one entry, holding the target as it was sent, with the real port in place of the
    // marker.
    const std::vector<Json::Value> log = services.proxyLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["target"].asString(), target);
    EXPECT_EQ(log[0]["mode"].asString(), c.mode);
    EXPECT_EQ(log[0]["status"].asInt(), c.status);
    // Nothing came through to the package host.
    EXPECT_TRUE(services.packageLog().empty());
}

// The row names become part of the test names, which is why they are unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DevServicesProxyWire, testing::ValuesIn(kWireCases),
                         [](const testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

TEST(DevServicesProxy, AnythingButConnectIsRefusedUnlogged) {
    struct Case {
        std::string request;  // see kPackagePort
        std::string statusLine;
    };
    // The first request is well formed but has the wrong method, hence 405. The second has no
    // valid request line at all, hence 400.
    const std::vector<Case> cases = {
        {"GET https://" + kPackageTarget + "/ HTTP/1.1\r\nHost: " + kPackageTarget + "\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"nonsense\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package().proxy("ok")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine);
        // A new connection for each request, since the proxy closes the old one after its answer.
        // The services are shared, so the empty logs checked at the end cover both requests.
        RawClient client(services);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(targetFor(c.request, services)));
        const std::vector<std::string> lines = headLines(client.readHead(10));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.statusLine);
        std::string more;
        EXPECT_TRUE(client.closedWithin(10, more));
    }
    EXPECT_TRUE(services.proxyLog().empty());
    EXPECT_TRUE(services.packageLog().empty()) << "nothing is passed on to the package host";
}

// libcurl through the proxy, as the launcher goes through it.
TEST(DevServicesProxy, CurlGetsThePackageThroughATunnelOrTheRefusal) {
    struct Case {
        std::string mode;
        long connectStatus;
        bool through;                   // the package arrives
        std::string proxyAuthenticate;  // the header of the CONNECT answer, "-" when absent
    };
    const std::vector<Case> cases = {
        {"ok", 200, true, "-"},
        {"407", 407, false, "Basic realm=\"devservices\""},
        {"403", 403, false, "-"},
    };
    const std::string package = testsupport::readFile(DevServices::packagePath("mac_arm"));
    // An empty expected package would equal an empty reply, and the comparison below would prove
    // nothing.
    ASSERT_FALSE(package.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Started afresh for each mode, so both logs begin empty and the counts below belong to
        // this case alone.
        DevServices services(DevServices::Ports::automatic);
        ASSERT_TRUE(services.start(DevServices::Options().package().proxy(c.mode)));
        Request get;
        get.proxy = services.proxyUrl();
        const Reply reply = fetch(services.urlOf("mac_arm"), get);

        EXPECT_EQ(reply.connectStatus, c.connectStatus);
        EXPECT_EQ(testsupport::header(reply, "Proxy-Authenticate"), c.proxyAuthenticate);
        const std::vector<Json::Value> log = services.proxyLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["target"].asString(), services.packageHost());
        EXPECT_EQ(log[0]["status"].asInt(), c.connectStatus);
        if (c.through) {
            EXPECT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
            EXPECT_EQ(reply.status, 200);
            // Compared inside EXPECT_TRUE so that a mismatch reports only the size; EXPECT_EQ
            // would print both packages.
            EXPECT_TRUE(reply.body == package) << "the body differs, " << reply.body.size() << " bytes";
            EXPECT_EQ(services.packageLog().size(), 1u);
        } else {
            // libcurl treats a refused CONNECT as a failed transfer, so there is an error code and
            // no body, and the package host never sees a request.
            EXPECT_NE(reply.code, CURLE_OK);
            EXPECT_EQ(reply.body, "");
            EXPECT_TRUE(services.packageLog().empty());
        }
    }
}

// Stops the services with three connections in different states: a tunnel without traffic, a
// CONNECT whose head never ends, and a package transfer in progress.
TEST(DevServicesProxy, StopsAtOnceWithTunnelsOpenAndRequestsUnfinished) {
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package().proxy("ok").packageMode("slow:1000")));

    RawClient idleTunnel(services);
    ASSERT_TRUE(idleTunnel.connected());
    ASSERT_TRUE(idleTunnel.send(connectRequest(services.packageHost())));
    ASSERT_EQ(headLines(idleTunnel.readHead(10)), std::vector<std::string>{"HTTP/1.1 200 Connection established"});
    RawClient unfinished(services);
    ASSERT_TRUE(unfinished.connected());
    // No line end follows, so the proxy is still waiting for the rest of the request when the stop
    // comes.
    ASSERT_TRUE(unfinished.send("CONNECT 127.0.0.1:"));

    Reply slow;
    // fetch blocks until the transfer ends, so it needs its own thread. The thread writes slow,
    // which may be read only after join.
    std::thread client([&slow, &services] {
        Request get;
        get.proxy = services.proxyUrl();
        // Longer than the 10 s wait for the log and the 10 s allowed for the stop together, so the
        // client's own time-out can't be what ends the transfer.
        get.timeoutMs = 60000;
        slow = fetch(services.urlOf("mac_arm"), get);
    });
    // The result is kept and asserted only after join. An ASSERT here would return with the thread
    // still joinable, and its destructor would terminate the process.
    const bool transferring = waitFor([&] { return services.packageLog().size() == 1; }, 10);
    services.stop();  // fails the test unless it exits with status 0 within 10 s
    client.join();
    ASSERT_TRUE(transferring);

    EXPECT_NE(slow.code, CURLE_OK);
    EXPECT_LT(slow.body.size(), 100000u);
    std::string more;
    EXPECT_TRUE(idleTunnel.closedWithin(10, more));
    EXPECT_TRUE(unfinished.closedWithin(10, more));
}

TEST(DevServicesProxy, CommandLine) {
    DevServices running(DevServices::Ports::automatic);
    ASSERT_TRUE(running.start(DevServices::Options().proxy("ok")));  // the proxy alone is a service
    // The running copy's port: the cases that get as far as listening find it taken.
    const std::string proxyPort = port(running.proxyUrl());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // part of standard error
    };
    // Status 2 stands for a bad command line, 1 for a failure while starting. The mode rows name a
    // taken port yet expect the option's message, so options are checked before listening; the log
    // row shows the same for opening the log. With the port taken, no row can leave a server
    // running. Port 0 is accepted but asks for no proxy.
    const std::vector<Case> cases = {
        {{"--proxy-port", "0"}, 2, "no service asked for"},
        {{"--proxy-port", "x"}, 2, "--proxy-port: 'x' is not a port number, auto or refuse"},
        {{"--proxy-port", proxyPort, "--proxy-mode", "401"}, 2, "--proxy-mode must be ok, 407 or 403, not '401'"},
        {{"--proxy-port", proxyPort, "--proxy-mode"}, 2, "option --proxy-mode needs a value"},
        {{"--proxy-port", proxyPort, "--proxy-log", "/nonexistent/proxy.jsonl"}, 1, "cannot write"},
        {{"--proxy-port", proxyPort}, 1, "the proxy cannot listen on 127.0.0.1:" + proxyPort},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        const CommandRun run = runDevservices(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }

    const CommandRun help = runDevservices({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"--proxy-port P", "--proxy-mode MODE", "--proxy-log FILE", "ok ", "407 ", "403 ",
                             "Proxy-Authenticate: Basic", "{\"target\",\"mode\",\"status\"}", "https_proxy="})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

// The PAC file over plain HTTP: the generated script names the package host's and the
// proxy's ports (DIRECT alone when either is down); a given script goes out byte for byte.
TEST(DevServicesPac, ServesTheGeneratedOrTheGivenScript) {
    const testsupport::ScratchDir dir;
    // The length is explicit because the text ends in a NUL: 69 characters and the NUL make 70.
    // Without it the string would stop before the NUL, and the test couldn't show that the script
    // is sent byte for byte.
    const std::string given =
        std::string("function FindProxyForURL(url, host) { return \"SOCKS5 127.0.0.1:1\"; }\n\0", 70);
    ASSERT_TRUE(testsupport::writeFile(dir.path + "/given.pac", given));
    const std::string allDirect = "function FindProxyForURL(url, host) {\n  return \"DIRECT\";\n}\n";
    struct Case {
        const char* name;
        bool package;
        bool proxy;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"package host and proxy", true, true, {}},
        {"no proxy", true, false, {}},
        {"no package host", false, true, {}},
        {"given script", true, true, {"--pac-script", dir.path + "/given.pac"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevServices services(DevServices::Ports::automatic);
        DevServices::Options options = DevServices::Options().package(c.package).pac().args(c.args);
        if (c.proxy) options.proxy("ok");
        ASSERT_TRUE(services.start(options));
        // A given script wins even when both ports are known. Without one, only package host and
        // proxy together produce a rule; otherwise the answer stays DIRECT.
        std::string expected = allDirect;
        if (!c.args.empty()) {
            expected = given;
        } else if (c.package && c.proxy) {
            expected = "function FindProxyForURL(url, host) {\n  if (url.split(\"/\")[2] == \"" +
                       services.packageHost() + "\") return \"PROXY " + services.proxyUrl().substr(7) +
                       "\";\n  return \"DIRECT\";\n}\n";
        }
        const Reply reply = fetch(services.pacUrl());
        ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(testsupport::header(reply, "Content-Type"), "application/x-ns-proxy-autoconfig");
        EXPECT_EQ(reply.body, expected);
        // Keeps scheme, host and port and changes only the last path part, so the 404 shows that
        // the script is served under its own path alone.
        const std::string other = services.pacUrl().substr(0, services.pacUrl().rfind('/')) + "/other.pac";
        EXPECT_EQ(fetch(other).status, 404);
    }
}

}  // namespace
