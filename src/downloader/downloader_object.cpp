// The downloader's life: construction, init, the start of the work, the worker and release.
#include "downloader/downloader_object.h"

#include "downloader/backoff.h"
#include "downloader/journal.h"
#include "install/handoff.h"
#include "launcher_config.h"
#include "platform/console.h"
#include "platform/system.h"
#include "platform/text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

downloaderObject::downloaderObject(DownloaderSettings settings)
    : m_settings(settings), m_proxy(m_settings.desktopProxy) {
    if (!m_settings.sendReports) return;
    // Without a thread the events stay queued and release does not wait for them. The
    // sender's notes in the journal's texts, through the installed console sink.
    m_events.start({"https://" + m_settings.reportHost + "/rpt/json", m_settings.caBundle, config::kReportStampPrefix,
                    config::kReportStampWord, m_settings.reportAnswerLimit, m_settings.reportTimeoutMs, &m_proxy,
                    m_settings.spoolPath, m_settings.reportCloseBudgetMs},
                   [](const SenderNote& note) {
                       const SenderLine line = senderLine(note);
                       if (line.stream == platform::ConsoleStream::out)
                           platform::consoleOut(line.text);
                       else
                           platform::consoleErr(line.text);
                   });
}

downloaderObject::~downloaderObject() { release(); }

void downloaderObject::init() {
    initFilePath();
    initPlatForm();
    m_identity.m_mac = get_mac_address();
    m_identity.m_startTime = timestampFun();
    reportFn(11201, Json::Value());
}

void downloaderObject::setdownloadProgress(std::function<void(int, bool)> callback) {
    m_callbacks.m_progressCallBack = std::move(callback);
}

void downloaderObject::setdownloadFinishCallBack(std::function<void(bool, std::wstring)> callback) {
    m_callbacks.m_finishCallBack = std::move(callback);
}

void downloaderObject::setQuitCallBack(std::function<void()> callback) {
    m_callbacks.m_quitCallBack = std::move(callback);
}

void downloaderObject::setInstanceLockRelease(std::function<void()> releaseLock) {
    m_releaseInstanceLock = std::move(releaseLock);
}

void downloaderObject::startWork() {
    std::string errmsg;
    const bool written = modifyChannel(errmsg);
    Json::Value handoff(Json::objectValue);
    handoff["old_channel"] = m_identity.m_oldChannel;
    handoff["new_channel"] = "velunari";
    handoff["errmsg"] = errmsg;
    reportFn(written ? 11221 : 11222, handoff);

    const std::wstring client = hasOldClient();
    if (!client.empty()) {
        startOldClient(client);
        reportFn(11224, Json::Value());
        if (m_callbacks.m_quitCallBack) m_callbacks.m_quitCallBack();
        return;
    }
    if (!startWorker(&downloaderObject::runWork) && m_running.load() && m_callbacks.m_finishCallBack) {
        m_callbacks.m_finishCallBack(false, string_to_wstring(m_package.m_downloadUrl));
    }
}

bool downloaderObject::startWorker(void (downloaderObject::*job)()) {
    std::lock_guard<std::mutex> guard(m_workerMutex);
    // release clears the flag before it takes the handle: once it is clear, no worker.
    if (!m_running.load() || m_worker.joinable()) return false;
    try {
        m_worker = std::thread(job, this);
        return true;
    } catch (const std::system_error& error) {
        platform::consoleErr(std::string("startWork: ") + error.what() + "\n");
        return false;
    }
}

void downloaderObject::runWork() {
    QueryStep step = requestUrl();
    // A repeat (its wait, then its event) comes before the next query starts, so it precedes that query's events.
    while (step == QueryStep::repeat) step = requestUrl();
    if (step == QueryStep::download) runTransfers();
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

void downloaderObject::release() {
    // The query, the probe and the transfer see the cleared flag at their next
    // progress report (at least once a second) and abort, reporting nothing more;
    // a wait before a retry ends at once. Then the instance lock goes, so a new
    // start works while the events drain. The report sender's close budget counts
    // from here, the worker's end included.
    const auto closeBegan = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(m_waitMutex);
        m_running.store(false);
    }
    m_wake.notify_all();
    std::thread worker;
    {
        std::lock_guard<std::mutex> guard(m_workerMutex);
        worker = std::move(m_worker);
    }
    if (worker.joinable()) worker.join();

    if (m_releaseInstanceLock) {
        const std::function<void()> releaseLock = std::move(m_releaseInstanceLock);
        m_releaseInstanceLock = nullptr;
        releaseLock();
    }
    m_events.drainAndStop(closeBegan);
    // Nothing asks for a proxy any more.
    m_proxy.release();
}

void downloaderObject::reportFn(int code, Json::Value extra) {
    if (m_beforeReport) m_beforeReport(code);
    m_events.push(buildEventRecord(code, std::move(extra), m_identity));
}

void downloaderObject::reportOpenUrl(std::string /*url: not read; the known package URL is sent*/) {
    Json::Value extra(Json::objectValue);
    extra["url"] = m_package.m_downloadUrl;
    reportFn(11227, extra);
}

bool downloaderObject::tryAgain() {
    // Taken and reported under the mutex of the worker's wait: the worker, before or in its
    // wait, then finds the ask and starts the attempt, and 11228 precedes all its events.
    std::lock_guard<std::mutex> guard(m_waitMutex);
    if (!m_running.load() || !m_tryAgainOffered.load()) return false;
    m_tryAgainOffered.store(false);
    m_tryAgainAsked = true;
    Json::Value extra(Json::objectValue);
    extra["times"] = std::to_string(++m_userTries);
    extra["url"] = m_package.m_downloadUrl;
    reportFn(11228, extra);
    m_wake.notify_all();
    return true;
}

std::string downloaderObject::wstring_to_string(const std::wstring& wide) { return platform::wstring_to_string(wide); }

std::wstring downloaderObject::string_to_wstring(const std::string& narrow) {
    return platform::string_to_wstring(narrow);
}

void downloaderObject::initFilePath() {
    const install::DownloadFolder location = install::downloadFolder(std::getenv("HOME"));
    if (!location.found) return;
    m_identity.m_filePath = location.folder;
    m_identity.m_fileNameNew = L"velunari.dmg";
}

bool downloaderObject::modifyChannel(std::string& errmsg) {
    const install::HandoffOutcome outcome =
        install::writeChannel(std::getenv("HOME"), "velunari", m_settings.handoffReadLimit);
    if (outcome.readOld) m_identity.m_oldChannel = outcome.oldChannel;
    errmsg = outcome.errmsg;
    return outcome.written;
}

void downloaderObject::initPlatForm() {
    m_identity.m_clientType = "MAC";
    m_identity.m_platform = platform::isArmMachine() ? "mac_arm" : "mac_intel";
}

std::string downloaderObject::get_mac_address() {
    const platform::HardwareAddress address = platform::firstHardwareAddress();
    if (!address.listed) return std::string();
    std::string text;
    if (address.found) {
        char buffer[18];
        std::snprintf(buffer, sizeof buffer, "%02x:%02x:%02x:%02x:%02x:%02x", address.bytes[0], address.bytes[1],
                      address.bytes[2], address.bytes[3], address.bytes[4], address.bytes[5]);
        text = buffer;
    }
    platform::consoleOut("macdizhi:" + text + "\n");
    return text;
}
