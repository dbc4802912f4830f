// A downloader whose insides a test can reach: its identity, package, counters and queue,
// and its steps one at a time, through the protected part the downloader documents for
// this. Tests, the fuzz targets and the benchmarks make one instead of a downloaderObject.
#pragma once

#include "downloader/downloader_object.h"
#include "support/event_log.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class DownloaderProbe : public downloaderObject {
public:
    explicit DownloaderProbe(DownloaderSettings settings = quietSettings()) : downloaderObject(std::move(settings)) {}

    // Settings for a test's own object: no sender, so every event stays queued, and
    // retries follow without a wait.
    static DownloaderSettings quietSettings();

    // The object's parts, to set up a state or read it back (test thread, while no worker runs).
    EventIdentity& identity() { return m_identity; }
    Package& package() { return m_package; }
    Callbacks& callbacks() { return m_callbacks; }
    int32_t& requestRetryTimes() { return m_requestRetryTimes; }
    int32_t& downloadRetryTimes() { return m_downloadRetryTimes; }
    int32_t& progressStep() { return m_progressStep; }
    bool running() const { return m_running.load(); }
    // The last attempt's streamed digest, and how many verifications read the file.
    const install::StreamedDigest& streamedDigest() const { return m_streamedDigest; }
    int32_t digestReads() const { return m_digestReads; }

    // What the version query settles on: the package and the partial file's name.
    void preparePackage(const std::string& url, const std::string& md5);

    // The queue: every record still queued, removed from it.
    std::vector<std::string> takeRecords();
    testsupport::EventLog takeEvents() { return testsupport::EventLog::fromRecords(takeRecords()); }
    size_t queued() const { return m_journal.queued(); }
    // Runs hook on the reporting thread before each event is queued (set before any
    // worker starts): a hook that waits holds that thread at its next event.
    void beforeReport(std::function<void(int)> hook) { m_journal.beforeReport(std::move(hook)); }
    // Runs hook with each wait before a retry or a repeat (ms), on the waiting thread just
    // before it waits (set before any worker starts).
    void beforeWait(std::function<void(int64_t)> hook) { m_beforeWait = std::move(hook); }

    // Single steps on the test's thread.
    using downloaderObject::dealDownloadFile;
    using downloaderObject::downloadProgress;
    using downloaderObject::getMd5;
    using downloaderObject::hasOldClient;
    using downloaderObject::initFilePath;
    using downloaderObject::initPlatForm;
    using downloaderObject::modifyChannel;
    using downloaderObject::openInstaller;
    using downloaderObject::perform_download;
    using downloaderObject::retryDownload;
    using downloaderObject::startOldClient;
    std::string macAddress() { return get_mac_address(); }
    // True when another attempt follows.
    using downloaderObject::downloadFinishCallBack;
    // What one answer decides: "stop", "repeat", "download" or "giveUp".
    std::string httpCallBack(const std::string& type, int code, const std::string& response);
    // The transfer's progress function on a record of this object's.
    int progress(DownloadProgressRecord& record, double dltotal, double dlnow);

    // The worker, started the way the workflow starts it.
    bool startTransfer();  // the transfer loop alone, as after an accepted answer
    bool startQuery();     // the query loop and then the transfers, as startWork does
    bool workerStarted();  // a worker was started and not yet joined
    // After the quit or the finish callback: waits for the worker to end on its own, or,
    // its transfer failed, to wait for a try again (release then ends it).
    void joinWorker();
    bool awaitingTryAgain();  // the worker waits for a try again
};
