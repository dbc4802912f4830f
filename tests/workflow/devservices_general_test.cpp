// The local services as a whole: certificates that a verifying client refuses, services
// left down, stopping, restarting, one copy per port, and the command line.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "build_paths.h"
#include "launcher_config.h"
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

TEST(DevServicesTls, ClientsWithVerificationRefuseAnUnknownCaAndAWrongHost) {
    const std::vector<std::pair<std::string, CURLcode>> cases = {
        {"server", CURLE_OK},
        {"unknownca", CURLE_PEER_FAILED_VERIFICATION},
        {"wronghost", CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const auto& [cert, code] : cases) {
        SCOPED_TRACE(cert);
        DevServices services;
        ASSERT_TRUE(services.start(true, true, true, {"--cert", cert}));
        Request head;
        head.method = "HEAD";
        EXPECT_EQ(fetch(DevServices::packageUrl("mac_arm"), head).code, code);
        Request post;
        post.method = "POST";
        post.body = "{}";
        EXPECT_EQ(fetch(versionUrl(), post).code, code);
        EXPECT_EQ(fetch(reportUrl(), post).code, code);
    }
}

TEST(DevServicesLifecycle, ServicesNotAskedForStayDownAndNothingListensBeyondLoopback) {
    DevServices services;
    ASSERT_TRUE(services.start(false, true, false));
    Request post;
    post.method = "POST";
    EXPECT_EQ(fetch(versionUrl(), post).code, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(fetch(reportUrl(), post).code, CURLE_COULDNT_CONNECT);
    Request head;
    head.method = "HEAD";
    EXPECT_EQ(fetch(DevServices::packageUrl("mac_arm"), head).code, CURLE_OK);
    // Bound to 127.0.0.1 alone: another loopback address finds no listener.
    EXPECT_EQ(fetch("https://127.0.0.2:" + port(config::kPackageHost) + "/", head).code, CURLE_COULDNT_CONNECT);
}

TEST(DevServicesLifecycle, StopsAtOnceWhileRequestsAreHeldOrSlow) {
    DevServices services;
    ASSERT_TRUE(services.start(true, true, true,
                               {"--version-mode", "hang", "--report-mode", "hang", "--package-mode", "slow:1000"}));
    std::vector<Reply> replies(3);
    std::vector<std::thread> clients;
    Request post;
    post.method = "POST";
    post.timeoutMs = 60000;
    clients.emplace_back([&] { replies[0] = fetch(versionUrl(), post); });
    clients.emplace_back([&] { replies[1] = fetch(reportUrl(), post); });
    clients.emplace_back([&] {
        Request get;
        get.timeoutMs = 60000;
        replies[2] = fetch(DevServices::packageUrl("mac_arm"), get);
    });
    ASSERT_TRUE(waitFor(
        [&] {
            return services.versionLog().size() == 1 && services.reportLog().size() == 1 &&
                   services.packageLog().size() == 1;
        },
        10));
    services.stop();  // fails the test unless it exits with status 0 within 10 s
    for (auto& client : clients) client.join();
    for (const auto& reply : replies) EXPECT_NE(reply.code, CURLE_OK);
    EXPECT_LT(replies[2].body.size(), 100000u);
}

TEST(DevServicesLifecycle, StartingAgainReplacesTheServicesAndTheirLogs) {
    DevServices services;
    Request head;
    head.method = "HEAD";
    ASSERT_TRUE(services.start(false, true, false));
    EXPECT_EQ(fetch(DevServices::packageUrl("mac_arm"), head).status, 200);
    ASSERT_TRUE(services.start(false, true, false, {"--package-mode", "404"}));
    Reply reply = fetch(DevServices::packageUrl("mac_arm"), head);
    EXPECT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, 404);
    auto log = services.packageLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["status"].asInt(), 404);
}

TEST(DevServicesLifecycle, ASecondCopyCannotTakeThePortsOfARunningOne) {
    DevServices services;
    ASSERT_TRUE(services.start(false, true, false));
    CommandRun second = runDevservices({"--package-port", port(config::kPackageHost)});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + port(config::kPackageHost)), std::string::npos)
        << second.err;
    EXPECT_EQ(second.out, "");
}

TEST(DevServicesLifecycle, ServicesEndWithATestProcessThatDies) {
    // The orphaned services become this process's child, so they can be reaped.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pid_t child = fork();
    if (child == 0) {
        DevServices services;
        _exit(services.start(false, true, false) ? 0 : 1);  // no destructor, no stop
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the services did not start";
    Request head;
    head.method = "HEAD";
    EXPECT_TRUE(
        waitFor([&] { return fetch(DevServices::packageUrl("mac_arm"), head).code == CURLE_COULDNT_CONNECT; }, 10))
        << "the services outlived the process that started them";
    EXPECT_TRUE(waitFor([] { return waitpid(-1, nullptr, WNOHANG) > 0; }, 10)) << "the services did not end";
}

TEST(DevServicesLifecycle, CommandLine) {
    // Every case fails before anything listens; the port is this build's own anyway.
    const std::string servicePort = port(config::kVersionHost);
    struct Case {
        std::vector<std::string> args;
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
        {{"--report-port", servicePort, "--cert", "other"}, 2, "--cert must be"},
        {{"--report-port", servicePort, "--report-mode", "long:9"}, 2, "--report-mode must be"},
        {{"--report-port", servicePort, "--report-mode", "long:"}, 2, "--report-mode must be"},
        {{"--version-port", servicePort, "--version-answer", "/nonexistent/answer.json"}, 1, "cannot read the answer file"},
        {{"--package-port", servicePort, "--package-root", "/nonexistent/root"}, 1, "no package root"},
        {{"--report-port", servicePort, "--cert-dir", "/nonexistent"}, 1, "cannot load the certificate"},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::string line;
        for (const auto& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        CommandRun run = runDevservices(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(DevServicesLifecycle, HelpNamesEveryOptionAndTheDemoCommand) {
    CommandRun run = runDevservices({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // clang-format off
    for (const char* word :
         {"--version-port", "--package-port", "--report-port", "--all", "--cert-dir", "--cert ", "--hang-seconds",
          "--version-answer", "--version-mode", "--version-log", "--package-root", "--package-mode",
          "--package-log", "--report-mode", "--report-log", "garbage", "close", "hang", "404", "500-once",
          "drop-after:N", "stall-after:N:S", "ignore-range", "slow:B", "wronghost", "unknownca"})
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    // clang-format on
    EXPECT_NE(run.out.find(std::string(build_paths::kBuildDir) + "/devservices --all"), std::string::npos);
}

}  // namespace
