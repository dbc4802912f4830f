// The three callbacks through which the downloader changes the screen and ends the
// application. Installed by the start-up; called by the downloader's threads.
#pragma once

#include <string>

class downloaderObject;

// Any thread: progress = percent / 100, downloadStatus = 0. The flag is unused.
void onDownloadProgress(int percent, bool);
// Any thread: downloadStatus 1 or -1; downloadUrl (UTF-8) and bShowDownloadBtn = !success,
// written together under downloadUrlMutex.
void onDownloadFinish(bool success, std::wstring url);
// Any thread: stops the background timer and asks the main loop to end.
void onQuit();

// Main thread, before startWork: hands the three callbacks to the downloader.
void installCallbacks(downloaderObject& downloader);
