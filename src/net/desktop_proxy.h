// The desktop's proxy settings (GSettings, automatic configuration scripts) as libproxy
// reads them, asked of libproxy-tools' `proxy` command. Used by the downloader for every handle.
//
// Threads: lookups come from the downloader's worker (version query, transfer) and the
// event queue's sender (report posts); release from the owner's thread. One mutex guards
// the command, the cache and the state, so lookups take turns.
#pragma once

#include "platform/process.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace net {

struct DesktopProxySettings {
    // Started once, at the first lookup, its standard error discarded (the console stays
    // the launcher's). Line-buffered: `proxy` writes its answers through stdio, and on a
    // pipe nothing would come back until its buffer fills.
    std::vector<std::string> command = {"stdbuf", "-oL", "proxy"};
    int64_t answerLimitMs = 5000;  // an answer not given by then means direct, for the rest of the run
    // Told why, once, when the lookup is given up and the run goes direct (on the asking
    // thread); empty: nobody is told.
    std::function<void(const std::string& why)> onGivenUp;
};

// Whether a variable that names a proxy for libcurl is set, not empty: http_proxy,
// HTTP_PROXY, https_proxy, HTTPS_PROXY, all_proxy or ALL_PROXY. no_proxy alone is not one.
bool proxyVariableSet();

// What libproxy is asked for a URL: "scheme://host:port" (the scheme's port when the URL
// names none); "" when libcurl cannot parse it. Nothing else of the URL (user, password,
// path) goes to the command.
std::string lookupKey(const std::string& url);

// Whether line is what `proxy` prints for one question: entries separated by spaces, each
// direct:// or scheme://host[:port] (a user and password before the host allowed). Anything
// else means the output no longer follows the questions.
bool isAnswerLine(const std::string& line);

// CURLOPT_PROXY for one answer line of `proxy` (proxy URLs separated by spaces): the first
// usable one. direct:// gives "" (no proxy); http:// is kept; socks:// and socks5://
// become socks5h://, socks4:// and socks4a:// socks4a://; other schemes are skipped, and
// a line with nothing usable gives "".
std::string curlProxyFromAnswer(const std::string& answer);

class DesktopProxy {
public:
    // Reads the proxy variables: with one set, the object never asks and libcurl decides.
    explicit DesktopProxy(DesktopProxySettings settings);
    ~DesktopProxy();
    DesktopProxy(const DesktopProxy&) = delete;
    DesktopProxy& operator=(const DesktopProxy&) = delete;

    // CURLOPT_PROXY for url: nullopt leaves it to libcurl (a proxy variable is set); ""
    // means no proxy; else the proxy's URL (it may hold a password: never print it).
    // The answer for each scheme://host:port is asked once and kept for the run. One
    // question is open at a time; its answer is the first line that comes for it, and what
    // else came with that line is dropped. A command that cannot start, ends, gives no
    // answer in time, prints a line with no question open or a line that is no answer
    // means direct, with one line on standard error for the run, and every later new
    // lookup goes direct at once.
    // running: once it is cleared, a lookup still waiting gives up and goes direct.
    // Any thread; it may block for up to the answer limit.
    std::optional<std::string> proxyFor(const std::string& url, const std::atomic<bool>* running = nullptr);

    // Ends the command: its input closed, then killed by its pid and reaped. Later lookups
    // answer from what was kept, or direct. Any thread.
    void release();

private:
    enum class State { idle, asking, failed, released };

    // Under m_mutex: the answer for key, from the command.
    std::string ask(const std::string& key, const std::atomic<bool>* running);
    // Under m_mutex: waits until deadline for the open question's answer and keeps it.
    // False when the lookup gave up (running cleared; the question stays open) or failed.
    bool awaitAnswer(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* running);
    // Under m_mutex: no more asking; why goes to standard error (once per run).
    void fail(const char* why);
    // Under m_mutex: kills and reaps the command.
    void endCommand();

    const DesktopProxySettings m_settings;
    const bool m_enabled;  // no proxy variable set; constant after construction

    std::mutex m_mutex;
    State m_state = State::idle;       // guarded by m_mutex
    platform::ChildProcess m_command;  // guarded by m_mutex; running while m_state is asking
    std::string m_open;                // guarded by m_mutex: the key asked whose answer has not come; "" none
    std::map<std::string, std::string> m_answers;  // guarded by m_mutex: CURLOPT_PROXY per lookup key
};

}  // namespace net
