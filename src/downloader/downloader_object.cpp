// The downloader's life: construction, init, the start of the work and release.
#include "downloader/downloader_object.h"

#include "app/single_instance.h"
#include "launcher_config.h"
#include "report/records.h"
#include "report/sender.h"

#include <curl/curl.h>

#include <chrono>
#include <system_error>

downloaderObject& downloaderObject::instance() {
    static downloaderObject object;
    return object;
}

downloaderObject::downloaderObject() {
    // The sender reaches the object through instance(), which waits until this
    // constructor has returned.
    try {
        m_reportThread = std::thread(reportThreadFun, std::string("https://") + config::kReportHost + "/rpt/json");
    } catch (const std::system_error&) {
        // No thread to be had: events stay queued and release does not wait for them.
        m_reportRunning = false;
    }
}

downloaderObject::~downloaderObject() {
    release();
    curl_global_cleanup();
}

void downloaderObject::init() {
    curl_global_init(CURL_GLOBAL_ALL);
    initFilePath();
    initPlatForm();
    m_mac = get_mac_address();
    m_startTime = timestampFun();
    reportFn(11201, Json::Value());
}

void downloaderObject::setdownloadProgress(std::function<void(int, bool)> callback) {
    m_progressCallBack = std::move(callback);
}

void downloaderObject::setdownloadFinishCallBack(std::function<void(bool, std::wstring)> callback) {
    m_finishCallBack = std::move(callback);
}

void downloaderObject::startWork() {
    std::string errmsg;
    const bool written = modifyChannel(errmsg);
    Json::Value handoff(Json::objectValue);
    handoff["old_channel"] = m_oldChannel;
    handoff["new_channel"] = "velunari";
    handoff["errmsg"] = errmsg;
    reportFn(written ? 11221 : 11222, handoff);

    const std::wstring client = hasOldClient();
    if (!client.empty()) {
        startOldClient(client);
        reportFn(11224, Json::Value());
        if (m_quitCallBack) m_quitCallBack();
        return;
    }
    requestUrl();
}

void downloaderObject::release() {
    if (m_running.exchange(false)) {
        std::thread transfer;
        {
            std::lock_guard<std::mutex> guard(m_threadMutex);
            transfer = std::move(m_downloadThread);
        }
        if (transfer.joinable()) transfer.join();
    }

    SINGLE_INSTANCE::releaseInstanceLock();

    // A query in flight is not cut short. It is joined before the queue drains, so
    // the events it still reports are delivered rather than left in a stopped queue.
    std::thread request;
    {
        std::lock_guard<std::mutex> guard(m_threadMutex);
        request = std::move(m_requestThread);
    }
    if (request.joinable()) request.join();

    if (m_reportRunning.load()) {
        for (;;) {
            size_t queued;
            {
                std::lock_guard<std::recursive_mutex> guard(m_reportMutex);
                queued = m_reportList.size();
            }
            if (queued == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        m_reportRunning.store(false);
        if (m_reportThread.joinable()) m_reportThread.join();
    }

}
