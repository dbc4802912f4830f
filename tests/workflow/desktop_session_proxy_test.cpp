// The launcher behind the desktop's proxy settings, as GNOME keeps them in GSettings and
// libproxy reads them: a manual proxy, hosts left out of it, an automatic configuration
// script, one that cannot be fetched, and libcurl's variable winning over all of them.
// Each test runs in a desktop session of its own (tests/support/desktop_session.sh) and
// makes its settings with gsettings before its downloader starts.
#include "launcher_config.h"
#include "net/desktop_proxy.h"
#include "platform/process.h"
#include "support/captured_stdout.h"
#include "support/scoped_env.h"
#include "support/stub_command.h"
#include "support/transfer_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using testsupport::ScopedEnv;

// Sets the session's GSettings with the desktop's own tool; the test fails when it does.
void gsettings(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"gsettings"};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ChildProcess command;
    ASSERT_TRUE(command.start(argv)) << "gsettings cannot start";
    std::string said;
    std::string line;
    while (command.readLine(std::chrono::seconds(60), 4096, line) == platform::ChildProcess::LineRead::line)
        said += line + "\n";
    const int status = command.wait();
    ASSERT_EQ(status, 0) << "gsettings " << args[0] << " " << args[1] << ": " << said;
}

void setProxy(const std::string& key, const std::string& value) {
    gsettings({"set", "org.gnome.system.proxy", key, value});
}

// A manual HTTPS proxy at hostAndPort ("127.0.0.1:P"), with ignore-hosts as given.
void manualProxy(const std::string& hostAndPort, const std::string& ignoreHosts) {
    const size_t colon = hostAndPort.rfind(':');
    ASSERT_NO_FATAL_FAILURE(setProxy("mode", "'manual'"));
    ASSERT_NO_FATAL_FAILURE(
        gsettings({"set", "org.gnome.system.proxy.https", "host", "'" + hostAndPort.substr(0, colon) + "'"}));
    ASSERT_NO_FATAL_FAILURE(gsettings({"set", "org.gnome.system.proxy.https", "port", hostAndPort.substr(colon + 1)}));
    ASSERT_NO_FATAL_FAILURE(setProxy("ignore-hosts", ignoreHosts));
}

// "127.0.0.1:P" of a loopback port held without listening: connections to it are refused.
class RefusedPort {
public:
    RefusedPort() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        }
    }
    ~RefusedPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    const std::string& host() const { return m_host; }

private:
    int m_fd;
    std::string m_host;  // "" when no port could be held
};

const char* const kLibcurlVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                         "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

class DesktopSettings : public testsupport::TransferFixture {
protected:
    void SetUp() override {
        // The session's own HOME: its dconf database is the one gsettings writes.
        const char* home = std::getenv("HOME");
        ASSERT_NE(home, nullptr);
        ASSERT_EQ(std::string(std::getenv("DESKTOP_SESSION") ? std::getenv("DESKTOP_SESSION") : ""), "gnome")
            << "not inside tests/support/desktop_session.sh";
        m_home = home;
        TransferFixture::SetUp();
    }

    // Starts the three services, the CONNECT proxy and, with pacPort, the PAC file on it.
    void startServices(const std::string& pacPort = "") {
        DevServices::Options options = DevServices::Options().all().proxy("ok");
        if (!pacPort.empty()) options.pac(pacPort);
        ASSERT_TRUE(m_services.start(options));
    }

    // The whole workflow with reports, after the settings are made; then the run is
    // released, so that every post has been made. What it printed on both streams.
    void runWorkflow() {
        DownloaderSettings settings = m_services.pointedAt(DownloaderProbe::quietSettings());
        settings.sendReports = true;
        testsupport::CapturedStderr err;
        makeDownloader(settings);
        m_printed = runQuery();
        downloader().release();
        m_printed += err.take();
    }

    // The run ended well: the service's package fetched and opened, every event delivered.
    void expectWholeRun() {
        const testsupport::TransferOutcome seen = outcome();
        EXPECT_TRUE(seen.quit);
        EXPECT_EQ(seen.finishes, 0);
        EXPECT_EQ(m_opener.calls().size(), 1u);
        EXPECT_EQ(m_services.versionLog().size(), 1u);
        const testsupport::EventLog events = testsupport::EventLog::fromReportLog(m_services.reportLog());
        EXPECT_TRUE(events.has("11201"));
        EXPECT_TRUE(events.has("11219"));
        EXPECT_FALSE(events.has("11203"));
        EXPECT_FALSE(events.has("11225"));
        // libproxy answered every lookup: the run never went direct for want of an answer.
        EXPECT_EQ(m_printed.find("proxy lookup:"), std::string::npos) << m_printed;
    }

    // The hosts the proxy opened tunnels to, once each.
    std::set<std::string> tunnelled() const {
        std::set<std::string> targets;
        for (const Json::Value& line : m_services.proxyLog()) {
            EXPECT_EQ(line["status"].asInt(), 200) << line["target"].asString();
            targets.insert(line["target"].asString());
        }
        return targets;
    }

    std::vector<std::unique_ptr<ScopedEnv>> m_variables = [] {
        std::vector<std::unique_ptr<ScopedEnv>> unset;
        for (const char* name : kLibcurlVariables) unset.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        return unset;
    }();
    DevServices m_services{DevServices::Ports::automatic};
    testsupport::StubCommand m_opener{config::kOpenCommand};
    std::string m_printed;
};

TEST_F(DesktopSettings, ManualProxyCarriesAllThreeServices) {
    ASSERT_NO_FATAL_FAILURE(startServices());
    ASSERT_NO_FATAL_FAILURE(manualProxy(m_services.proxyUrl().substr(7), "@as []"));
    runWorkflow();
    expectWholeRun();
    EXPECT_EQ(tunnelled(),
              (std::set<std::string>{m_services.versionHost(), m_services.packageHost(), m_services.reportHost()}));
}

TEST_F(DesktopSettings, HostsLeftOutOfTheManualProxyAreReachedDirectly) {
    ASSERT_NO_FATAL_FAILURE(startServices());
    // GNOME's own default list.
    ASSERT_NO_FATAL_FAILURE(manualProxy(m_services.proxyUrl().substr(7), "['localhost', '127.0.0.0/8', '::1']"));
    runWorkflow();
    expectWholeRun();
    EXPECT_TRUE(m_services.proxyLog().empty());
}

TEST_F(DesktopSettings, AutomaticScriptSendsOnlyThePackageHostThroughTheProxy) {
    ASSERT_NO_FATAL_FAILURE(startServices("auto"));
    ASSERT_NO_FATAL_FAILURE(setProxy("mode", "'auto'"));
    ASSERT_NO_FATAL_FAILURE(setProxy("autoconfig-url", "'" + m_services.pacUrl() + "'"));
    ASSERT_NO_FATAL_FAILURE(setProxy("ignore-hosts", "@as []"));
    runWorkflow();
    expectWholeRun();
    EXPECT_EQ(tunnelled(), std::set<std::string>{m_services.packageHost()});
}

TEST_F(DesktopSettings, AScriptThatCannotBeFetchedMeansDirect) {
    ASSERT_NO_FATAL_FAILURE(startServices("refuse"));
    ASSERT_NO_FATAL_FAILURE(setProxy("mode", "'auto'"));
    ASSERT_NO_FATAL_FAILURE(setProxy("autoconfig-url", "'" + m_services.pacUrl() + "'"));
    ASSERT_NO_FATAL_FAILURE(setProxy("ignore-hosts", "@as []"));
    runWorkflow();
    expectWholeRun();
    EXPECT_TRUE(m_services.proxyLog().empty());
}

TEST_F(DesktopSettings, HttpsProxyVariableWinsOverTheDesktop) {
    ASSERT_NO_FATAL_FAILURE(startServices());
    // Were the desktop asked, every connection would be refused.
    const RefusedPort refused;
    ASSERT_NE(refused.host(), "");
    ASSERT_NO_FATAL_FAILURE(manualProxy(refused.host(), "@as []"));
    const ScopedEnv variable("https_proxy", m_services.proxyUrl());
    runWorkflow();
    expectWholeRun();
    EXPECT_EQ(tunnelled(),
              (std::set<std::string>{m_services.versionHost(), m_services.packageHost(), m_services.reportHost()}));
}

// libproxy names a SOCKS proxy socks://, which libcurl is given as socks5h:// (names
// resolved by the proxy); the answer comes while the command's input stays open.
TEST_F(DesktopSettings, DesktopsSocksProxyReachesLibcurlAsSocks5h) {
    ASSERT_NO_FATAL_FAILURE(setProxy("mode", "'manual'"));
    ASSERT_NO_FATAL_FAILURE(gsettings({"set", "org.gnome.system.proxy.socks", "host", "'socks.example'"}));
    ASSERT_NO_FATAL_FAILURE(gsettings({"set", "org.gnome.system.proxy.socks", "port", "1080"}));
    ASSERT_NO_FATAL_FAILURE(setProxy("ignore-hosts", "@as []"));
    testsupport::CapturedStderr err;
    net::DesktopProxy lookup{net::DesktopProxySettings()};
    EXPECT_EQ(lookup.proxyFor("https://127.0.0.1:8443/cloud/app/version/latest"), "socks5h://socks.example:1080");
    EXPECT_EQ(lookup.proxyFor("https://pkg.example/release/a.dmg"), "socks5h://socks.example:1080");
    lookup.release();
    EXPECT_EQ(err.take(), "");
}

// The desktop's proxy password (GNOME adds the HTTP proxy's user and password to every
// proxy it names) reaches libcurl, and nothing of it is printed or reported.
TEST_F(DesktopSettings, ProxyPasswordIsUsedButNeverPrintedOrReported) {
    ASSERT_NO_FATAL_FAILURE(startServices());
    ASSERT_NO_FATAL_FAILURE(manualProxy(m_services.proxyUrl().substr(7), "@as []"));
    ASSERT_NO_FATAL_FAILURE(gsettings({"set", "org.gnome.system.proxy.http", "use-authentication", "true"}));
    ASSERT_NO_FATAL_FAILURE(gsettings({"set", "org.gnome.system.proxy.http", "authentication-user", "'walker'"}));
    ASSERT_NO_FATAL_FAILURE(gsettings({"set", "org.gnome.system.proxy.http", "authentication-password", "'pw-7Qx3'"}));
    {
        net::DesktopProxy lookup{net::DesktopProxySettings()};
        EXPECT_EQ(lookup.proxyFor("https://" + m_services.versionHost() + "/"),
                  "http://walker:pw-7Qx3@" + m_services.proxyUrl().substr(7));
    }
    runWorkflow();
    expectWholeRun();
    EXPECT_EQ(tunnelled().size(), 3u);
    // Neither the password nor its Basic form ("walker:pw-7Qx3" in base64).
    for (const char* secret : {"pw-7Qx3", "d2Fsa2VyOnB3LTdReDM"}) {
        EXPECT_EQ(m_printed.find(secret), std::string::npos) << secret;
        for (const Json::Value& line : m_services.reportLog()) {
            EXPECT_EQ(line["record"].asString().find(secret), std::string::npos) << secret;
        }
    }
}

}  // namespace
