// The close, open-URL and Try again actions of the screen's buttons.
#include "app/actions.h"

#include "downloader/downloader_object.h"
#include "platform/app_control.h"
#include "platform/open_url.h"
#include "platform/window.h"
#include "ui/screen.h"

void closeLauncher(ui::Screen& screen, platform::MainWindow& window, downloaderObject& downloader,
                   platform::AppControl& control) {
    screen.stopSlideShow();
    window.hide();
    downloader.release();
    control.requestQuit();
}

void openURL(downloaderObject& downloader, const std::string& url) {
    downloader.reportOpenUrl("");
    platform::openWebUrl(url);
}

bool tryAgain(downloaderObject& downloader) { return downloader.tryAgain(); }
