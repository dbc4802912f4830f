// The event queue: serialised records waiting to be posted, oldest first, and the
// sender thread that posts each, enciphered, to the report service. Owned by the downloader.
//
// Threads: push, take and size from any thread. The sender thread is started by
// start and joined by drainAndStop (or the destructor), both on the owner's thread;
// it touches only the list (under m_reportMutex), the endpoint and the spool (made by
// start before it starts, the sender's alone afterwards, read by the sender first), and
// the proxy lookup the endpoint names (which guards itself).
//
// The sender posts the records of earlier runs that the spool holds first, in order,
// until one fails, then this run's; a post without a 2xx answer goes to the spool.
// All of them share one libcurl handle, and so one connection while the service keeps it.
#pragma once

#include "report/spool.h"

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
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
    std::string spoolPath;  // the event spool's file (see spool.h); "" none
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
    // drainAndStop does not wait for them.
    bool start(ReportEndpoint endpoint);
    // Any thread: appends a record ("" is ignored).
    void push(std::string record);
    // Any thread: removes and returns the oldest record, or "" when there is none.
    std::string take();
    size_t size() const;
    // Owner's thread: whether a sender was started and not yet joined.
    bool senderRunning() const { return m_reportThread.joinable(); }
    // Owner's thread: waits until the sender has taken every record, then ends it
    // once it has posted the last one and brought the spool up to date. Later calls
    // return at once.
    void drainAndStop();

private:
    friend class DownloaderProbe;  // tests hold the lock to stop a worker at its next event
    void run();

    mutable std::mutex m_reportMutex;
    std::condition_variable m_changed;    // a record came or went, or the sender is to stop
    std::list<std::string> m_reportList;  // guarded by m_reportMutex
    bool m_reportRunning = false;         // guarded by m_reportMutex: set by start, cleared by drainAndStop
    std::thread m_reportThread;           // owner's thread only: started by start, joined by drainAndStop
    ReportEndpoint m_endpoint;            // written by start before the sender exists; read-only afterwards
    EventSpool m_spool;                   // made by start before the sender exists; the sender's afterwards
};
