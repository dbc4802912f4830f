// Event records: identity fields and serialisation.
#include "report/records.h"

#include "launcher_config.h"
#include "platform/text.h"

#include <ctime>
#include <exception>

int64_t timestampFun() { return static_cast<int64_t>(std::time(nullptr)) * 1000; }

std::string buildEventRecord(int code, Json::Value extra, const EventIdentity& identity) {
    try {
        // Only an object can take the identity fields; anything else starts empty.
        if (!extra.isObject()) extra = Json::Value(Json::objectValue);
        extra["code"] = std::to_string(code);
        extra["uuid"] = identity.m_mac + std::to_string(identity.m_startTime);
        extra["mac"] = identity.m_mac;
        extra["time"] = std::to_string(timestampFun());
        extra["from"] = "Tarnwick";
        extra["clientType"] = identity.m_clientType;
        extra["platform"] = identity.m_platform;
        extra["packageName"] = "tarnwick-client";
        extra["myversion"] = config::kVersion;
        extra["oldChannel"] = identity.m_oldChannel;
        extra["dstChannel"] = "velunari";
        extra["filePathSave"] = platform::wstring_to_string(identity.m_filePath);
        extra["fileNameOld"] = platform::wstring_to_string(identity.m_fileNameOld);
        extra["fileNameNew"] = platform::wstring_to_string(identity.m_fileNameNew);
        return Json::FastWriter().write(extra);
    } catch (const std::exception&) {
        // Out of memory: the event is dropped rather than ending the worker.
        return std::string();
    }
}
