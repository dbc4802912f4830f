// The event queue and its sender: one enciphered POST per record.
#include "report/event_queue.h"

#include "net/desktop_proxy.h"
#include "net/post.h"
#include "report/cipher.h"
#include "report/records.h"

#include <cstdio>
#include <system_error>
#include <utility>

namespace {

const char* const kUserAgent =
    "User-Agent:Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "tarnwick-client/1.1.1 Chrome/126.0.6478.234 Electron/31.7.6 Safari/537.36 Zorva/1.0 "
    "(hw_enc/enabled; hw_dec/enabled; d_model/8086-9a49; vendor/Intel; device/Intel(R) Iris(R) Xe "
    "Graphics (0x00009A49) Direct3D11 vs_5_0 ps_5_0, D3D11-30.0.101.1960)";

// A report as the wire form has it: the record enciphered with the key of its stamp.
net::PostRequest reportRequest(const ReportEndpoint& endpoint, const std::string& stamp, const std::string& body) {
    net::PostRequest request;
    request.url = endpoint.url;
    request.caBundle = endpoint.caBundle;
    request.headers = {"Content-Type:text/plain", "T:tarnwick/pc_client", kUserAgent, "I:" + stamp};
    request.body = body;
    request.timeoutMs = endpoint.timeoutMs;
    request.limit = endpoint.answerLimit;
    if (endpoint.proxy != nullptr) request.proxy = endpoint.proxy->proxyFor(endpoint.url);
    return request;
}

// The service took the record: a 2xx answer, also one cut at the limit.
bool accepted(const net::PostResult& result) {
    return (result.code == CURLE_OK || result.limitHit) && result.status >= 200 && result.status <= 299;
}

// One POST per record; the record is gone from the queue whatever happens here, and
// goes to the spool, as it was posted, unless the service took it.
void deliver(net::Poster& poster, const ReportEndpoint& endpoint, EventSpool& spool, const std::string& record) {
    const std::string stamp = reportStamp(timestampFun(), endpoint.stampPrefix, endpoint.stampWord);
    const std::string body = AESHelper::aes_encrypt(record, stamp.substr(3, 16));
    const net::PostResult result = poster.post(reportRequest(endpoint, stamp, body));
    // An answer cut at the limit came from the service: the record was delivered.
    if (result.code != CURLE_OK && !result.limitHit) {
        std::printf("request-err:%s\n", record.c_str());
    } else {
        // The answer as read, NUL bytes included, in one write: no other thread's line lands inside it.
        const std::string line = "reportThreadFun--request:" + result.body + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::fflush(stdout);
    if (!accepted(result) && !body.empty()) spool.add(stamp, body);
}

}  // namespace

std::string reportStamp(long long timeMs, const std::string& prefix, const std::string& word) {
    return prefix + std::to_string(timeMs) + word;
}

EventQueue::~EventQueue() { drainAndStop(); }

bool EventQueue::start(ReportEndpoint endpoint) {
    if (m_reportThread.joinable()) return true;
    m_endpoint = std::move(endpoint);
    m_spool = EventSpool(m_endpoint.spoolPath);
    {
        std::lock_guard<std::mutex> guard(m_reportMutex);
        m_reportRunning = true;
    }
    try {
        m_reportThread = std::thread(&EventQueue::run, this);
        return true;
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> guard(m_reportMutex);
        m_reportRunning = false;
        return false;
    }
}

void EventQueue::push(std::string record) {
    if (record.empty()) return;
    {
        std::lock_guard<std::mutex> guard(m_reportMutex);
        m_reportList.push_back(std::move(record));
    }
    m_changed.notify_all();
}

std::string EventQueue::take() {
    std::string record;
    {
        std::lock_guard<std::mutex> guard(m_reportMutex);
        if (m_reportList.empty()) return record;
        record = std::move(m_reportList.front());
        m_reportList.pop_front();
    }
    m_changed.notify_all();
    return record;
}

size_t EventQueue::size() const {
    std::lock_guard<std::mutex> guard(m_reportMutex);
    return m_reportList.size();
}

void EventQueue::drainAndStop() {
    if (!m_reportThread.joinable()) return;
    {
        std::unique_lock<std::mutex> lock(m_reportMutex);
        m_changed.wait(lock, [this] { return m_reportList.empty(); });
        m_reportRunning = false;
    }
    m_changed.notify_all();
    m_reportThread.join();
}

void EventQueue::run() {
    // Read here rather than by start: the lock of another copy's spool may be waited for,
    // and the owner's thread has the window to bring up.
    const std::vector<SpooledRecord> spooled = m_spool.load(timestampFun());
    net::Poster poster;
    // Earlier runs' records first, each with its own stamp and body, and nothing printed.
    // The first failure ends them for this run: a stalled service costs one time-out.
    for (const SpooledRecord& record : spooled) {
        if (!accepted(poster.post(reportRequest(m_endpoint, record.stamp, record.body)))) break;
        m_spool.delivered(record);
    }
    for (;;) {
        std::string record;
        {
            std::unique_lock<std::mutex> lock(m_reportMutex);
            m_changed.wait(lock, [this] { return !m_reportList.empty() || !m_reportRunning; });
            if (m_reportList.empty()) break;  // stopped, and nothing left
            record = std::move(m_reportList.front());
            m_reportList.pop_front();
        }
        m_changed.notify_all();
        deliver(poster, m_endpoint, m_spool, record);
    }
    m_spool.finish(timestampFun());
}
