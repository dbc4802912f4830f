// The close and open-URL actions of the screen's buttons.
#include "app/actions.h"

#include "downloader/downloader_object.h"
#include "platform/app_control.h"
#include "platform/open_url.h"
#include "ui/timer.h"

void closeLauncher() {
    timerBackImg.stop();
    platform::hideMainWindow();
    downloaderObject::instance().release();
    platform::requestQuit();
}

void openURL(const std::string& url) {
    downloaderObject::instance().reportOpenUrl("");
    platform::openWebUrl(url);
}
