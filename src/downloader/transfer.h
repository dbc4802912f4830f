// The package transfer's thread body, progress function and watchdog settings.
// Used by downloaderObject::startDownLoad; tests lower the stall limit.
#pragma once

#include <cstdint>
#include <string>

// Stall limit of the watchdog in milliseconds (60000). Also the size probe's time limit.
extern int64_t downloadRemainTimes;
// Event codes for passing 10 %, 20 %, ... 90 %.
extern const int32_t downloadProgerssCode[9];

// What progress_func knows about one transfer; lives on the transfer thread.
struct DownloadProgressRecord {
    int64_t total = 0;      // size from the probe: -1 unknown, 0 no probe made
    int64_t offset = 0;     // bytes the partial file held when this transfer's body began
    bool countable = true;  // false once the answer turned out not to be the package
};

// Transfer thread body; ends with downloaderObject::downloadFinishCallBack.
void perform_download(const std::string& url, const std::wstring& path);
// Progress function; userdata points to the transfer's DownloadProgressRecord.
// Counts are this transfer's only (without the offset). 0 goes on, 1 aborts.
int progress_func(void* userdata, double dltotal, double dlnow, double ultotal, double ulnow);
