// What the screen's buttons (and Esc, Enter) do: close the launcher, open the package's
// address in the browser, try the download again. Installed into the screen by the start-up.
#pragma once

#include <string>

class Journal;
class downloaderObject;
namespace platform {
class AppControl;
class MainWindow;
}  // namespace platform
namespace ui {
class Screen;
}

// Main thread: stops the slide show, hides the window, releases the downloader
// (queued events go out) and asks control's main loop to end.
void closeLauncher(ui::Screen& screen, platform::MainWindow& window, downloaderObject& downloader,
                   platform::AppControl& control);
// Main thread: the downloader reports the open-URL event, then url goes to the browser
// when it is an http or https address (anything else opens nothing); an opener that
// could not be started is told through journal.
void openURL(downloaderObject& downloader, Journal& journal, const std::string& url);
// Main thread: the downloader's try again; true when it took it and a new attempt runs.
bool tryAgain(downloaderObject& downloader);
