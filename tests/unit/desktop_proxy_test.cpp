// The desktop proxy lookup: libproxy's answers as libcurl's proxy, what is asked of the
// command, when the variables decide instead, and the run going direct when the command
// fails. Stand-in commands answer in place of libproxy; the real one answers a line at once.
#include "net/desktop_proxy.h"
#include "platform/process.h"
#include "support/captured_stdout.h"
#include "support/scoped_env.h"
#include "support/services.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::readFile;
using testsupport::ScopedEnv;

TEST(DesktopProxyAnswer, FirstUsableEntryBecomesLibcurlsProxy) {
    const struct {
        std::string answer;  // one line of `proxy`
        std::string proxy;   // CURLOPT_PROXY
    } cases[] = {
        {"direct://", ""},
        {"http://proxy.example:3128", "http://proxy.example:3128"},
        {"http://user:secret@proxy.example:8080", "http://user:secret@proxy.example:8080"},
        // libcurl resolves through a SOCKS proxy only with the "h" and "a" forms.
        {"socks://s.example:1080", "socks5h://s.example:1080"},
        {"socks5://user:pw@s.example:1080", "socks5h://user:pw@s.example:1080"},
        {"socks4://s.example:1080", "socks4a://s.example:1080"},
        {"socks4a://s.example:1080", "socks4a://s.example:1080"},
        // The first usable one wins; direct:// counts as usable.
        {"socks5://s.example:1080 http://proxy.example:3128 direct://", "socks5h://s.example:1080"},
        {"direct:// http://proxy.example:3128", ""},
        // Schemes libcurl is not to be given are skipped.
        {"https://tls.example:443 http://proxy.example:3128", "http://proxy.example:3128"},
        {"ftp://f.example:21 wpad:// pac+http://p.example/proxy.pac socks4a://s.example:1", "socks4a://s.example:1"},
        {"http:// http://proxy.example:3128", "http://proxy.example:3128"},
        // Nothing usable: direct.
        {"ftp://f.example:21", ""},
        {"", ""},
        {"garbage", ""},
        {"  http://proxy.example:3128\r", "http://proxy.example:3128"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net::curlProxyFromAnswer(c.answer), c.proxy) << "answer \"" << c.answer << "\"";
}

TEST(DesktopProxyKey, IsSchemeHostAndPortOfTheUrlOnly) {
    const struct {
        std::string url;
        std::string key;
    } cases[] = {
        {"https://127.0.0.1:8443/cloud/app/version/latest", "https://127.0.0.1:8443"},
        {"https://pkg.example/release/a.dmg?x=1#part", "https://pkg.example:443"},
        // The user and password in a package URL stay with libcurl.
        {"https://user:secret@pkg.example:444/a.dmg", "https://pkg.example:444"},
        {"https://[::1]:8443/rpt/json", "https://[::1]:8443"},
        {"http://plain.example/", "http://plain.example:80"},
        // Never a second line, nor a space, to the command; nothing for what is no URL.
        {"https://a.example/x\nhttps://b.example/", ""},
        {"https://a.example /x", ""},
        {"not a url", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(net::lookupKey(c.url), c.key) << "url \"" << c.url << "\"";
}

const char* const kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                       "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};

// Every variable that libcurl reads unset for the scope.
struct NoProxyVariables {
    std::vector<std::unique_ptr<ScopedEnv>> unset;
    NoProxyVariables() {
        for (const char* name : kProxyVariables) unset.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        unset.push_back(std::make_unique<ScopedEnv>("no_proxy", std::nullopt));
        unset.push_back(std::make_unique<ScopedEnv>("NO_PROXY", std::nullopt));
    }
};

TEST(ProxyVariables, AnyOfTheSixNamingAProxySwitchesTheDesktopLookupOff) {
    const NoProxyVariables clean;
    EXPECT_FALSE(net::proxyVariableSet());
    for (const char* name : kProxyVariables) {
        {
            const ScopedEnv set(name, "http://proxy.example:3128");
            EXPECT_TRUE(net::proxyVariableSet()) << name;
        }
        const ScopedEnv empty(name, "");
        EXPECT_FALSE(net::proxyVariableSet()) << name << " empty";
    }
    // Many machines say NO_PROXY=localhost,127.0.0.1 with no proxy at all.
    const ScopedEnv noProxy("no_proxy", "localhost,127.0.0.1");
    const ScopedEnv noProxyUpper("NO_PROXY", "localhost,127.0.0.1");
    EXPECT_FALSE(net::proxyVariableSet());
}

// A bound on a stand-in's answer that comes at once; never a speed expectation.
constexpr int64_t kAnswerBoundMs = 60000;

// What lookups tell when they give up: each reason on a line of its own.
class Told {
public:
    net::DesktopProxySettings into(net::DesktopProxySettings settings) {
        settings.onGivenUp = [this](const std::string& why) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lines += why + "\n";
        };
        return settings;
    }
    std::string take() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::move(m_lines);
    }

private:
    std::mutex m_mutex;
    std::string m_lines;
};

class DesktopProxyLookup : public testing::Test {
protected:
    // settings whose command is sh running script with the scratch folder as $1.
    net::DesktopProxySettings shell(const std::string& script, int64_t answerLimitMs = kAnswerBoundMs) const {
        net::DesktopProxySettings settings;
        settings.command = {"sh", "-c", script, "sh", m_dir.path};
        settings.answerLimitMs = answerLimitMs;
        return settings;
    }
    std::string file(const std::string& name) const { return readFile(m_dir.path + "/" + name); }

    NoProxyVariables m_clean;
    testsupport::ScratchDir m_dir;
};

// Writes each question to $1/asked and answers by port: 8443 a SOCKS proxy, 8444 an
// HTTP proxy with a password, others direct.
const char* const kAnsweringStandIn =
    "while read -r key; do echo \"$key\" >> \"$1/asked\"; case \"$key\" in"
    " *:8443) echo 'socks5://s.example:1080 direct://';;"
    " *:8444) echo 'ftp://f.example:21 http://user:secret@p.example:3128';;"
    " *) echo 'direct://';; esac; done";

TEST_F(DesktopProxyLookup, EachOriginIsAskedOnceAndItsAnswerKept) {
    Told err;
    net::DesktopProxy lookup(err.into(shell(kAnsweringStandIn)));
    EXPECT_EQ(lookup.proxyFor("https://127.0.0.1:8443/cloud/app/version/latest"), "socks5h://s.example:1080");
    EXPECT_EQ(lookup.proxyFor("https://127.0.0.1:8444/release/a.dmg"), "http://user:secret@p.example:3128");
    EXPECT_EQ(lookup.proxyFor("https://127.0.0.1:8445/rpt/json"), "");
    // The same origins again, other paths: from what was kept.
    EXPECT_EQ(lookup.proxyFor("https://127.0.0.1:8443/other"), "socks5h://s.example:1080");
    EXPECT_EQ(lookup.proxyFor("https://127.0.0.1:8445/rpt/json"), "");
    lookup.release();
    EXPECT_EQ(file("asked"), "https://127.0.0.1:8443\nhttps://127.0.0.1:8444\nhttps://127.0.0.1:8445\n");
    EXPECT_EQ(err.take(), "");
}

TEST_F(DesktopProxyLookup, AProxyVariableLeavesItToLibcurlAndStartsNothing) {
    for (const char* name : {"https_proxy", "ALL_PROXY"}) {
        const ScopedEnv set(name, "http://proxy.example:3128");
        net::DesktopProxy lookup(shell("echo started >> \"$1/started\"; " + std::string(kAnsweringStandIn)));
        EXPECT_EQ(lookup.proxyFor("https://127.0.0.1:8443/"), std::nullopt) << name;
    }
    EXPECT_EQ(file("started"), "");
    EXPECT_EQ(file("asked"), "");
}

TEST_F(DesktopProxyLookup, ReleaseEndsTheCommandAndLaterLookupsGoDirectWithoutAStart) {
    net::DesktopProxy lookup(shell("echo $$ >> \"$1/pids\"; " + std::string(kAnsweringStandIn)));
    EXPECT_EQ(lookup.proxyFor("https://127.0.0.1:8443/"), "socks5h://s.example:1080");
    const pid_t pid = std::atoi(file("pids").c_str());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, 0), 0);
    lookup.release();
    // Killed and reaped: no such process any more (not even a zombie).
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(lookup.proxyFor("https://127.0.0.1:8443/"), "socks5h://s.example:1080");
    EXPECT_EQ(lookup.proxyFor("https://127.0.0.1:8444/"), "");
    EXPECT_EQ(file("pids"), std::to_string(pid) + "\n");
    EXPECT_EQ(file("asked"), "https://127.0.0.1:8443\n");
}

struct FailureCase {
    const char* name;
    std::vector<std::string> command;  // "$1" is the scratch folder
    int64_t answerLimitMs;
    const char* line;     // the reason told, once
    const char* started;  // what $1/started holds afterwards
};

TEST_F(DesktopProxyLookup, AFailingCommandMeansDirectWithOneLineAndIsNotAskedAgain) {
    const FailureCase cases[] = {
        {"not found", {"launcher-no-such-command-dp1"}, kAnswerBoundMs, "the proxy command cannot start\n", ""},
        {"ends at once",
         {"sh", "-c", "echo started >> \"$1/started\""},
         kAnswerBoundMs,
         "the proxy command ended without an answer\n",
         "started\n"},
        // Reads its questions into $1/asked and never answers (its output stays open).
        {"never answers",
         {"sh", "-c", "echo started >> \"$1/started\"; cat >> \"$1/asked\""},
         300,
         "no answer in 300 ms\n",
         "started\n"},
        {"never answers, whole seconds",
         {"sh", "-c", "echo started >> \"$1/started\"; cat >> \"$1/asked\""},
         1000,
         "no answer in 1 s\n",
         "started\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ScratchDir dir;
        net::DesktopProxySettings settings;
        settings.command = c.command;
        if (settings.command.size() > 1) settings.command.insert(settings.command.end(), {"sh", dir.path});
        settings.answerLimitMs = c.answerLimitMs;
        Told err;
        {
            net::DesktopProxy lookup(err.into(settings));
            EXPECT_EQ(lookup.proxyFor("https://127.0.0.1:8443/"), "");
            EXPECT_EQ(lookup.proxyFor("https://127.0.0.1:8444/"), "");
            EXPECT_EQ(lookup.proxyFor("https://127.0.0.1:8443/"), "");
        }
        EXPECT_EQ(err.take(), c.line);
        EXPECT_EQ(readFile(dir.path + "/started"), c.started);
        // Asked once at most: after the failure nothing more went to it.
        const std::string asked = readFile(dir.path + "/asked");
        EXPECT_TRUE(asked == "" || asked == "https://127.0.0.1:8443\n") << asked;
    }
}

TEST_F(DesktopProxyLookup, AnAnswerToAQuestionGivenUpOnIsKeptForItsOwnOrigin) {
    // Answers the first question only once the lookup has given up on it ($1/go).
    const char* const script =
        "read -r first; echo \"$first\" >> \"$1/asked\"; until [ -e \"$1/go\" ]; do sleep 0.01; done;"
        " echo 'http://first.example:1'; while read -r key; do echo \"$key\" >> \"$1/asked\";"
        " echo 'http://second.example:2'; done";
    Told err;
    net::DesktopProxy lookup(err.into(shell(script)));
    std::atomic<bool> running{true};
    std::optional<std::string> first;
    std::thread asking([&] { first = lookup.proxyFor("https://127.0.0.1:8443/", &running); });
    // Once the question is with the command, the work stops (a release) and the lookup gives up.
    EXPECT_TRUE(waitFor([this] { return file("asked") == "https://127.0.0.1:8443\n"; }, 60));
    running = false;
    asking.join();
    EXPECT_EQ(first, "");
    ASSERT_TRUE(testsupport::writeFile(m_dir.path + "/go", ""));
    EXPECT_EQ(lookup.proxyFor("https://127.0.0.1:8444/"), "http://second.example:2");
    EXPECT_EQ(lookup.proxyFor("https://127.0.0.1:8443/"), "http://first.example:1");
    lookup.release();
    EXPECT_EQ(file("asked"), "https://127.0.0.1:8443\nhttps://127.0.0.1:8444\n");
    EXPECT_EQ(err.take(), "");
}

TEST(DesktopProxyAnswer, ALineIsAnAnswerOnlyAsAListOfProxies) {
    const struct {
        std::string line;
        bool answer;
    } cases[] = {
        {"direct://", true},
        {"DIRECT://", true},
        {"http://proxy.example:3128", true},
        {"http://proxy.example", true},
        {"http://user:s%40cr:et@p.example:3128", true},
        {"socks5://s.example:1080 http://p.example:3128 direct://", true},
        {"http://[::1]:3128 socks4a://10.0.0.1:1", true},
        // The second line of a PAC answer that held a line end, and other strays.
        {"PROXY b.example:2", false},
        {"DIRECT", false},
        {"b.example:3128", false},
        {"", false},
        {"direct://x", false},
        {"http://", false},
        {"http://p.example:3128/", false},
        {"http://p.example:port", false},
        {"http://p.example:123456", false},
        {"http://p.example:3128  direct://", false},
        {" direct://", false},
        {"direct:// ", false},
        {"direct://\r", false},
        {"http://[::1:3128", false},
        {"1http://p.example:1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(net::isAnswerLine(c.line), c.answer) << "line \"" << c.line << "\"";
}

// A stand-in that answers by port, counting questions: after all its output for
// question N it makes $1/doneN; $1/tookN is made by the test once it has that answer.
std::string numberedStandIn(const std::string& cases) {
    return "echo $$ > \"$1/pid\"; i=0; while read -r key; do i=$((i+1)); echo \"$key\" >> \"$1/asked\"; case \"$key\" "
           "in " +
           cases + " esac; echo done > \"$1/done$i\"; done";
}

struct UnmatchedCase {
    const char* name;
    std::string answer8443;            // the shell that answers the first origin
    std::vector<std::string> proxies;  // for 8443, 8444, 8445, then 8443 again
    std::string asked;                 // the questions the command got
    std::string line;                  // the reason told
};

TEST_F(DesktopProxyLookup, EachOriginGetsTheFirstLineOfItsOwnAnswerOrTheRunGoesDirect) {
    const std::string late = "until [ -e \"$1/took$i\" ]; do sleep 0.01; done;";
    const std::string unmatched = "answers no longer match the questions\n";
    const UnmatchedCase cases[] = {
        {"second line in the same write",
         "printf 'http://a.example:1\\nhttp://stray.example:9\\n'",
         {"http://a.example:1", "socks5h://b.example:2", "", "http://a.example:1"},
         "https://127.0.0.1:8443\nhttps://127.0.0.1:8444\nhttps://127.0.0.1:8445\n",
         ""},
        {"three lines in the same write",
         "printf 'http://a.example:1\\nPROXY x:1\\ndirect://\\n'",
         {"http://a.example:1", "socks5h://b.example:2", "", "http://a.example:1"},
         "https://127.0.0.1:8443\nhttps://127.0.0.1:8444\nhttps://127.0.0.1:8445\n",
         ""},
        // A line of its own that comes once the answer was taken belongs to no question.
        {"second line in a later write",
         "echo 'http://a.example:1'; " + late + " echo 'http://stray.example:9'",
         {"http://a.example:1", "", "", "http://a.example:1"},
         "https://127.0.0.1:8443\n",
         unmatched},
        {"an answer that is no list of proxies",
         "echo 'PROXY a.example:1'",
         {"", "", "", ""},
         "https://127.0.0.1:8443\n",
         unmatched},
    };
    for (const UnmatchedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ScratchDir dir;
        net::DesktopProxySettings settings;
        settings.command = {"sh", "-c",
                            numberedStandIn(" *:8443) " + c.answer8443 +
                                            ";; *:8444) echo 'socks5://b.example:2';;"
                                            " *) echo 'direct://';;"),
                            "sh", dir.path};
        settings.answerLimitMs = kAnswerBoundMs;
        Told err;
        net::DesktopProxy lookup(err.into(settings));
        const char* const urls[] = {"https://127.0.0.1:8443/", "https://127.0.0.1:8444/", "https://127.0.0.1:8445/",
                                    "https://127.0.0.1:8443/x"};
        for (size_t n = 0; n < 4; ++n) {
            EXPECT_EQ(lookup.proxyFor(urls[n]), c.proxies[n]) << urls[n];
            // All the command says for the last question is out before the next lookup.
            const std::string asked = readFile(dir.path + "/asked");
            const std::string k = std::to_string(std::count(asked.begin(), asked.end(), '\n'));
            ASSERT_TRUE(testsupport::writeFile(dir.path + "/took" + k, ""));
            const pid_t pid = std::atoi(readFile(dir.path + "/pid").c_str());
            EXPECT_TRUE(waitFor(
                [&] { return !readFile(dir.path + "/done" + k).empty() || pid <= 0 || kill(pid, 0) != 0; }, 60));
        }
        lookup.release();
        EXPECT_EQ(readFile(dir.path + "/asked"), c.asked);
        EXPECT_EQ(err.take(), c.line);
    }
}

TEST(DesktopProxyCommand, LibproxysCommandAnswersOneLineWhileItsInputStaysOpen) {
    const NoProxyVariables clean;
    const net::DesktopProxySettings settings;
    platform::ChildProcess command;
    ASSERT_TRUE(command.start(settings.command, platform::ChildProcess::Input::ours));
    ASSERT_TRUE(command.writeInput("https://127.0.0.1:8443\n"));
    std::string line;
    // A command that keeps its answer in a stdio buffer would give nothing before its input ends.
    ASSERT_EQ(command.readLine(std::chrono::milliseconds(kAnswerBoundMs), 4096, line),
              platform::ChildProcess::LineRead::line);
    EXPECT_NE(line.find("://"), std::string::npos) << line;
    ASSERT_TRUE(command.writeInput("https://127.0.0.1:8444\n"));
    EXPECT_EQ(command.readLine(std::chrono::milliseconds(kAnswerBoundMs), 4096, line),
              platform::ChildProcess::LineRead::line);
    command.closeInput();
    EXPECT_EQ(command.wait(), 0);
}

TEST(DesktopProxyCommand, TheLookupGetsLibproxysAnswerWithoutGoingDirectOnAFailure) {
    const NoProxyVariables clean;
    net::DesktopProxySettings settings;
    settings.answerLimitMs = kAnswerBoundMs;
    Told err;
    net::DesktopProxy lookup(err.into(settings));
    EXPECT_NE(lookup.proxyFor("https://127.0.0.1:8443/"), std::nullopt);
    lookup.release();
    EXPECT_EQ(err.take(), "");
}

}  // namespace
