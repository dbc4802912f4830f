// The worker: the short loop that runs the steps (query, attempt, verify and place, hand
// over) and decides from their outcomes what comes next, and the two waits it makes: before a
// retry or a repeat, and for a try again after a failed transfer.
#include "downloader/backoff.h"
#include "downloader/downloader_object.h"

#include <chrono>
#include <string>
#include <system_error>
#include <utility>

// ---- The loop.

void downloaderObject::runWork() {
    QueryStep step = requestUrl();
    // A repeat (its wait, then its event) comes before the next query starts, so it precedes that query's events.
    while (step == QueryStep::repeat) step = requestUrl();
    if (step == QueryStep::download) runTransfers();
}

void downloaderObject::runTransfers() {
    do {
        while (startDownLoad()) {}
    } while (awaitTryAgain());
}

bool downloaderObject::startDownLoad() {
    if (!m_running.load()) return false;
    {
        std::lock_guard<std::mutex> guard(m_figuresMutex);
        m_figures.running = true;
    }
    const TransferResult result =
        perform_download(m_package.m_downloadUrl, m_identity.m_filePath + L"/" + m_identity.m_fileNameOld);
    {
        std::lock_guard<std::mutex> guard(m_figuresMutex);
        m_figures.running = false;
    }
    m_streamedDigest = result.digest;
    m_retryAfterSeconds = result.retryAfterSeconds;
    const bool again = downloadFinishCallBack(result.ok, result.errmsg, result.retryable);
    m_journal.attemptEnded();
    return again;
}

bool downloaderObject::downloadFinishCallBack(bool ok, const std::string& errmsg, bool retryable) {
    if (!m_running.load()) return false;
    if (ok) {
        m_journal.transferComplete();
        if (dealDownloadFile()) {
            if (m_callbacks.m_quitCallBack) m_callbacks.m_quitCallBack();
        } else if (m_running.load()) {
            offerTryAgain();
            if (m_callbacks.m_finishCallBack) {
                m_callbacks.m_finishCallBack(false, wide(m_package.m_downloadUrl));
            }
        }
        return false;
    }
    // The wait comes before the retry's event: released during it, nothing more is reported.
    if (retryable && m_downloadRetryTimes < m_settings.transferRetries && !waitBeforeRetry(m_downloadRetryTimes + 1)) {
        return false;
    }
    if (retryable && retryDownload(m_progressStep)) return true;
    m_journal.transferFailed(m_progressStep, errmsg);
    offerTryAgain();
    if (m_callbacks.m_finishCallBack) m_callbacks.m_finishCallBack(false, wide(m_package.m_downloadUrl));
    return false;
}

bool downloaderObject::retryDownload(int step) {
    if (m_downloadRetryTimes >= m_settings.transferRetries) return false;
    ++m_downloadRetryTimes;
    m_journal.transferRetries(m_downloadRetryTimes, step);
    return true;
}

// ---- The worker's start and its waits.

bool downloaderObject::startWorker(void (downloaderObject::*job)()) {
    std::lock_guard<std::mutex> guard(m_workerMutex);
    // release clears the flag before it takes the handle: once it is clear, no worker.
    if (!m_running.load() || m_worker.joinable()) return false;
    try {
        m_worker = std::thread(job, this);
        return true;
    } catch (const std::system_error& error) {
        m_journal.workerNotStarted(error.what());
        return false;
    }
}

bool downloaderObject::waitBeforeRetry(int attempt) {
    const double unit = std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
    const std::chrono::milliseconds wait(retryWaitMs(attempt, m_settings.retryWaitMs, m_retryAfterSeconds, unit));
    if (m_beforeWait) m_beforeWait(wait.count());
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m_waitMutex);
    const bool released = m_wake.wait_for(lock, wait, [this] { return !m_running.load(); });
    lock.unlock();
    // Time spent waiting is no stall: the watchdog, kept across attempts, skips it.
    m_watchdog.skip(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return !released;
}

void downloaderObject::offerTryAgain() {
    std::lock_guard<std::mutex> guard(m_waitMutex);
    m_tryAgainOffered.store(true);
}

bool downloaderObject::awaitTryAgain() {
    std::unique_lock<std::mutex> lock(m_waitMutex);
    // A try again asked before this wait (while the finish callback or the console held
    // the worker) is taken here; neither offered nor asked: placed, or released.
    if (!m_tryAgainAsked && !m_tryAgainOffered.load()) return false;
    m_awaitingTryAgain = true;
    m_wake.wait(lock, [this] { return m_tryAgainAsked || !m_running.load(); });
    m_awaitingTryAgain = false;
    if (!m_running.load()) return false;
    m_tryAgainAsked = false;
    lock.unlock();
    // A new round: its own retries and watchdog, and no wait before it; the step stays.
    m_downloadRetryTimes = 0;
    m_watchdog = StallWatchdog();
    m_retryAfterSeconds = 0;
    return true;
}

bool downloaderObject::tryAgain() {
    // Taken and reported under the mutex of the worker's wait: the worker, before or in its
    // wait, then finds the ask and starts the attempt, and 11228 precedes all its events.
    std::lock_guard<std::mutex> guard(m_waitMutex);
    if (!m_running.load() || !m_tryAgainOffered.load()) return false;
    m_tryAgainOffered.store(false);
    m_tryAgainAsked = true;
    m_journal.tryAgainClicked(++m_userTries, m_package.m_downloadUrl);
    m_wake.notify_all();
    return true;
}
