// The downloader's callbacks into the screen and the main loop.
#include "app/callbacks.h"

#include "downloader/downloader_object.h"
#include "platform/app_control.h"
#include "ui/screen.h"

void onDownloadProgress(ui::Screen& screen, int percent) {
    // The screen is drawn again only when the figure or the state moved.
    if (screen.showProgress(percent)) platform::wakeMainLoop();
}

void onDownloadFinish(ui::Screen& screen, bool success, const std::wstring& url) {
    screen.showFinish(success, downloaderObject::wstring_to_string(url));
    platform::wakeMainLoop();
}

void onQuit(ui::Screen& screen) {
    screen.stopSlideShow();
    platform::requestQuit();
}

void installCallbacks(downloaderObject& downloader, ui::Screen& screen) {
    downloader.setdownloadProgress([&screen](int percent, bool) { onDownloadProgress(screen, percent); });
    downloader.setdownloadFinishCallBack(
        [&screen](bool success, std::wstring url) { onDownloadFinish(screen, success, url); });
    downloader.setQuitCallBack([&screen] { onQuit(screen); });
}
