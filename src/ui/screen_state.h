// The values the screen is drawn from. Downloader threads write them through the
// callbacks, the timer thread moves the background; the frame reads them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// 0 downloading, -1 failed, 1 finished. Written by downloader threads; relaxed is enough.
extern std::atomic<int32_t> downloadStatus;
// Download fraction 0.0 to 1.0. Written by the transfer thread.
extern std::atomic<float> progress;
// Guards downloadUrl and bShowDownloadBtn together: the finish callback writes both
// under it, hover tracking and click handling read them under it.
extern std::mutex downloadUrlMutex;
extern std::string downloadUrl;
extern bool bShowDownloadBtn;
// Background picture drawn now. Written by the timer thread.
extern std::atomic<int32_t> g_backgroundImageIndex;
