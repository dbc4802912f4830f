// Package transfer: size probe, resumed download into the partial file, progress
// steps and events, the stall watchdog, retries and the end of a transfer.
#include "downloader/transfer.h"

#include "downloader/downloader_object.h"
#include "install/wide_files.h"
#include "report/tls.h"

#include <curl/curl.h>
#include <strings.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>

int64_t downloadRemainTimes = 60000;
const int32_t downloadProgerssCode[9] = {11205, 11206, 11207, 11208, 11209, 11210, 11211, 11212, 11213};

namespace {

// What the final response's headers said about its body.
enum class Answer {
    none,             // no complete header block yet (or only 1xx)
    body,             // 200 (file restarted from zero) or 206 at our offset
    alreadyComplete,  // 416 to a resumed request: the file may already be whole
    refused,          // anything else: nothing of it reaches the file
    restartFailed,    // 200, but the partial file could not be emptied
};

// Transfer thread only: shared by the header and write callbacks of one transfer.
struct BodySink {
    FILE* file = nullptr;
    CURL* handle = nullptr;
    DownloadProgressRecord* record = nullptr;
    int64_t requestedOffset = 0;
    int64_t rangeStart = -1;  // first byte of the Content-Range of the current response
    bool decided = false;     // the current response's header block has ended
    Answer answer = Answer::none;
};

int64_t nowMs() {
    return static_cast<int64_t>(std::time(nullptr)) * 1000;
}

// Both handles fetch nothing but https, also after a redirect.
void restrictToHttps(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    applyTlsSettings(curl);
}

bool startsWithNoCase(const char* text, size_t size, const char* prefix) {
    const size_t length = std::strlen(prefix);
    return size >= length && strncasecmp(text, prefix, length) == 0;
}

// Decides what happens to a response's body once its header block is complete,
// before its first byte is written.
void decideAnswer(BodySink& sink) {
    long code = 0;
    curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return;  // informational; the real answer follows
    sink.decided = true;
    if (code == 206 && sink.rangeStart == sink.requestedOffset) {
        sink.answer = Answer::body;
    } else if (code == 200) {
        // A whole body: the partial file starts again from zero.
        sink.answer = Answer::body;
        sink.record->offset = 0;
        if (std::fflush(sink.file) != 0 || ftruncate(fileno(sink.file), 0) != 0) sink.answer = Answer::restartFailed;
    } else if (code == 416 && sink.requestedOffset > 0) {
        sink.answer = Answer::alreadyComplete;
    } else {
        sink.answer = Answer::refused;
    }
    // Only the package's own body counts as progress.
    sink.record->countable = sink.answer == Answer::body;
}

size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
    auto& sink = *static_cast<BodySink*>(userdata);
    const size_t length = size * count;
    if (startsWithNoCase(data, length, "HTTP/")) {
        sink.decided = false;
        sink.rangeStart = -1;
        sink.answer = Answer::none;
    } else if (startsWithNoCase(data, length, "Content-Range:")) {
        const std::string value(data + 14, length - 14);
        long long first = -1;
        if (std::sscanf(value.c_str(), " bytes %lld-", &first) == 1) sink.rangeStart = first;
    } else if (!sink.decided && (length == 2 || length == 1) && (data[0] == '\r' || data[0] == '\n')) {
        decideAnswer(sink);
    }
    return length;
}

// Streams the body straight into the file; any body that is not the package aborts.
size_t onBody(char* data, size_t size, size_t count, void* userdata) {
    auto& sink = *static_cast<BodySink*>(userdata);
    if (sink.answer != Answer::body) return 0;
    return std::fwrite(data, size, count, sink.file);
}

int onTransferProgress(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    return progress_func(userdata, static_cast<double>(dltotal), static_cast<double>(dlnow),
                         static_cast<double>(ultotal), static_cast<double>(ulnow));
}

int onProbeProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return downloaderObject::instance().m_running.load() ? 0 : 1;
}

// Headers-only request for the package's size: -1 unknown, 0 when no handle could be made.
int64_t probeSize(const std::string& url) {
    CurlHandle handle(curl_easy_init());
    if (!handle) return 0;
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(downloadRemainTimes));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProbeProgress);
    restrictToHttps(curl);
    curl_easy_perform(curl);
    // An error page's length is not the package's.
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    if (code != 200 || curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    return static_cast<int64_t>(length);
}

// One transfer into the open partial file. Sets errmsg when it returns false.
bool transferInto(CURL* curl, FILE* file, const std::string& url, DownloadProgressRecord& record,
                  std::string& errmsg) {
    // Append mode writes at the end whatever the position; the position only measures.
    int64_t offset = 0;
    if (fseeko(file, 0, SEEK_END) == 0) offset = ftello(file);
    if (offset < 0) offset = 0;
    fseeko(file, 0, SEEK_SET);
    record.offset = offset;

    BodySink sink;
    sink.file = file;
    sink.handle = curl;
    sink.record = &record;
    sink.requestedOffset = offset;

    // A Range header rather than libcurl's resume option, so that a server that
    // ignores ranges (200) restarts the file instead of failing the attempt.
    const std::string range = std::to_string(offset) + "-";
    if (offset > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &record);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferProgress);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // A proxy's own "200 Connection established" must not look like the answer.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    restrictToHttps(curl);

    const CURLcode result = curl_easy_perform(curl);
    const bool flushed = std::fflush(file) == 0;

    if (sink.answer == Answer::alreadyComplete) return true;  // verification decides
    if (sink.answer == Answer::refused) {
        errmsg = curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR);
        return false;
    }
    if (sink.answer == Answer::restartFailed) {
        errmsg = curl_easy_strerror(CURLE_WRITE_ERROR);
        return false;
    }
    if (result != CURLE_OK) {
        errmsg = curl_easy_strerror(result);
        return false;
    }
    if (!flushed) {
        errmsg = curl_easy_strerror(CURLE_WRITE_ERROR);
        return false;
    }
    return true;
}

}  // namespace

void downloaderObject::startDownLoad() {
    {
        std::lock_guard<std::mutex> guard(m_threadMutex);
        if (!m_running.load()) return;
        // On a retry the previous handle is the calling thread itself; it ends on its own.
        if (m_downloadThread.joinable()) m_downloadThread.detach();
        const std::wstring path = m_filePath + L"/" + m_fileNameOld;
        try {
            m_downloadThread = std::thread(perform_download, m_downloadUrl, path);
            return;
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "startDownLoad: %s\n", error.what());
        }
    }
    // No thread: this attempt has failed like any other.
    downloadFinishCallBack(false, "thread start failed");
}

void perform_download(const std::string& url, const std::wstring& path) {
    curl_global_init(CURL_GLOBAL_ALL);
    DownloadProgressRecord record;
    record.total = probeSize(url);

    bool ok = false;
    std::string errmsg;
    {
        CurlHandle handle(curl_easy_init());
        if (!handle) {
            errmsg = curl_easy_strerror(CURLE_FAILED_INIT);
        } else {
            FileHandle file(wfopen_compat(path.c_str(), L"ab"));
            if (!file) {
                errmsg = "open Failed:" + downloaderObject::wstring_to_string(path);
            } else {
                ok = transferInto(handle.get(), file.get(), url, record, errmsg);
            }
        }
    }
    downloaderObject::instance().downloadFinishCallBack(ok, errmsg);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    curl_global_cleanup();
}

int progress_func(void* userdata, double dltotal, double dlnow, double, double) {
    // Stall watchdog, kept across transfers; only one transfer runs at a time and
    // each is started by the thread of the one before it.
    static int64_t nReaminTimes = 0;          // ms when the received count last changed; 0 not started
    static int64_t nLastdownloaded_size = 0;  // received count at that moment

    downloaderObject& downloader = downloaderObject::instance();
    if (!downloader.m_running.load()) return 1;

    const auto& record = *static_cast<const DownloadProgressRecord*>(userdata);
    const int64_t offset = record.offset;
    const bool alreadyWhole = offset > 0 && record.total == offset;
    if (!(dltotal > 0)) dltotal = static_cast<double>(record.total);

    const int64_t now = nowMs();
    if (nReaminTimes == 0) nReaminTimes = now;
    const auto received = static_cast<int64_t>(dlnow);
    if (received != nLastdownloaded_size) {
        nReaminTimes = now;
        nLastdownloaded_size = received;
    }
    if (now - nReaminTimes > downloadRemainTimes) {
        nReaminTimes = 0;
        return 1;
    }

    if (alreadyWhole) {
        downloader.downloadProgress(100);
        return 0;
    }
    if (!record.countable || !(dltotal > 0)) return 0;
    const double fraction = (dlnow + static_cast<double>(offset)) / (dltotal + static_cast<double>(offset));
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
    if (m_progressCallBack) m_progressCallBack(percent, true);
}

void downloaderObject::downloadFinishCallBack(bool ok, const std::string& errmsg) {
    if (!m_running.load()) return;
    if (ok) {
        reportFn(11214, Json::Value());
        if (dealDownloadFile()) {
            if (m_quitCallBack) m_quitCallBack();
        } else if (m_finishCallBack) {
            m_finishCallBack(false, string_to_wstring(m_downloadUrl));
        }
        return;
    }
    if (retryDownload(m_progressStep)) return;
    Json::Value failure(Json::objectValue);
    failure["percent"] = std::to_string(m_progressStep);
    failure["errmsg"] = errmsg;
    reportFn(11225, failure);
    if (m_finishCallBack) m_finishCallBack(false, string_to_wstring(m_downloadUrl));
}

bool downloaderObject::retryDownload(int step) {
    if (m_downloadRetryTimes > 2) return false;
    ++m_downloadRetryTimes;
    Json::Value retry(Json::objectValue);
    retry["times"] = std::to_string(m_downloadRetryTimes);
    retry["percent"] = std::to_string(step);
    reportFn(11215, retry);
    startDownLoad();
    return true;
}
