// The package transfer's thread body, progress function and watchdog settings.
// Used by downloaderObject::startDownLoad; tests lower the stall limit.
#pragma once

#include <cstdint>
#include <string>

// Stall limit of the watchdog in milliseconds (60000).
extern int64_t downloadRemainTimes;
// Event codes for passing 10 %, 20 %, ... 90 %.
extern const int32_t downloadProgerssCode[9];

// Transfer thread body; ends with downloaderObject::downloadFinishCallBack.
void perform_download(const std::string& url, const std::wstring& path);
// libcurl progress callback; userdata points to the progress record.
int progress_func(void* userdata, double dltotal, double dlnow, double ultotal, double ulnow);
