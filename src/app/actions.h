// What the screen's two buttons do: close the launcher, and open the package's
// address in the browser. Installed into the screen by the start-up.
#pragma once

#include <string>

// Main thread: stops the background timer, hides the window, releases the
// downloader (queued events go out) and asks the main loop to end.
void closeLauncher();
// Main thread: reports the open-URL event, then hands url to the browser when it is
// an http or https address (anything else opens nothing).
void openURL(const std::string& url);
