// A downloader whose insides a test can reach.
#include "support/downloader_probe.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

// Sets up, steps and reads back a downloader from outside. A test either calls single steps on its
// own thread, or starts the worker with startTransfer or startQuery and then brings it to rest
// with joinWorker. The worker handle and the waiting flag are read under separate mutexes.
DownloaderSettings DownloaderProbe::quietSettings() {
    DownloaderSettings settings;
    settings.sendReports = false;
    // No wait before a retry: the tests of the waits set their own.
    settings.retryWaitMs = 0;
    return settings;
}

void DownloaderProbe::preparePackage(const std::string& url, const std::string& md5) {
    m_package.m_downloadUrl = url;
    m_package.m_md5 = md5;
    m_identity.m_fileNameOld = downloaderObject::string_to_wstring(md5 + ".downloadtmp");
}

std::vector<std::string> DownloaderProbe::takeRecords() {
    std::vector<std::string> records;
    // An empty record marks the end of the queue, so a call with nothing queued returns an empty
    // list.
    for (std::string record = m_journal.takeRecord(); !record.empty(); record = m_journal.takeRecord()) {
        records.push_back(std::move(record));
    }
    return records;
}

std::string DownloaderProbe::httpCallBack(const std::string& type, int code, const std::string& response) {
    switch (downloaderObject::httpCallBack(type, code, response)) {
        case downloaderObject::QueryStep::stop:
            return "stop";
        case downloaderObject::QueryStep::repeat:
            return "repeat";
        case downloaderObject::QueryStep::download:
            return "download";
        case downloaderObject::QueryStep::giveUp:
            return "giveUp";
    }
    // Reached only by a value outside the four cases; it equals none of their names.
    return "?";
}

int DownloaderProbe::progress(DownloadProgressRecord& record, double dltotal, double dlnow) {
    record.owner = this;
    return downloaderObject::progress_func(&record, dltotal, dlnow, 0, 0);
}

bool DownloaderProbe::startTransfer() { return startWorker(&DownloaderProbe::runTransfers); }

bool DownloaderProbe::startQuery() { return startWorker(&DownloaderProbe::runWork); }

bool DownloaderProbe::workerStarted() {
    std::lock_guard<std::mutex> guard(m_workerMutex);
    return m_worker.joinable();
}

bool DownloaderProbe::awaitingTryAgain() {
    std::lock_guard<std::mutex> guard(m_waitMutex);
    return m_awaitingTryAgain;
}

void DownloaderProbe::joinWorker() {
    // A failed transfer's worker stays, waiting for a try again: it has come to rest there.
    // Polled (also by the bench, without gtest); 90 s is a liveness bound.
    if (tryAgainOffered()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!awaitingTryAgain() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!awaitingTryAgain()) std::fputs("joinWorker: the worker neither ended nor waits\n", stderr);
        // The thread is not joined on this path, even after the 90 seconds: m_worker keeps it, so
        // workerStarted() stays true.
        return;
    }
    std::thread worker;
    {
        std::lock_guard<std::mutex> guard(m_workerMutex);
        // Taken out under the lock but joined after its release, so the join never blocks others
        // that need m_workerMutex. The move leaves m_worker empty: workerStarted() then gives
        // false, and a second joinWorker() finds nothing to join.
        worker = std::move(m_worker);
    }
    if (worker.joinable()) worker.join();
}
