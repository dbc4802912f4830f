// The desktop proxy lookup: one `proxy` command per run, a line in and a line out per
// scheme://host:port, the answers kept; anything that goes wrong means direct.
#include "net/desktop_proxy.h"

#include <curl/curl.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <utility>

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// Longest answer line read; a longer one counts as no answer.
constexpr size_t kMaxAnswer = 64 * 1024;
// Why the command is no longer asked when its lines do not follow the questions.
constexpr const char* kUnmatched = "answers no longer match the questions";
constexpr const char* kEnded = "the proxy command ended without an answer";
// While a lookup may be given up on (running), it looks at the flag this often.
constexpr std::chrono::milliseconds kRunningCheck(100);

struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct PartCleanup {
    void operator()(char* part) const { curl_free(part); }
};
using UrlPart = std::unique_ptr<char, PartCleanup>;

// One part of a parsed URL; "" when it has none.
std::string urlPart(CURLU* url, CURLUPart which, unsigned int flags) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, flags) != CURLUE_OK) return "";
    const UrlPart part(raw);
    return part ? std::string(part.get()) : std::string();
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "N s" or, for a limit that is no whole number of seconds, "N ms".
std::string limitText(int64_t ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

bool proxyVariableSet() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

std::string lookupKey(const std::string& url) {
    const std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
    const std::string scheme = urlPart(parsed.get(), CURLUPART_SCHEME, 0);
    const std::string host = urlPart(parsed.get(), CURLUPART_HOST, 0);
    const std::string port = urlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme.empty() || host.empty() || port.empty()) return "";
    const std::string key = scheme + "://" + host + ":" + port;
    // One line to the command, whatever the URL held.
    for (const char c : key) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return "";
    }
    return key;
}

namespace {

bool isSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// scheme://host[:port] with an optional user and password before the host, or direct://.
bool isAnswerEntry(const std::string& entry) {
    const size_t colon = entry.find("://");
    if (colon == std::string::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(entry[0])) == 0)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        if (!isSchemeChar(entry[i])) return false;
    }
    std::string rest = entry.substr(colon + 3);
    if (lowerCase(entry.substr(0, colon)) == "direct") return rest.empty();
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) rest.erase(0, at + 1);
    size_t hostEnd = 0;
    if (!rest.empty() && rest[0] == '[') {
        hostEnd = rest.find(']');
        if (hostEnd == std::string::npos || hostEnd == 1) return false;
        for (size_t i = 1; i < hostEnd; ++i) {
            if (std::isxdigit(static_cast<unsigned char>(rest[i])) == 0 && rest[i] != ':' && rest[i] != '.')
                return false;
        }
        ++hostEnd;
    } else {
        while (hostEnd < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[hostEnd])) != 0 ||
                                         rest[hostEnd] == '.' || rest[hostEnd] == '-' || rest[hostEnd] == '_')) {
            ++hostEnd;
        }
        if (hostEnd == 0) return false;
    }
    if (hostEnd == rest.size()) return true;
    if (rest[hostEnd] != ':' || rest.size() - hostEnd - 1 < 1 || rest.size() - hostEnd - 1 > 5) return false;
    for (size_t i = hostEnd + 1; i < rest.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(rest[i])) == 0) return false;
    }
    return true;
}

}  // namespace

bool isAnswerLine(const std::string& line) {
    size_t start = 0;
    size_t entries = 0;
    while (start <= line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        // One space between entries, none before or after.
        if (!isAnswerEntry(line.substr(start, end - start))) return false;
        ++entries;
        start = end + 1;
    }
    return entries > 0;
}

std::string curlProxyFromAnswer(const std::string& answer) {
    std::istringstream words(answer);
    for (std::string word; words >> word;) {
        const size_t colon = word.find("://");
        if (colon == std::string::npos) continue;
        const std::string scheme = lowerCase(word.substr(0, colon));
        const std::string rest = word.substr(colon + 3);
        if (scheme == "direct") return "";
        if (rest.empty()) continue;
        if (scheme == "http") return word;
        if (scheme == "socks" || scheme == "socks5") return "socks5h://" + rest;
        if (scheme == "socks4" || scheme == "socks4a") return "socks4a://" + rest;
    }
    return "";
}

DesktopProxy::DesktopProxy(DesktopProxySettings settings)
    : m_settings(std::move(settings)), m_enabled(!proxyVariableSet()) {}

DesktopProxy::~DesktopProxy() { release(); }

std::optional<std::string> DesktopProxy::proxyFor(const std::string& url, const std::atomic<bool>* running) {
    if (!m_enabled) return std::nullopt;
    const std::string key = lookupKey(url);
    // A URL libcurl cannot parse fails before any connection.
    if (key.empty()) return std::string();
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto known = m_answers.find(key);
    if (known != m_answers.end()) return known->second;
    if (m_state == State::failed || m_state == State::released) return std::string();
    if (running != nullptr && !running->load()) return std::string();
    return ask(key, running);
}

void DesktopProxy::release() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_state == State::asking) endCommand();
    m_state = State::released;
}

std::string DesktopProxy::ask(const std::string& key, const std::atomic<bool>* running) {
    if (m_state == State::idle) {
        if (!m_command.start(m_settings.command, platform::ChildProcess::Input::ours,
                             platform::ChildProcess::Errors::discarded)) {
            fail("the proxy command cannot start");
            return "";
        }
        m_state = State::asking;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_settings.answerLimitMs);
    // A question given up on earlier is still open: its answer comes before any other.
    if (!m_open.empty()) {
        if (!awaitAnswer(deadline, running)) return "";
        const auto known = m_answers.find(key);
        if (known != m_answers.end()) return known->second;
    }
    // A line now came with no question open: later lines can no longer be told apart.
    std::string line;
    switch (m_command.readLine(std::chrono::milliseconds(0), kMaxAnswer, line)) {
        case platform::ChildProcess::LineRead::line:
            fail(kUnmatched);
            return "";
        case platform::ChildProcess::LineRead::ended:
            fail(kEnded);
            return "";
        case platform::ChildProcess::LineRead::none:
            break;
    }
    if (!m_command.writeInput(key + "\n")) {
        fail(kEnded);
        return "";
    }
    m_open = key;
    if (!awaitAnswer(deadline, running)) return "";
    return m_answers[key];
}

bool DesktopProxy::awaitAnswer(Clock::time_point deadline, const std::atomic<bool>* running) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            fail(("no answer in " + limitText(m_settings.answerLimitMs)).c_str());
            return false;
        }
        std::string line;
        switch (m_command.readLine(running != nullptr ? std::min(left, kRunningCheck) : left, kMaxAnswer, line)) {
            case platform::ChildProcess::LineRead::line: {
                if (!isAnswerLine(line)) {
                    fail(kUnmatched);
                    return false;
                }
                m_answers[m_open] = curlProxyFromAnswer(line);
                m_open.clear();
                // What came with the answer (a PAC answer holding a line end) answers nothing.
                std::string rest;
                while (m_command.readLine(std::chrono::milliseconds(0), kMaxAnswer, rest) ==
                       platform::ChildProcess::LineRead::line) {}
                return true;
            }
            case platform::ChildProcess::LineRead::ended:
                fail(kEnded);
                return false;
            case platform::ChildProcess::LineRead::none:
                // Given up: the question stays open, and its answer is kept when it comes.
                if (running != nullptr && !running->load()) return false;
                break;
        }
    }
}

void DesktopProxy::fail(const char* why) {
    m_state = State::failed;
    m_open.clear();
    endCommand();
    if (m_settings.onGivenUp) m_settings.onGivenUp(why);
}

void DesktopProxy::endCommand() {
    m_command.closeInput();
    m_command.sendSignal(SIGKILL);
    m_command.wait();
}

}  // namespace net
