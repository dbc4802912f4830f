// Test-only access to a downloader's insides: its identity, package, counters and queue,
// and its steps one at a time. Used by unit and workflow tests, the fuzz targets and the benchmarks.
#pragma once

#include "downloader/downloader_object.h"
#include "support/event_log.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class DownloaderProbe {
public:
    explicit DownloaderProbe(downloaderObject& downloader) : d(downloader) {}

    // Settings for a test's own object: no sender, so every event stays queued, and
    // retries follow without a wait.
    static DownloaderSettings quietSettings();

    // The object's parts, to set up a state or read it back (test thread, while no worker runs).
    EventIdentity& identity() { return d.m_identity; }
    downloaderObject::Package& package() { return d.m_package; }
    downloaderObject::Callbacks& callbacks() { return d.m_callbacks; }
    int32_t& requestRetryTimes() { return d.m_requestRetryTimes; }
    int32_t& downloadRetryTimes() { return d.m_downloadRetryTimes; }
    int32_t& progressStep() { return d.m_progressStep; }
    bool running() const { return d.m_running.load(); }
    // The last attempt's streamed digest, and how many verifications read the file.
    const install::StreamedDigest& streamedDigest() const { return d.m_streamedDigest; }
    int32_t digestReads() const { return d.m_digestReads; }

    // What the version query settles on: the package and the partial file's name.
    void preparePackage(const std::string& url, const std::string& md5);

    // The queue: every record still queued, removed from it.
    std::vector<std::string> takeRecords();
    testsupport::EventLog takeEvents() { return testsupport::EventLog::fromRecords(takeRecords()); }
    size_t queued() const { return d.m_events.size(); }
    // Runs hook on the reporting thread before each event is queued (set before any
    // worker starts): a hook that waits holds that thread at its next event.
    void beforeReport(std::function<void(int)> hook) { d.m_beforeReport = std::move(hook); }
    // Runs hook with each wait before a retry or a repeat (ms), on the waiting thread just
    // before it waits (set before any worker starts).
    void beforeWait(std::function<void(int64_t)> hook) { d.m_beforeWait = std::move(hook); }

    // Single steps on the test's thread.
    void initFilePath() { d.initFilePath(); }
    void initPlatForm() { d.initPlatForm(); }
    bool modifyChannel(std::string& errmsg) { return d.modifyChannel(errmsg); }
    std::string macAddress() { return d.get_mac_address(); }
    std::wstring hasOldClient() { return d.hasOldClient(); }
    void startOldClient(const std::wstring& path) { d.startOldClient(path); }
    void openInstaller(const std::wstring& path) { d.openInstaller(path); }
    bool dealDownloadFile() { return d.dealDownloadFile(); }
    std::string getMd5(const std::wstring& path) { return d.getMd5(path); }
    void downloadProgress(int percent) { d.downloadProgress(percent); }
    // True when another attempt follows.
    bool downloadFinishCallBack(bool ok, const std::string& errmsg, bool retryable = true) {
        return d.downloadFinishCallBack(ok, errmsg, retryable);
    }
    bool retryDownload(int step) { return d.retryDownload(step); }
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

private:
    downloaderObject& d;
};
