// The event queue and its sender: one enciphered POST per record.
#include "report/event_queue.h"

#include "net/desktop_proxy.h"
#include "net/post.h"
#include "report/cipher.h"
#include "report/records.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

namespace {

const char* const kUserAgent =
    "User-Agent:Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "tarnwick-client/1.1.1 Chrome/126.0.6478.234 Electron/31.7.6 Safari/537.36 Zorva/1.0 "
    "(hw_enc/enabled; hw_dec/enabled; d_model/8086-9a49; vendor/Intel; device/Intel(R) Iris(R) Xe "
    "Graphics (0x00009A49) Direct3D11 vs_5_0 ps_5_0, D3D11-30.0.101.1960)";

// A report as the wire form has it: the record enciphered with the key of its stamp. The
// proxy lookup gives up once running is cleared.
net::PostRequest reportRequest(const ReportEndpoint& endpoint, const std::string& stamp, const std::string& body,
                               const std::atomic<bool>* running) {
    net::PostRequest request;
    request.url = endpoint.url;
    request.caBundle = endpoint.caBundle;
    request.headers = {"Content-Type:text/plain", "T:tarnwick/pc_client", kUserAgent, "I:" + stamp};
    request.body = body;
    request.timeoutMs = endpoint.timeoutMs;
    request.limit = endpoint.answerLimit;
    request.running = running;
    if (endpoint.proxy != nullptr) request.proxy = endpoint.proxy->proxyFor(endpoint.url, running);
    return request;
}

enum class Outcome {
    delivered,  // a 2xx answer, also one cut at the limit
    spooled,    // no answer, or one that may change: posted again by a later run
    dropped,    // the service will never take the record
};

// The service answered: the transfer ended well, or was cut at the answer limit.
bool answered(const net::PostResult& result) { return result.code == CURLE_OK || result.limitHit; }

Outcome outcomeOf(const net::PostResult& result) {
    if (!answered(result)) return Outcome::spooled;
    const long status = result.status;
    if (status >= 200 && status <= 299) return Outcome::delivered;
    if (status >= 400 && status <= 499 && status != 408 && status != 425 && status != 429) return Outcome::dropped;
    return Outcome::spooled;
}

}  // namespace

std::string reportStamp(long long timeMs, const std::string& prefix, const std::string& word) {
    return prefix + std::to_string(timeMs) + word;
}

EventQueue::~EventQueue() { drainAndStop(); }

bool EventQueue::start(ReportEndpoint endpoint, SenderNotes notes) {
    if (m_reportThread.joinable()) return true;
    m_endpoint = std::move(endpoint);
    m_notes = std::move(notes);
    m_spool = EventSpool(m_endpoint.spoolPath, m_notes);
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

void EventQueue::drainAndStop(std::chrono::steady_clock::time_point closeBegan) {
    if (!m_reportThread.joinable()) return;
    const auto end = closeBegan + std::chrono::milliseconds(m_endpoint.closeBudgetMs);
    {
        std::unique_lock<std::mutex> lock(m_reportMutex);
        m_closeEnd = end;
        m_reportRunning = false;
        m_changed.notify_all();
        m_changed.wait_until(lock, end, [this] { return m_senderDone; });
    }
    // The budget is spent: a post or proxy lookup still running gives up, and the
    // sender spools what is left.
    m_inTime.store(false);
    m_reportThread.join();
}

std::optional<net::PostResult> EventQueue::post(net::Poster& poster, const std::string& stamp,
                                                const std::string& body) {
    using Clock = std::chrono::steady_clock;
    const auto closeEnd = [this]() -> std::optional<Clock::time_point> {
        std::lock_guard<std::mutex> guard(m_reportMutex);
        if (m_reportRunning) return std::nullopt;
        return m_closeEnd;
    };
    std::optional<Clock::time_point> end = closeEnd();
    if (end && (m_closeFailed || !m_inTime.load())) return std::nullopt;
    net::PostRequest request = reportRequest(m_endpoint, stamp, body, &m_inTime);
    // The lookup may have waited into the close, and its time counts.
    end = closeEnd();
    if (end) {
        const long left =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(*end - Clock::now()).count());
        if (left <= 0 || !m_inTime.load()) return std::nullopt;
        request.timeoutMs = std::min(request.timeoutMs, left);
    }
    net::PostResult result = poster.post(request);
    // A post that got no answer that counts, and ended once the close had begun, ends the posting.
    if (outcomeOf(result) == Outcome::spooled && closeEnd()) m_closeFailed = true;
    return result;
}

void EventQueue::send(net::Poster& poster, const std::string& record) {
    const std::string stamp = reportStamp(timestampFun(), m_endpoint.stampPrefix, m_endpoint.stampWord);
    const Enciphered enciphered = aes_ecb128_encrypt(record, stamp.substr(3, 16));
    if (enciphered.failure != CipherFailure::none) {
        SenderNote note;
        note.kind = SenderNote::Kind::cipherFailed;
        note.cipher = enciphered.failure;
        tell(note);
    }
    const std::string& body = enciphered.text;
    const std::optional<net::PostResult> result = post(poster, stamp, body);
    if (!result) {
        // The close allows no more posts: kept for the next run, nothing told.
        if (!body.empty()) m_spool.add(stamp, body);
        return;
    }
    SenderNote note;
    if (!answered(*result)) {
        note.kind = SenderNote::Kind::postFailed;
        note.record = record;
    } else {
        // The answer as read, NUL bytes included.
        note.kind = SenderNote::Kind::answered;
        note.answer = result->body;
    }
    tell(note);
    switch (outcomeOf(*result)) {
        case Outcome::delivered:
            break;
        case Outcome::spooled:
            if (!body.empty()) m_spool.add(stamp, body);
            break;
        case Outcome::dropped:
            tellRefused(result->status);
            break;
    }
}

void EventQueue::tell(const SenderNote& note) const {
    if (m_notes) m_notes(note);
}

void EventQueue::tellRefused(long status) const {
    SenderNote note;
    note.kind = SenderNote::Kind::refused;
    note.status = status;
    tell(note);
}

void EventQueue::run() {
    // Read here rather than by start: the lock of another copy's spool may be waited for,
    // and the owner's thread has the window to bring up.
    const std::vector<SpooledRecord> spooled = m_spool.load(timestampFun());
    net::Poster poster;
    // Earlier runs' records first, each with its own stamp and body, and nothing told of them
    // but a refusal. The first one that stays spooled ends them for this run: a stalled service
    // costs one time-out. One the service will never take is taken out.
    for (const SpooledRecord& record : spooled) {
        const std::optional<net::PostResult> result = post(poster, record.stamp, record.body);
        if (!result) break;
        const Outcome outcome = outcomeOf(*result);
        if (outcome == Outcome::spooled) break;
        if (outcome == Outcome::dropped) tellRefused(result->status);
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
        send(poster, record);
    }
    m_spool.finish(timestampFun());
    {
        std::lock_guard<std::mutex> guard(m_reportMutex);
        m_senderDone = true;
    }
    m_changed.notify_all();
}
