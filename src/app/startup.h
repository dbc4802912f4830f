// The launcher's start-up after the instance test, and its two endings.
// Used by main only; the frame itself is in frame.h.
#pragma once

#include "downloader/settings.h"

class Journal;
class PictureLoader;
class downloaderObject;
namespace SINGLE_INSTANCE {
class InstanceLock;
}
namespace platform {
class AppControl;
class MainWindow;
struct WindowSystemError;
}  // namespace platform
namespace ui {
class Screen;
}

// How start-up ended.
enum class StartUp {
    windowShown,       // the window is up: the frame loop runs
    quitBeforeWindow,  // the installed client was started: no window at all
    noOpenGL,          // the display offers no OpenGL 3: the line is written, what was made of the window is gone
};

// The program's downloader settings: the build's, and the event spool where the
// environment (XDG_STATE_HOME, HOME, else the account's home) puts it.
DownloaderSettings programSettings();

// Main thread: GLFW's error, when there is one, through journal.
void tellWindowSystemError(Journal& journal, const platform::WindowSystemError& error);
// Main thread, before anything else touches the display: GLFW opened, with its error told.
// Without a display: the no-OpenGL line (system log and console), the console written
// out, then abort.
void openDisplay(Journal& journal);

// Main thread, instead of a run (launcher --print-layout): the screen's rows in window
// pixels at the desktop's scale (scale 1 when there is no display) on standard output, one
// line each (ui::layoutLines), for the scripts and tests that click them. The exit status.
int printLayout();

// Main thread, the display open: the screen's actions, the downloader's identity and
// callbacks (and the instance lock to release) and its work started;
// then, unless that already quit (the installed client was started), the layout for the
// desktop's scale, the window (hidden) at that size, the pictures of the first frame,
// Dear ImGui and its backends, the mouse and key handlers, the window shown, the other
// pictures started on pictures' worker and the slide show. The downloader runs on in
// every outcome; shutDownBeforeWindow releases it when the window is not shown.
// control is what the downloader's callbacks, the slide show and the picture worker
// wake and what a quit is asked of; it outlives them all, as the screen does. What
// goes wrong on the way is told through journal, which outlives them too.
StartUp startUp(SINGLE_INSTANCE::InstanceLock& instanceLock, platform::AppControl& control,
                platform::MainWindow& window, ui::Screen& screen, downloaderObject& downloader, PictureLoader& pictures,
                Journal& journal);

// Main thread, when start-up showed no window (a quit before it, or no OpenGL 3): the
// downloader's release delivers the queued events, then the display connection closes.
void shutDownBeforeWindow(downloaderObject& downloader);
// Main thread, after a quit request: the picture worker, the backends, the Dear ImGui
// context and the window go, then the downloader's release delivers the queued events.
void shutDownAfterQuit(platform::MainWindow& window, downloaderObject& downloader, PictureLoader& pictures);
// Main thread, after the window manager asked to close the window: the slide show stops
// and the window hides first, then the picture worker, the backends and the context go,
// then the downloader's release, then the window.
void shutDownAfterClose(platform::MainWindow& window, ui::Screen& screen, downloaderObject& downloader,
                        PictureLoader& pictures);
