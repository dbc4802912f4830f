// Package transfer: size probe, resumed download into the partial file, progress
// steps and events, the stall watchdog, retries and the end of a transfer.
#include "downloader/transfer.h"

#include "downloader/downloader_object.h"
#include "downloader/response_rules.h"
#include "install/stream_digest.h"
#include "launcher_config.h"
#include "net/curl.h"
#include "platform/disk.h"
#include "platform/text.h"
#include "platform/wide_files.h"

#include <curl/curl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

const int32_t downloadProgerssCode[9] = {11205, 11206, 11207, 11208, 11209, 11210, 11211, 11212, 11213};

namespace {

// Worker only: shared by the header and write callbacks of one request.
struct BodySink {
    FILE* file = nullptr;
    DownloadProgressRecord* record = nullptr;
    install::StreamHasher* hasher = nullptr;  // takes every byte written
    int64_t requestedOffset = 0;
    int64_t probedSize = -1;
    std::vector<std::string> lines;  // the current response's header block so far
    bool decided = false;            // the current response's header block has ended
    ResponseDecision decision;
    bool restartFailed = false;  // a 200 whose restart could not empty the partial file
    int64_t received = 0;        // bytes of this response written to the file

    bool takesBody() const {
        return decided && !restartFailed &&
               (decision.action == BodyAction::append || decision.action == BodyAction::restart);
    }
};

int64_t nowMs() { return static_cast<int64_t>(std::time(nullptr)) * 1000; }

bool startsWithNoCase(const char* text, size_t size, const char* prefix) {
    const size_t length = std::strlen(prefix);
    return size >= length && strncasecmp(text, prefix, length) == 0;
}

// Decides what happens to a response's body once its header block is complete,
// before its first byte is written.
void decideAnswer(BodySink& sink) {
    sink.decision = decideResponse(sink.lines, sink.requestedOffset, sink.probedSize, sink.requestedOffset);
    if (sink.decision.action == BodyAction::informational) return;  // the real answer follows
    sink.decided = true;
    DownloadProgressRecord& record = *sink.record;
    if (sink.decision.action == BodyAction::restart && sink.requestedOffset > 0) {
        // The whole package: the partial file starts again from zero. An empty file is
        // left alone: on ext4 a truncation to zero makes the close write every byte
        // out to the disk before it returns.
        record.offset = 0;
        if (std::fflush(sink.file) != 0 || ftruncate(fileno(sink.file), 0) != 0) sink.restartFailed = true;
        sink.hasher->restart();
    }
    // Only the package's own body counts as progress, against the size the answer gave.
    record.countable = sink.takesBody();
    record.answerTotal = sink.decision.totalFromAnswer ? sink.decision.total : -1;
}

size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
    auto& sink = *static_cast<BodySink*>(userdata);
    const size_t length = size * count;
    if (startsWithNoCase(data, length, "HTTP/")) {
        sink.lines.clear();
        sink.decided = false;
    }
    if (sink.decided) return length;  // trailers
    if ((length == 2 || length == 1) && (data[0] == '\r' || data[0] == '\n')) {
        decideAnswer(sink);
    } else if (sink.lines.size() < 200) {
        sink.lines.emplace_back(data, length);
    }
    return length;
}

// Streams the body straight into the file; any body that is not the package aborts.
size_t onBody(char* data, size_t size, size_t count, void* userdata) {
    auto& sink = *static_cast<BodySink*>(userdata);
    if (!sink.takesBody()) return 0;
    const size_t written = std::fwrite(data, size, count, sink.file);
    sink.hasher->feed(data, written * size);
    sink.received += static_cast<int64_t>(written * size);
    return written;
}

// Before an attempt whose size is known: the rest plus 1 % must fit into the folder.
// Otherwise the result says so and no retry follows.
bool enoughSpaceFor(int64_t size, const std::wstring& path, TransferResult& result) {
    if (size <= 0) return true;
    const std::string narrowPath = platform::wstring_to_string(path);
    struct stat info;
    const int64_t partial = stat(narrowPath.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
    const int64_t rest = size > partial ? size - partial : 0;
    const int64_t needed = rest + rest / 100;
    const size_t slash = narrowPath.rfind('/');
    const int64_t free = platform::freeBytes(slash == std::string::npos ? "." : narrowPath.substr(0, slash + 1));
    if (free < 0 || free >= needed) return true;
    result.errmsg =
        "not enough disk space: " + std::to_string(needed) + " bytes needed, " + std::to_string(free) + " free";
    result.retryable = false;
    return false;
}

int onProbeProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(userdata)->load() ? 0 : 1;
}

// Headers-only request for the package's size: -1 unknown, 0 when no handle could be made.
// running is the work flag: once it is clear the probe aborts.
int64_t probeSize(const std::string& url, int64_t timeLimitMs, const std::atomic<bool>& running) {
    net::CurlHandle handle(curl_easy_init());
    if (!handle) return 0;
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimitMs));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProbeProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&running));
    net::applyHttpsPolicy(curl, config::kCaBundle);
    curl_easy_perform(curl);
    // An error page's length is not the package's.
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    if (code != 200 || curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    return static_cast<int64_t>(length);
}

// One attempt into the open partial file at path, its digest taken on the way. A 206
// that brought part of the rest is followed at once by a request for what is still
// missing. Sets errmsg when it returns false; the digest when the package went whole
// into the file.
bool transferInto(CURL* curl, FILE* file, const std::wstring& path, const std::string& url,
                  DownloadProgressRecord& record, curl_xferinfo_callback onProgress, std::string& errmsg,
                  install::StreamedDigest& digest) {
    // Append mode writes at the end whatever the position; the position only measures.
    int64_t offset = 0;
    if (fseeko(file, 0, SEEK_END) == 0) offset = ftello(file);
    if (offset < 0) offset = 0;
    fseeko(file, 0, SEEK_SET);

    // Resumed: the hasher reads the earlier bytes while the network brings the rest.
    install::StreamHasher hasher;
    hasher.start(path, offset);

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &record);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    // A proxy's own "200 Connection established" must not look like the answer.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    net::applyHttpsPolicy(curl, config::kCaBundle);

    for (;;) {
        record.offset = offset;
        BodySink sink;
        sink.hasher = &hasher;
        sink.file = file;
        sink.record = &record;
        sink.requestedOffset = offset;
        sink.probedSize = record.total;
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        // A Range header rather than libcurl's resume option, so that a server that
        // ignores ranges (200) can restart the file instead of failing the attempt.
        const std::string range = std::to_string(offset) + "-";
        curl_easy_setopt(curl, CURLOPT_RANGE, offset > 0 ? range.c_str() : nullptr);

        const CURLcode result = curl_easy_perform(curl);
        const bool flushed = std::fflush(file) == 0;

        if (sink.decided && sink.decision.action == BodyAction::alreadyComplete) return true;  // verification decides
        if (sink.restartFailed) {
            errmsg = curl_easy_strerror(CURLE_WRITE_ERROR);
            return false;
        }
        // A refused answer, or a part of the package that brought nothing.
        if (!sink.takesBody()
                ? sink.decided
                : (sink.decision.action == BodyAction::append && sink.received == 0 && result == CURLE_OK)) {
            errmsg = curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR);
            return false;
        }
        if (result != CURLE_OK) {
            errmsg = net::failureText(curl, result);
            return false;
        }
        if (!flushed) {
            errmsg = curl_easy_strerror(CURLE_WRITE_ERROR);
            return false;
        }
        const ResponseDecision& decision = sink.decision;
        if (decision.action == BodyAction::append && decision.total > 0 && decision.last + 1 < decision.total) {
            offset += sink.received;  // the rest, in the same attempt
            continue;
        }
        digest = hasher.finish();
        return true;
    }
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

void downloaderObject::runTransfers() {
    while (startDownLoad()) {}
}

bool downloaderObject::startDownLoad() {
    if (!m_running.load()) return false;
    const TransferResult result =
        perform_download(m_package.m_downloadUrl, m_identity.m_filePath + L"/" + m_identity.m_fileNameOld);
    m_streamedDigest = result.digest;
    const bool again = downloadFinishCallBack(result.ok, result.errmsg, result.retryable);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return again;
}

TransferResult downloaderObject::perform_download(const std::string& url, const std::wstring& path) {
    DownloadProgressRecord record;
    record.owner = this;
    record.total = probeSize(url, m_settings.stallLimitMs, m_running);

    TransferResult result;
    if (!enoughSpaceFor(record.total, path, result)) return result;
    net::CurlHandle handle(curl_easy_init());
    if (!handle) {
        result.errmsg = curl_easy_strerror(CURLE_FAILED_INIT);
        return result;
    }
    FileHandle file(platform::openRegularFile(path, "ab"));
    if (!file) {
        result.errmsg = "open Failed:" + wstring_to_string(path);
        return result;
    }
    result.ok =
        transferInto(handle.get(), file.get(), path, url, record, onTransferProgress, result.errmsg, result.digest);
    return result;
}

int downloaderObject::onTransferProgress(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                         curl_off_t ulnow) {
    return progress_func(userdata, static_cast<double>(dltotal), static_cast<double>(dlnow),
                         static_cast<double>(ultotal), static_cast<double>(ulnow));
}

int downloaderObject::progress_func(void* userdata, double dltotal, double dlnow, double, double) {
    const auto& record = *static_cast<const DownloadProgressRecord*>(userdata);
    downloaderObject& downloader = *record.owner;
    if (!downloader.m_running.load()) return 1;

    const int64_t offset = record.offset;
    const bool alreadyWhole = offset > 0 && record.total == offset;

    if (downloader.m_watchdog.stalled(static_cast<int64_t>(dlnow), nowMs(), downloader.m_settings.stallLimitMs)) {
        return 1;
    }

    if (alreadyWhole) {
        downloader.downloadProgress(100);
        return 0;
    }
    if (!record.countable) return 0;
    const double done = static_cast<double>(offset) + dlnow;
    double whole = 0;
    if (record.answerTotal > 0) {
        whole = static_cast<double>(record.answerTotal);  // Content-Range total, or a 200's length
    } else if (dltotal > 0) {
        whole = dltotal + static_cast<double>(offset);
    } else if (record.total > 0 && done <= static_cast<double>(record.total)) {
        whole = static_cast<double>(record.total);  // the probe's size, only while it still holds
    }
    if (!(whole > 0)) return 0;
    double fraction = done / whole;
    if (!(fraction > 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    downloader.downloadProgress(static_cast<int>(fraction * 100.0));
    return 0;
}

void downloaderObject::downloadProgress(int percent) {
    int step = percent / 10;
    if (step < 0) step = 0;
    if (step > 10) step = 10;
    if (step > m_progressStep) {
        for (int i = m_progressStep; i < step; ++i) {
            if (i >= 0 && i <= 8) reportFn(downloadProgerssCode[i], Json::Value());
            std::printf("downLoad Precent:%d\n", i * 10 + 10);
        }
        std::fflush(stdout);
    }
    m_progressStep = step;
    if (m_callbacks.m_progressCallBack) m_callbacks.m_progressCallBack(percent, true);
}

bool downloaderObject::downloadFinishCallBack(bool ok, const std::string& errmsg, bool retryable) {
    if (!m_running.load()) return false;
    if (ok) {
        reportFn(11214, Json::Value());
        if (dealDownloadFile()) {
            if (m_callbacks.m_quitCallBack) m_callbacks.m_quitCallBack();
        } else if (m_callbacks.m_finishCallBack) {
            m_callbacks.m_finishCallBack(false, string_to_wstring(m_package.m_downloadUrl));
        }
        return false;
    }
    if (retryable && retryDownload(m_progressStep)) return true;
    Json::Value failure(Json::objectValue);
    failure["percent"] = std::to_string(m_progressStep);
    failure["errmsg"] = errmsg;
    reportFn(11225, failure);
    if (m_callbacks.m_finishCallBack) m_callbacks.m_finishCallBack(false, string_to_wstring(m_package.m_downloadUrl));
    return false;
}

bool downloaderObject::retryDownload(int step) {
    if (m_downloadRetryTimes >= m_settings.transferRetries) return false;
    ++m_downloadRetryTimes;
    Json::Value retry(Json::objectValue);
    retry["times"] = std::to_string(m_downloadRetryTimes);
    retry["percent"] = std::to_string(step);
    reportFn(11215, retry);
    return true;
}
