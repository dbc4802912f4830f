// The event queue: serialised records waiting to be posted, oldest first, and the
// sender thread that posts each, enciphered, to the report service. Owned by the downloader.
//
// Threads: push, take and size from any thread. The sender thread is started by
// start and joined by drainAndStop (or the destructor), both on the owner's thread;
// it touches only the list and the close's deadline (under m_reportMutex), m_inTime
// (atomic), the endpoint, the notes callback and the spool (made by start before it starts,
// the sender's alone afterwards, read by the sender first), and the proxy lookup the
// endpoint names (which guards itself). The sender prints nothing: what it has to tell
// goes up as a SenderNote through the callback start was given, on the sender thread.
//
// The sender posts the records of earlier runs that the spool holds first, in order,
// until one gets an answer that spools it, then this run's. A 2xx answer delivers a
// record; 3xx, 408, 425, 429, 5xx and a failed transfer spool it; any other 4xx drops
// it for good (one note; a spooled one is taken out of the spool).
// All of them share one libcurl handle, and so one connection while the service keeps it.
//
// The close is bounded: from the start of the owner's release the sender has closeBudgetMs in
// all, proxy lookups included. Each post then gets what is left as its time-out, and
// after the first one that does not get an answer, or once the budget is spent, nothing
// more is posted: every record left goes to the spool unposted. A post or lookup still
// running when the budget ends is cut (m_inTime).
#pragma once

#include "net/post.h"
#include "report/sender_note.h"
#include "report/spool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace net {
class DesktopProxy;
}

// Where and how records are posted.
struct ReportEndpoint {
    std::string url;            // "https://<report host>/rpt/json"
    std::string caBundle;       // see net::applyHttpsPolicy
    std::string stampPrefix;    // the report stamp's letter
    std::string stampWord;      // the report stamp's eight-letter word
    size_t answerLimit = 1024;  // bytes of the service's answer read; a longer one still counts as delivered
    long timeoutMs = 5000;      // one post, connection included
    // Asked for each post's proxy; null: libcurl decides. Outlives the sender.
    net::DesktopProxy* proxy = nullptr;
    std::string spoolPath;      // the event spool's file (see spool.h); "" none
    long closeBudgetMs = 3000;  // from the start of the release: all the time left for posts and lookups
};

// The report stamp for a time: prefix, milliseconds in decimal, word.
std::string reportStamp(long long timeMs, const std::string& prefix, const std::string& word);

class EventQueue {
public:
    EventQueue() = default;
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Owner's thread, at most once: starts the sender, which reads the spool first. False
    // when no thread could be made; records then stay queued, the spool stays as it is, and
    // drainAndStop does not wait for them. notes: the sender's and the spool's notes, called
    // on the sender thread; empty: nothing is told.
    bool start(ReportEndpoint endpoint, SenderNotes notes);
    // Any thread: appends a record ("" is ignored).
    void push(std::string record);
    // Any thread: removes and returns the oldest record, or "" when there is none.
    std::string take();
    size_t size() const;
    // Owner's thread: whether a sender was started and not yet joined.
    bool senderRunning() const { return m_reportThread.joinable(); }
    // Owner's thread: starts the close. The sender posts what is left within the
    // endpoint's closeBudgetMs counted from closeBegan (when the owner's release began),
    // spools the rest and brings the spool up to date; then it is joined. Later calls
    // return at once.
    void drainAndStop(std::chrono::steady_clock::time_point closeBegan = std::chrono::steady_clock::now());

private:
    void run();
    // The sender: one record of this run, posted or, during the close, perhaps spooled unposted.
    void send(net::Poster& poster, const std::string& record);
    // The sender: hands a note up, when there is anyone to tell.
    void tell(const SenderNote& note) const;
    void tellRefused(long status) const;
    // The sender: posts a report, unless the close allows no more posts (nullopt).
    std::optional<net::PostResult> post(net::Poster& poster, const std::string& stamp, const std::string& body);

    mutable std::mutex m_reportMutex;
    std::condition_variable m_changed;    // a record came or went, or the sender is to stop
    std::list<std::string> m_reportList;  // guarded by m_reportMutex
    bool m_reportRunning = false;         // guarded by m_reportMutex: set by start, cleared by drainAndStop
    std::chrono::steady_clock::time_point m_closeEnd;  // guarded by m_reportMutex: set by drainAndStop
    bool m_senderDone = false;                         // guarded by m_reportMutex: set by the sender as it ends
    std::atomic<bool> m_inTime{true};                  // cleared by drainAndStop when the close's budget is spent
    bool m_closeFailed = false;                        // the sender's: a post of the close got no answer that counts
    std::thread m_reportThread;                        // owner's thread only: started by start, joined by drainAndStop
    ReportEndpoint m_endpoint;  // written by start before the sender exists; read-only afterwards
    SenderNotes m_notes;        // written by start before the sender exists; the sender's afterwards
    EventSpool m_spool;         // made by start before the sender exists; the sender's afterwards
};
