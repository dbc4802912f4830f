// Event records: the identity every event carries and the serialised record built
// from it. Used by the downloader's reportFn; stateless, any thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

// Milliseconds since 1970-01-01 UTC from the whole-second clock (a multiple of 1000).
int64_t timestampFun();

// What every record says about the run. The field names are the downloader's own.
struct EventIdentity {
    std::wstring m_filePath;     // download folder
    std::wstring m_fileNameOld;  // partial file's name, once the package is known
    std::wstring m_fileNameNew;  // package file's name
    std::string m_oldChannel;    // channel found in the hand-off file
    std::string m_clientType;
    std::string m_platform;
    std::string m_mac;
    int64_t m_startTime = 0;
};

// The record of one event: extra (an object; anything else counts as empty) plus
// the code, the time and the identity fields, as one line of JSON. "" when it
// cannot be built (out of memory).
std::string buildEventRecord(int code, Json::Value extra, const EventIdentity& identity);
