// The transfer attempt as a step: size probe, resumed download into the partial file,
// progress steps, the stall watchdog and the transfer's figures.
#include "downloader/transfer.h"

#include "downloader/downloader_object.h"
#include "launcher_config.h"
#include "net/curl.h"
#include "platform/text.h"
#include "platform/wide_files.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

const int32_t downloadProgerssCode[9] = {11205, 11206, 11207, 11208, 11209, 11210, 11211, 11212, 11213};

namespace {

// The calendar time in whole steps of tickMs (whole seconds in the program).
int64_t nowMs(int64_t tickMs) {
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return tickMs > 0 ? ms / tickMs * tickMs : ms;
}

// What the open partial file holds; 0 when its size cannot be read.
int64_t sizeOf(FILE* file) {
    struct stat info;
    return fstat(fileno(file), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

int onProbeProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(userdata)->load() ? 0 : 1;
}

// Headers-only request for the package's size: -1 unknown, 0 when no handle could be made.
// running is the work flag: once it is clear the probe aborts. proxy as AttemptInput's.
int64_t probeSize(const std::string& url, const std::string& caBundle, const std::optional<std::string>& proxy,
                  int64_t timeLimitMs, const std::atomic<bool>& running) {
    net::CurlHandle handle(curl_easy_init());
    if (!handle) return 0;
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimitMs));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProbeProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&running));
    net::applyHttpsPolicy(curl, caBundle, proxy);
    curl_easy_perform(curl);
    // An error page's length is not the package's.
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    if (code != 200 || curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    return static_cast<int64_t>(length);
}

}  // namespace

bool StallWatchdog::stalled(int64_t received, int64_t nowMs, int64_t limitMs) {
    if (m_since == 0) m_since = nowMs;
    if (received != m_lastReceived) {
        m_since = nowMs;
        m_lastReceived = received;
    }
    if (nowMs - m_since > limitMs) {
        m_since = 0;
        return true;
    }
    return false;
}

void StallWatchdog::skip(int64_t ms) {
    if (m_since != 0) m_since += ms;
}

FileHandle openPackageFile(const std::wstring& path, const char* mode, std::vector<char>& buffer) {
    FileHandle file = platform::openRegularFile(path, mode);
    if (!file) return file;
    buffer.resize(kPackageWriteBuffer);
    std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());
    return file;
}

TransferResult downloaderObject::perform_download(const std::string& url, const std::wstring& path) {
    TransferResult result;
    std::vector<char> writeBuffer;  // before the file, which writes from it until it is closed
    FileHandle file = openPackageFile(path, "ab", writeBuffer);
    if (!file) {
        result.errmsg = "open Failed:" + narrow(path);
        result.cause = Cause::notWritable;
        return result;
    }
    // A resume asks for the package's size first; a fresh download learns it from the
    // GET's own answer, which is checked for room before its first byte is written.
    DownloadProgressRecord record;
    record.owner = this;
    record.total = -1;
    const int64_t partial = sizeOf(file.get());
    const std::optional<std::string> proxy = m_proxy.proxyFor(url, &m_running);
    if (partial > 0) {
        record.total = probeSize(url, m_settings.caBundle, proxy, m_settings.stallLimitMs, m_running);
        if (!enoughSpaceFor(record.total - partial, path, result)) return result;
    }
    net::CurlHandle handle(curl_easy_init());
    if (!handle) {
        result.errmsg = curl_easy_strerror(CURLE_FAILED_INIT);
        result.cause = Cause::other;
        return result;
    }
    AttemptInput input;
    input.curl = handle.get();
    input.partial = file.get();
    input.partialSize = partial;
    input.path = path;
    input.url = url;
    input.expectedMd5 = m_package.m_md5;
    input.caBundle = m_settings.caBundle;
    input.proxy = proxy;
    input.record = &record;
    input.onProgress = onTransferProgress;
    input.running = &m_running;
    result = runAttempt(input);
    // The last answer may say when to ask again (libcurl reads Retry-After).
    curl_off_t retryAfter = 0;
    if (!result.ok && curl_easy_getinfo(handle.get(), CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK) {
        result.retryAfterSeconds = static_cast<int64_t>(retryAfter);
    }
    return result;
}

int downloaderObject::onTransferProgress(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                         curl_off_t ulnow) {
    return progress_func(userdata, static_cast<double>(dltotal), static_cast<double>(dlnow),
                         static_cast<double>(ultotal), static_cast<double>(ulnow));
}

int downloaderObject::progress_func(void* userdata, double, double dlnow, double, double) {
    const auto& record = *static_cast<const DownloadProgressRecord*>(userdata);
    downloaderObject& downloader = *record.owner;
    if (!downloader.m_running.load()) return 1;

    const int64_t offset = record.offset;
    const bool alreadyWhole = offset > 0 && record.total == offset;  // the probe says the file is whole

    if (downloader.m_watchdog.stalled(static_cast<int64_t>(dlnow), nowMs(downloader.m_settings.watchdogTickMs),
                                      downloader.m_settings.stallLimitMs)) {
        return 1;
    }

    downloader.noteFigures(static_cast<int64_t>(dlnow), offset, record.countable ? record.known : -1);
    if (alreadyWhole) {
        downloader.downloadProgress(100);
        return 0;
    }
    // Against the package's size as known, never a part's length; none known, no figure.
    if (!record.countable || record.known <= 0) return 0;
    const double done = static_cast<double>(offset) + dlnow;
    if (done > static_cast<double>(record.known)) return 0;  // past the package's size: it means nothing
    double fraction = done / static_cast<double>(record.known);
    if (!(fraction > 0)) fraction = 0;
    downloader.downloadProgress(static_cast<int>(fraction * 100.0));
    return 0;
}

void downloaderObject::noteFigures(int64_t dlnow, int64_t offset, int64_t known) {
    // Each answer counts from 0: a count that falls means a new answer began.
    if (dlnow < m_answerReceived) m_receivedBefore += m_answerReceived;
    m_answerReceived = dlnow;
    std::lock_guard<std::mutex> guard(m_figuresMutex);
    m_figures.received = static_cast<uint64_t>(m_receivedBefore + dlnow);
    m_figures.have = static_cast<uint64_t>(offset + dlnow);
    m_figures.total = known > 0 ? static_cast<uint64_t>(known) : 0;
}

TransferFigures downloaderObject::transferFigures() const {
    std::lock_guard<std::mutex> guard(m_figuresMutex);
    return m_figures;
}

void downloaderObject::downloadProgress(int percent) {
    int step = percent / 10;
    if (step < 0) step = 0;
    if (step > 10) step = 10;
    if (step > m_progressStep) {
        for (int i = m_progressStep; i < step; ++i) {
            m_journal.progressPassed(i);
        }
    }
    m_progressStep = step;
    if (m_callbacks.m_progressCallBack) m_callbacks.m_progressCallBack(percent, true);
}
