// The downloader's callbacks into the screen values and the main loop.
#include "app/callbacks.h"

#include "downloader/downloader_object.h"
#include "platform/app_control.h"
#include "ui/screen_state.h"
#include "ui/timer.h"

#include <mutex>
#include <utility>

void onDownloadProgress(int percent, bool) {
    const float fraction = static_cast<float>(percent / 100.0);
    const bool changed = progress.exchange(fraction) != fraction;
    // The screen is drawn again only when the figure or the state moved.
    if (downloadStatus.exchange(0) != 0 || changed) platform::wakeMainLoop();
}

void onDownloadFinish(bool success, std::wstring url) {
    downloadStatus.store(success ? 1 : -1);
    std::string utf8 = downloaderObject::wstring_to_string(url);
    std::lock_guard<std::mutex> guard(downloadUrlMutex);
    downloadUrl = std::move(utf8);
    bShowDownloadBtn = !success;
    platform::wakeMainLoop();
}

void onQuit() {
    timerBackImg.stop();
    platform::requestQuit();
}

void installCallbacks(downloaderObject& downloader) {
    downloader.setdownloadProgress(onDownloadProgress);
    downloader.setdownloadFinishCallBack(onDownloadFinish);
    downloader.setQuitCallBack(onQuit);
}
