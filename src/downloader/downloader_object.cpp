// The downloader's life: construction, init, the start of the work, the worker and release.
#include "downloader/downloader_object.h"

#include "downloader/journal.h"
#include "install/handoff.h"
#include "launcher_config.h"
#include "platform/system.h"
#include "platform/text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// The lookup tells the journal when it gives up.
net::DesktopProxySettings proxySettings(net::DesktopProxySettings settings, Journal& journal) {
    settings.onGivenUp = [&journal](const std::string& why) { journal.proxyGivenUp(why); };
    return settings;
}

}  // namespace

downloaderObject::downloaderObject(DownloaderSettings settings, Journal* journal)
    : m_settings(settings),
      m_ownJournal(journal == nullptr ? std::make_unique<Journal>() : nullptr),
      m_journal(journal == nullptr ? *m_ownJournal : *journal),
      m_identity(m_journal.identity()),
      m_proxy(proxySettings(m_settings.desktopProxy, m_journal)),
      m_trace([this](const std::string& shown) { m_journal.trace(shown); }) {
    if (!m_settings.sendReports) return;
    // Without a thread the events stay queued and release does not wait for them.
    m_journal.startSender({"https://" + m_settings.reportHost + "/rpt/json", m_settings.caBundle,
                           config::kReportStampPrefix, config::kReportStampWord, m_settings.reportAnswerLimit,
                           m_settings.reportTimeoutMs, &m_proxy, m_settings.spoolPath, m_settings.reportCloseBudgetMs});
}

downloaderObject::~downloaderObject() { release(); }

void downloaderObject::init() {
    initFilePath();
    initPlatForm();
    m_identity.m_mac = get_mac_address();
    m_identity.m_startTime = timestampFun();
    m_journal.started();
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
    install::HandoffOutcome handoff;
    handoff.written = modifyChannel(handoff.errmsg);
    m_journal.handoffWritten(handoff, m_identity.m_oldChannel);

    const std::wstring client = hasOldClient();
    if (!client.empty()) {
        startOldClient(client);
        m_journal.clientStarted();
        if (m_callbacks.m_quitCallBack) m_callbacks.m_quitCallBack();
        return;
    }
    if (!startWorker(&downloaderObject::runWork) && m_running.load() && m_callbacks.m_finishCallBack) {
        m_callbacks.m_finishCallBack(false, wide(m_package.m_downloadUrl));
    }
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
    m_journal.closeSender(closeBegan);
    // Nothing asks for a proxy any more.
    m_proxy.release();
}

void downloaderObject::reportFn(int code, Json::Value extra) { m_journal.report(code, std::move(extra)); }

void downloaderObject::reportOpenUrl(std::string /*url: not read; the known package URL is sent*/) {
    m_journal.openUrlClicked(m_package.m_downloadUrl);
}

std::string downloaderObject::wstring_to_string(const std::wstring& wide) { return platform::wstring_to_string(wide); }

std::wstring downloaderObject::string_to_wstring(const std::string& narrow) {
    return platform::string_to_wstring(narrow);
}

std::wstring downloaderObject::wide(const std::string& narrow) {
    bool failed = false;
    std::wstring text = platform::string_to_wstring(narrow, &failed);
    if (failed) m_journal.conversionFailed(false);
    return text;
}

std::string downloaderObject::narrow(const std::wstring& wide) {
    bool failed = false;
    std::string text = platform::wstring_to_string(wide, &failed);
    if (failed) m_journal.conversionFailed(true);
    return text;
}

void downloaderObject::initFilePath() {
    const install::DownloadFolder location = install::downloadFolder(std::getenv("HOME"));
    m_journal.downloadFolder(location);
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
    std::string text;  // stays empty when no address was found, or none could be listed
    if (address.found) {
        char buffer[18];
        std::snprintf(buffer, sizeof buffer, "%02x:%02x:%02x:%02x:%02x:%02x", address.bytes[0], address.bytes[1],
                      address.bytes[2], address.bytes[3], address.bytes[4], address.bytes[5]);
        text = buffer;
    }
    m_journal.hardwareAddress(address, text);
    return text;
}
