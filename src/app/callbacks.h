// The three callbacks through which the downloader changes the screen and ends the
// application. Installed by the start-up; called by the downloader's threads.
#pragma once

#include <string>

class downloaderObject;
namespace platform {
class AppControl;
}
namespace ui {
class Screen;
}

// Any thread: the screen shows downloading and percent / 100; control's main loop is
// woken when that changed anything shown.
void onDownloadProgress(ui::Screen& screen, platform::AppControl& control, int percent);
// Any thread: the screen shows finished or failed, with url (made UTF-8) behind the
// open-URL button after a failure, and Try again when the downloader offers it; then
// control's main loop is woken.
void onDownloadFinish(ui::Screen& screen, platform::AppControl& control, bool success, const std::wstring& url,
                      bool tryAgainOffered = false);
// Any thread: stops the slide show and asks control's main loop to end.
void onQuit(ui::Screen& screen, platform::AppControl& control);

// Main thread, once a frame-loop turn: the transfer's figures, now, into the screen's
// speed line.
void showTransfer(ui::Screen& screen, const downloaderObject& downloader);

// Main thread, before startWork: hands the three callbacks, bound to screen and control,
// to the downloader. Both must outlive the downloader's work (its release).
void installCallbacks(downloaderObject& downloader, ui::Screen& screen, platform::AppControl& control);
