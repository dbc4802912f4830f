// The launcher behind a proxy named by https_proxy, as libcurl reads it: a proxy that
// refuses the tunnel is named in the query's and the transfer's failure events, and
// through one that opens it the whole workflow works.
#include "launcher_config.h"
#include "support/captured_stdout.h"
#include "support/demo_package.h"
#include "support/scoped_env.h"
#include "support/service_client.h"
#include "support/stub_command.h"
#include "support/transfer_fixture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testsupport::readFile;
using testsupport::ScopedEnv;

// The proxy for every https request of the test's process; no exemption for 127.0.0.1.
class ThroughProxy : public testsupport::TransferFixture {
protected:
    // Starts the version service, the package host and the proxy in mode, and points
    // the downloader and the process's https_proxy at them.
    void startThroughProxy(const std::string& mode) {
        ASSERT_TRUE(m_services.start(DevServices::Options().version().package().proxy(mode)));
        m_httpsProxy.emplace("https_proxy", m_services.proxyUrl());
        makeDownloader(m_services.pointedAt(DownloaderProbe::quietSettings()));
    }

    DevServices m_services{DevServices::Ports::automatic};
    std::optional<ScopedEnv> m_httpsProxy;
    ScopedEnv m_noProxy{"no_proxy", std::nullopt};
    ScopedEnv m_noProxyUpper{"NO_PROXY", std::nullopt};
};

std::vector<std::string> targets(const std::vector<Json::Value>& proxyLog) {
    std::vector<std::string> list;
    for (const Json::Value& line : proxyLog) list.push_back(line["target"].asString());
    return list;
}

struct RefusalCase {
    std::string mode;
    int status;
    std::string errmsg;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.mode; }

const RefusalCase kRefusals[] = {
    {"407", 407, "proxy authentication required (407)"},
    {"403", 403, "proxy refused the connection (403)"},
};

class RefusingProxy : public ThroughProxy, public testing::WithParamInterface<RefusalCase> {};

// The query fails (and is repeated), the built-in package's transfer fails on every attempt.
TEST_P(RefusingProxy, IsNamedInTheQueryAndTransferFailures) {
    const RefusalCase& c = GetParam();
    testsupport::StubCommand opener(config::kOpenCommand);
    startThroughProxy(c.mode);
    const DevServices& services = m_services;
    const std::string versionTarget = services.versionHost();
    const std::string packageTarget = services.packageHost();

    runQuery();
    const testsupport::EventLog events = takeEvents();
    const std::vector<Json::Value> proxyLog = services.proxyLog();
    // libcurl's own code for this refusal, from a request of the test's own.
    testsupport::Request plain;
    plain.method = "POST";
    plain.proxy = services.proxyUrl();
    const CURLcode refused = testsupport::fetch(testsupport::versionUrl(services), plain).code;
    ASSERT_NE(refused, CURLE_OK);

    EXPECT_EQ(events.codes({11203, 11226}),
              (std::vector<std::string>{"11203", "11226", "11203", "11226", "11203", "11226", "11203", "11203"}));
    int queries = 0;
    for (const Json::Value& failure : events.withCode("11203")) {
        if (failure["action"].asString() != "requestVersion") continue;
        ++queries;
        EXPECT_EQ(failure["errcode"].asString(), std::to_string(refused));
        EXPECT_EQ(failure["errmsg"].asString(), c.errmsg);
    }
    EXPECT_EQ(queries, 4);

    EXPECT_EQ(events.codes({11214, 11215, 11225}), (std::vector<std::string>{"11215", "11215", "11215", "11225"}));
    const std::vector<Json::Value> retries = events.withCode("11215");
    for (size_t i = 0; i < retries.size(); ++i) EXPECT_EQ(retries[i]["times"].asString(), std::to_string(i + 1));
    const Json::Value failure = events.first("11225");
    EXPECT_EQ(failure["errmsg"].asString(), c.errmsg);
    EXPECT_EQ(failure["percent"].asString(), "0");
    const testsupport::TransferOutcome seen = outcome();
    EXPECT_EQ(seen.finishes, 1);
    EXPECT_FALSE(seen.quit);
    EXPECT_TRUE(opener.calls().empty());

    // Every request went to the proxy, and none got past it.
    ASSERT_GE(proxyLog.size(), 4u + 4u);
    for (size_t i = 0; i < proxyLog.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(proxyLog[i]["target"].asString(), i < 4 ? versionTarget : packageTarget);
        EXPECT_EQ(proxyLog[i]["mode"].asString(), c.mode);
        EXPECT_EQ(proxyLog[i]["status"].asInt(), c.status);
    }
    EXPECT_TRUE(services.versionLog().empty());
    EXPECT_TRUE(services.packageLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusingProxy, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return "mode_" + info.param.mode; });

TEST_F(ThroughProxy, WholeDownloadThroughAnOpenTunnel) {
    testsupport::StubCommand opener(config::kOpenCommand);
    startThroughProxy("ok");
    const DevServices& services = m_services;

    runQuery();
    const testsupport::EventLog events = takeEvents();

    // The service's own answer: the mac_intel package, fetched, verified and opened.
    const Json::Value accepted = events.first("11202");
    EXPECT_EQ(accepted["url"].asString(), services.urlOf("mac_intel"));
    EXPECT_EQ(accepted["md5"].asString(), config::kFallbackMd5MacIntel);
    EXPECT_EQ(events.codes({11203, 11214, 11215, 11216, 11217, 11218, 11219, 11225}), testsupport::kPlacedCodes);
    const std::string packagePath = m_home + "/velunari.dmg";
    EXPECT_TRUE(readFile(packagePath) == readFile(DevServices::packagePath("mac_intel")));
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{packagePath}}));
    EXPECT_TRUE(outcome().quit);

    // Both services were reached through tunnels only.
    const std::vector<Json::Value> proxyLog = services.proxyLog();
    const std::vector<std::string> seen = targets(proxyLog);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), services.versionHost());
    EXPECT_EQ(seen.back(), services.packageHost());
    for (const Json::Value& line : proxyLog) {
        EXPECT_EQ(line["mode"].asString(), "ok");
        EXPECT_EQ(line["status"].asInt(), 200);
    }
    EXPECT_EQ(services.versionLog().size(), 1u);
    EXPECT_EQ(getRanges(services), std::vector<std::string>{""});
}

// The version query's verbose trace through a proxy whose password is in https_proxy.
TEST_F(ThroughProxy, APasswordInTheProxyVariableNeverReachesTheConsole) {
    testsupport::StubCommand opener(config::kOpenCommand);
    ASSERT_TRUE(m_services.start(DevServices::Options().version().package().proxy("ok")));
    // The proxy takes any credentials; "walker:pw-7Qx3" in Basic form is d2Fsa2VyOnB3LTdReDM=.
    m_httpsProxy.emplace("https_proxy", "http://walker:pw-7Qx3@" + m_services.proxyUrl().substr(7));
    makeDownloader(m_services.pointedAt(DownloaderProbe::quietSettings()));
    testsupport::CapturedStderr err;
    runQuery();
    const std::string trace = err.take();
    EXPECT_TRUE(outcome().quit);
    EXPECT_NE(trace.find("* Uses proxy env variable https_proxy == 'http://walker:***@" +
                         m_services.proxyUrl().substr(7) + "'\n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("> CONNECT " + m_services.versionHost() + " HTTP/1.1\r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\r\nProxy-Authorization: (not shown)\r\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("pw-7Qx3"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("d2Fsa2VyOnB3LTdReDM"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("TLS handshake"), std::string::npos) << trace;
}

}  // namespace
