// The journal's texts for the application and the screen: the instance lock, the window
// system, the pictures, the slide show's timer and the open-URL button.
#include "downloader/journal.h"

#include "platform/system.h"

void Journal::instanceLockFailed(const std::string& reason) { err("Listen failed: " + reason + "\n"); }

void Journal::systemLine(const std::string& line) {
    platform::systemLogLine(line);
    err(line + "\n");
}

void Journal::windowSystemError(int code, const std::string& text) {
    err("Glfw Error " + std::to_string(code) + ": " + text + "\n");
}

void Journal::pictureFailed(const std::string& reason) { err("Failed to load texture: " + reason + "\n"); }

void Journal::timerAlreadyRunning() { err("Timer is already running!\n"); }

void Journal::timerNotStarted(const std::string& what) { err("Timer could not start: " + what + "\n"); }

void Journal::openUrlFailed(const std::string& opener, const std::string& reason) {
    err("open url: cannot start " + opener + ": " + reason + "\n");
}
