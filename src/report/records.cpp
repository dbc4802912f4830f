// Event records: identity fields, serialisation, the queue's producer side.
#include "report/records.h"

#include "downloader/downloader_object.h"
#include "platform/system.h"

#include <json/json.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <string>

int64_t timestampFun() {
    return static_cast<int64_t>(std::time(nullptr)) * 1000;
}

void downloaderObject::reportFn(int code, Json::Value extra) {
    try {
        // Only an object can take the identity fields; anything else starts empty.
        if (!extra.isObject()) extra = Json::Value(Json::objectValue);
        extra["code"] = std::to_string(code);
        extra["uuid"] = m_mac + std::to_string(m_startTime);
        extra["mac"] = m_mac;
        extra["time"] = std::to_string(timestampFun());
        extra["from"] = "Tarnwick";
        extra["clientType"] = m_clientType;
        extra["platform"] = m_platform;
        extra["packageName"] = "tarnwick-client";
        extra["myversion"] = "1.8.6";
        extra["oldChannel"] = m_oldChannel;
        extra["dstChannel"] = "velunari";
        extra["filePathSave"] = wstring_to_string(m_filePath);
        extra["fileNameOld"] = wstring_to_string(m_fileNameOld);
        extra["fileNameNew"] = wstring_to_string(m_fileNameNew);

        Json::FastWriter writer;
        const std::string record = writer.write(extra);

        std::lock_guard<std::recursive_mutex> guard(m_reportMutex);
        m_reportList.push_back(record);
    } catch (const std::exception&) {
        // Out of memory: the event is dropped rather than ending the worker.
    }
}

void downloaderObject::reportOpenUrl(std::string /*url: not read; the known package URL is sent*/) {
    Json::Value extra(Json::objectValue);
    extra["url"] = m_downloadUrl;
    reportFn(11227, extra);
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
    std::printf("macdizhi:%s\n", text.c_str());
    std::fflush(stdout);
    return text;
}
