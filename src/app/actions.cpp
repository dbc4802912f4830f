// The close, open-URL and Try again actions of the screen's buttons.
#include "app/actions.h"

#include "downloader/downloader_object.h"
#include "platform/app_control.h"
#include "platform/open_url.h"
#include "platform/window.h"
#include "ui/screen.h"

void closeLauncher(ui::Screen& screen, platform::MainWindow& window, platform::AppControl& control) {
    screen.stopSlideShow();
    window.hide();
    downloaderObject::instance().release();
    control.requestQuit();
}

void openURL(const std::string& url) {
    downloaderObject::instance().reportOpenUrl("");
    platform::openWebUrl(url);
}

bool tryAgain() { return downloaderObject::instance().tryAgain(); }
