// The downloader's callbacks into the screen and the main loop.
#include "app/callbacks.h"

#include "downloader/downloader_object.h"
#include "platform/app_control.h"
#include "ui/screen.h"

#include <chrono>
#include <cstdint>

// Carries news from the downloader's threads into the screen and wakes the main loop, which does
// the drawing. Progress, finish and quit are pushed through the handlers that installCallbacks
// binds, while the transfer's figures are pulled by the main loop through showTransfer.
void onDownloadProgress(ui::Screen& screen, platform::AppControl& control, int percent) {
    // The screen is drawn again only when the figure or the state moved.
    if (screen.showProgress(percent)) control.wakeMainLoop();
}

void onDownloadFinish(ui::Screen& screen, platform::AppControl& control, bool success, const std::wstring& url,
                      bool tryAgainOffered) {
    screen.showFinish(success, downloaderObject::wstring_to_string(url), tryAgainOffered);
    // Unlike progress, an ending wakes the loop without asking whether anything shown changed.
    control.wakeMainLoop();
}

void onQuit(ui::Screen& screen, platform::AppControl& control) {
    screen.stopSlideShow();
    control.requestQuit();
}

void showTransfer(ui::Screen& screen, const downloaderObject& downloader) {
    const TransferFigures figures = downloader.transferFigures();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Steady-clock milliseconds, so setting the system time does not disturb them; only
    // differences between calls have meaning.
    const auto nowMs = static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    screen.showTransfer(nowMs, figures.running, figures.received, figures.have, figures.total);
}

void installCallbacks(downloaderObject& downloader, ui::Screen& screen, platform::AppControl& control) {
    downloader.setdownloadProgress(
        [&screen, &control](int percent, bool) { onDownloadProgress(screen, control, percent); });
    downloader.setdownloadFinishCallBack(
        // The offer is made before this callback runs.
        [&screen, &control, &downloader](bool success, std::wstring url) {
            // After a success the offer is not even asked for, because && stops at the first false
            // operand.
            onDownloadFinish(screen, control, success, url, !success && downloader.tryAgainOffered());
        });
    downloader.setQuitCallBack([&screen, &control] { onQuit(screen, control); });
}
