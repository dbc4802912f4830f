// The close, open-URL and Try again actions of the screen's buttons.
#include "app/actions.h"

#include "downloader/downloader_object.h"
#include "downloader/journal.h"
#include "platform/app_control.h"
#include "platform/open_url.h"
#include "platform/window.h"
#include "ui/screen.h"

// Turns the buttons' actions into calls on the screen, window, downloader and platform. Closing
// hides the window before the release, so the user does not watch a still window while queued
// events go out.
void closeLauncher(ui::Screen& screen, platform::MainWindow& window, downloaderObject& downloader,
                   platform::AppControl& control) {
    screen.stopSlideShow();
    window.hide();
    downloader.release();
    control.requestQuit();
}

void openURL(downloaderObject& downloader, Journal& journal, const std::string& url) {
    downloader.reportOpenUrl("");
    const platform::UrlOpening opening = platform::openWebUrl(url);
    // An address that was refused leaves no journal line here.
    if (opening.result == platform::UrlOpening::Result::openerNotStarted)
        journal.openUrlFailed(opening.opener, opening.error);
}

bool tryAgain(downloaderObject& downloader) { return downloader.tryAgain(); }
