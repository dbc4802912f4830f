// The downloader: what to fetch, where to put it, its callbacks into the screen, and the
// worker that runs the whole workflow. Used by the application.
//
// The worker is a short loop (worker.cpp) over four steps that each return an outcome: the
// version query (queryVersion, version_query.h), one transfer attempt (perform_download and
// runAttempt, transfer.h: its TransferResult names a Cause), verification and placing
// (install::verifyAndPlace) and the hand-over (install::openPackage). From each outcome it
// decides what comes next (repeat, retry, wait, fallback, try again); the journal it was given
// turns every outcome into console lines and events.
//
// Threads:
// - The owner's thread (the application's main thread): construction, init, the
//   setters, startWork, release, destruction. reportOpenUrl and tryAgain from the
//   screen's clicks and keys.
// - The worker: started by startWork, joined by release. It runs the version query
//   loop, then the transfer loop, and alone touches the package, the counters, the
//   watchdog and the progress step while it runs; it calls the three callbacks.
// - The journal's report sender: started by the constructor, joined by release.
// - The wait before a retry or a repeat (waitBeforeRetry) runs on the worker (or on a
//   test's thread in single steps) and sleeps on m_wake under m_waitMutex; release
//   clears m_running while it holds m_waitMutex and then wakes m_wake, so a wait ends
//   at once and no wake-up is lost. m_random and m_retryAfterSeconds: worker only.
// - After a failed transfer the worker waits on m_wake too, for tryAgain or release
//   (awaitTryAgain). The offer and the ask change only under m_waitMutex, where tryAgain
//   also reports 11228, so a try again asked before the worker reaches its wait is found
//   there and starts the attempt.
// - The desktop proxy lookup (m_proxy) is asked by the worker and the sender and guards
//   itself; release ends its command once both have stopped.
// reportFn may be called from any of them.
//
// Names: the members and operations keep the spelling they have always had in this
// program and its event reports (setdownloadProgress, startDownLoad, dealDownloadFile,
// downloadProgerssCode, m_fileNameOld, ...): peers and the people who read the reports
// know them by these names, and the workflow is easiest to follow when they stay put.
#pragma once

#include "downloader/journal.h"
#include "downloader/settings.h"
#include "downloader/transfer.h"
#include "downloader/version_query.h"
#include "net/curl.h"
#include "net/desktop_proxy.h"
#include "report/event_queue.h"
#include "report/records.h"

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

// A transfer's figures for the screen's speed line.
struct TransferFigures {
    bool running = false;   // a transfer attempt is under way
    uint64_t received = 0;  // bytes this run has received, every attempt counted
    uint64_t have = 0;      // bytes the file holds, earlier runs' included
    uint64_t total = 0;     // the package's size; 0 unknown
};

class downloaderObject {
public:
    // The application's main makes one with the program's settings and its journal once the
    // display is open; tests make their own. journal: where every line and event goes; it
    // outlives the object (null: the object keeps one of its own, writing to stdio). The
    // journal's report sender (when settings send reports) starts here, reading the spool first.
    explicit downloaderObject(DownloaderSettings settings = DownloaderSettings(), Journal* journal = nullptr);
    // Releases (see release) when that has not been done.
    ~downloaderObject();
    downloaderObject(const downloaderObject&) = delete;
    downloaderObject& operator=(const downloaderObject&) = delete;

    // Owner's thread, once: download location, platform, MAC address,
    // start time, event 11201.
    void init();
    // Owner's thread, before startWork.
    void setdownloadProgress(std::function<void(int, bool)> callback);
    void setdownloadFinishCallBack(std::function<void(bool, std::wstring)> callback);
    void setQuitCallBack(std::function<void()> callback);
    // Called by release once the work has stopped (the application's instance lock).
    void setInstanceLockRelease(std::function<void()> releaseLock);
    // Owner's thread: hand-off file, installed-client check, then the worker starts
    // the version query. May run the quit callback before it returns.
    void startWork();
    // Owner's thread only (it joins the worker). Stops the work, waits for the worker,
    // releases the instance lock and delivers the queued events. Later calls do nothing.
    void release();

    // Owner's thread (the screen's open-URL click): event 11227 with the package URL.
    void reportOpenUrl(std::string url);
    // Any thread: whether the worker, its transfer failed, waits for a try again. Set
    // before the finish callback of that failure runs; false when no package was settled.
    bool tryAgainOffered() const { return m_tryAgainOffered.load(); }
    // Owner's thread (the screen's Try again): while a try again is offered, event 11228
    // ("times": the user's tries in this run, "url": the package) and the worker starts
    // a transfer at once: no query, no wait, no 11215, retries and stall watchdog anew,
    // resuming the partial file. False (nothing done) when none is offered.
    bool tryAgain();
    // Any thread: the transfer's figures as the worker last saw them.
    TransferFigures transferFigures() const;
    // Any thread: queues an event record with this object's identity.
    void reportFn(int code, Json::Value extra);

    // UTF-32 <-> UTF-8; any thread; empty result on failure.
    static std::string wstring_to_string(const std::wstring& wide);
    static std::wstring string_to_wstring(const std::string& narrow);

protected:
    // The workflow's single steps and its state, for a subclass that runs the steps one at
    // a time, sets a state up or reads it back, on its own thread while no worker runs
    // (the tests' and the benchmarks' probe). The program itself uses only the public
    // operations above.

    // What the version query settled on. Written by the worker's query loop before
    // the transfer loop starts; read afterwards.
    struct Package {
        std::string m_downloadUrl;
        std::string m_md5;
        std::string m_versionName;
        int32_t m_versionCode = 0;
    };
    // Installed on the owner's thread before startWork; called by the worker (and
    // the quit callback by startWork itself).
    struct Callbacks {
        std::function<void(int, bool)> m_progressCallBack;
        std::function<void(bool, std::wstring)> m_finishCallBack;
        std::function<void()> m_quitCallBack;
    };
    // What one query decided.
    enum class QueryStep { stop, repeat, download, giveUp };

    // Worker body: the query loop, then the transfer loop.
    void runWork();
    // Starts the worker on job; false (and nothing started) once release has begun
    // or when no thread can be made.
    bool startWorker(void (downloaderObject::*job)());
    // Before retry number attempt (1 for the first): waits as backoff.h says, with the
    // last failed answer's Retry-After. False when release came before or during it.
    bool waitBeforeRetry(int attempt);

    // Version query (worker): one query, and what its answer means.
    QueryStep requestUrl();
    // transportError names a failure that the report should tell (a refusing proxy).
    QueryStep httpCallBack(const std::string& type, int code, const std::string& response,
                           const std::string& transportError = "");
    // What comes after a query: the package, a repeat after its wait, or the built-in package.
    QueryStep settleQuery(const QueryOutcome& outcome);

    // Worker: the figures of the attempt under way (dlnow: its answer's count so far).
    void noteFigures(int64_t dlnow, int64_t offset, int64_t known);
    // Package transfer (worker): the loop, one attempt (perform_download is the step), and its end.
    void runTransfers();
    // After a failed transfer: waits for tryAgain (true, counters reset) or release (false).
    bool awaitTryAgain();
    // Before the failure's finish callback: a try again may be asked from now on.
    void offerTryAgain();
    bool startDownLoad();
    TransferResult perform_download(const std::string& url, const std::wstring& path);
    static int progress_func(void* userdata, double dltotal, double dlnow, double ultotal, double ulnow);
    static int onTransferProgress(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                  curl_off_t ulnow);
    bool retryDownload(int step);
    void downloadProgress(int percent);
    bool downloadFinishCallBack(bool ok, const std::string& errmsg, bool retryable = true);

    // Verification, rename and installer hand-over (worker).
    bool dealDownloadFile();
    std::string getMd5(std::wstring path);

    // Platform, installed client, installer.
    void initPlatForm();
    std::wstring hasOldClient();
    void startOldClient(const std::wstring& path);
    void openInstaller(std::wstring path);

    // The conversions of the object's own texts: a failure is told to the journal.
    std::wstring wide(const std::string& narrow);
    std::string narrow(const std::wstring& wide);

    // Download location and channel hand-off file (owner's thread).
    void initFilePath();
    bool modifyChannel(std::string& errmsg);
    std::string get_mac_address();

    const DownloaderSettings m_settings;
    std::unique_ptr<Journal> m_ownJournal;  // when none was given
    Journal& m_journal;                     // every line and event of the object
    // The journal's: written by init and startWork on the owner's thread before the worker
    // starts; m_fileNameOld by the worker before the transfer. Read by reportFn on any thread.
    EventIdentity& m_identity;
    Package m_package;                            // worker, see Package
    Callbacks m_callbacks;                        // owner's thread, before startWork
    std::function<void()> m_releaseInstanceLock;  // owner's thread, before release
    // Called by waitBeforeRetry with the wait it chose, on the waiting thread, just before
    // it waits: a test's seam to time the waits. Set before the worker starts; empty in the program.
    std::function<void(int64_t waitMs)> m_beforeWait;
    net::CurlGlobal m_curl;     // libcurl's global state, before any handle of the object or its sender
    net::DesktopProxy m_proxy;  // every handle's proxy; before the sender, which asks it
    net::TraceFn m_trace;       // the version query's verbose trace, to the journal

    std::atomic<bool> m_running{true};         // cleared once by release; read by the worker at every step
    int32_t m_requestRetryTimes = 0;           // worker only
    int32_t m_downloadRetryTimes = 0;          // worker only
    int32_t m_progressStep = 0;                // worker only
    StallWatchdog m_watchdog;                  // worker only, kept across attempts
    install::StreamedDigest m_streamedDigest;  // worker only: the last attempt's digest
    int32_t m_digestReads = 0;                 // worker only: verifications that read the file

    // The wait before a retry or a repeat (see the top).
    int64_t m_retryAfterSeconds = 0;                // worker only: the last failed answer's Retry-After; 0 none
    std::mt19937 m_random{std::random_device{}()};  // worker only: each wait's stretch, seeded per object
    std::mutex m_waitMutex;                         // release clears m_running under it
    std::condition_variable m_wake;                 // release and tryAgain wake a waiting worker with it

    // Try again after a failed transfer (see the top).
    // Written under m_waitMutex (set by the worker before the failure's callback, cleared by
    // tryAgain); atomic so that tryAgainOffered reads it without the mutex.
    std::atomic<bool> m_tryAgainOffered{false};
    bool m_tryAgainAsked = false;     // guarded by m_waitMutex: set by tryAgain, taken by the worker
    bool m_awaitingTryAgain = false;  // guarded by m_waitMutex: the worker waits in awaitTryAgain
    int32_t m_userTries = 0;          // owner's thread only: the tries asked for in this run

    // The transfer's figures (noteFigures writes, transferFigures reads).
    mutable std::mutex m_figuresMutex;
    TransferFigures m_figures;     // guarded by m_figuresMutex
    int64_t m_receivedBefore = 0;  // worker only: bytes of the answers before the one under way
    int64_t m_answerReceived = 0;  // worker only: the answer under way's count so far

    std::mutex m_workerMutex;  // guards m_worker: startWork starts it, release joins it
    std::thread m_worker;
};
