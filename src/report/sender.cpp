// The event sender thread and the queue's consumer side.
#include "report/sender.h"

#include "downloader/downloader_object.h"
#include "launcher_config.h"
#include "report/cipher.h"
#include "report/records.h"
#include "report/request.h"
#include "report/tls.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// Takes event records off the downloader's queue and posts them one at a time from a single loop.
// reportThreadFun pulls a record through getReportTask, which shares the queue under its mutex,
// and passes it to deliver. There one stamp from reportStamp goes out as a header and also yields
// the key that enciphers the body. The downloader's running flag ends the loop.
const char* const kUserAgent =
    "User-Agent:Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "tarnwick-client/1.1.1 Chrome/126.0.6478.234 Electron/31.7.6 Safari/537.36 Zorva/1.0 "
    "(hw_enc/enabled; hw_dec/enabled; d_model/8086-9a49; vendor/Intel; device/Intel(R) Iris(R) Xe "
    "Graphics (0x00009A49) Direct3D11 vs_5_0 ps_5_0, D3D11-30.0.101.1960)";

// One POST per record; the record is gone from the queue whatever happens here.
void deliver(const std::string& url, const std::string& record) {
    std::string answer;
    CurlHandle handle(curl_easy_init());
    if (!handle) return;
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    applyTlsSettings(curl);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1);

    const std::string stamp = reportStamp(timestampFun());
    curl_slist* raw = nullptr;
    raw = curl_slist_append(raw, "Content-Type:text/plain");
    raw = curl_slist_append(raw, "T:tarnwick/pc_client");
    raw = curl_slist_append(raw, kUserAgent);
    raw = curl_slist_append(raw, ("I:" + stamp).c_str());
    CurlHeaders headers(raw);
    // libcurl does not copy the list, so headers has to outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    // Characters 3 to 18 of the stamp; one shorter than 19 characters would give a shorter key,
    // and one under 3 makes substr throw.
    const std::string key = stamp.substr(3, 16);
    const std::string body = AESHelper::aes_encrypt(record, key);
    // The pointer is kept, not copied, so body must live until the transfer ends; with no size
    // set, libcurl measures it up to the first NUL.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

    if (curl_easy_perform(curl) != CURLE_OK) {
        std::printf("request-err:%s\n", record.c_str());
    } else {
        // The whole answer, NUL bytes included.
        std::fputs("reportThreadFun--request:", stdout);
        std::fwrite(answer.data(), 1, answer.size(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

}  // namespace

std::string reportStamp(long long timeMs) {
    return std::string(config::kReportStampPrefix) + std::to_string(timeMs) + config::kReportStampWord;
}

void reportThreadFun(const std::string& url) {
    downloaderObject& downloader = downloaderObject::instance();
    bool sent = false;
    for (;;) {
        // After a first delivery attempt, sent stays true, so a stop no longer ends the loop here
        // and the queue is emptied first.
        if (!downloader.m_reportRunning.load() && !sent) return;
        const std::string record = downloader.getReportTask();
        if (!record.empty()) {
            deliver(url, record);
            sent = true;
            continue;
        }
        // Reached with nothing to send: a stop ends the thread, otherwise it polls again after 100
        // ms.
        if (!downloader.m_reportRunning.load()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Removes the record before it is posted, and frees the mutex on return, so a slow post does not
// block the queue. An empty string stands for an empty queue.
std::string downloaderObject::getReportTask() {
    std::lock_guard<std::recursive_mutex> guard(m_reportMutex);
    if (m_reportList.empty()) return std::string();
    std::string record = std::move(m_reportList.front());
    m_reportList.pop_front();
    return record;
}
