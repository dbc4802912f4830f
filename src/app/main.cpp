// Entry point of the launcher: instance test, start-up, frame loop, shutdown.
#include "app/callbacks.h"
#include "app/frame.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "downloader/downloader_object.h"
#include "platform/app_control.h"
#include "platform/process.h"
#include "platform/window.h"
#include "ui/assets.h"
#include "ui/redraw.h"
#include "ui/screen.h"

#include <signal.h>

#include <chrono>
#include <cstdint>

int main() {
    // An ignored SIGCHLD is inherited across exec and makes the system reap our children
    // itself, so waiting for the opener would fail; the commands would inherit it too.
    signal(SIGCHLD, SIG_DFL);

    // One copy at a time: a second one ends here.
    SINGLE_INSTANCE::InstanceLock instanceLock;
    if (instanceLock.isAnotherInstanceRunning()) return 1;

    // The screen outlives everything that reaches it: the window's handlers, the picture
    // loader and the downloader's callbacks (its release comes before main returns).
    ui::Screen screen;
    platform::MainWindow window;
    PictureLoader pictures;
    // Window, the first frame's pictures, Dear ImGui, slide show, downloader at work;
    // the other pictures arrive from their worker while the loop runs.
    startUp(instanceLock, window, screen, pictures);

    // Frame loop: a frame only when what is shown changes (or input or an expose came),
    // a moving figure alone at most every kFigureFrameGapMs; in between it sleeps in
    // the event wait, woken by the timer, the downloader's callbacks and the quit
    // request. A time-out alone draws nothing, but the speed line is worked out every
    // turn, so the idle wait of at most 1 s lets it change once a second.
    bool closedByUser = false;
    bool drewOnce = false;
    ScreenSnapshot drawn;
    std::chrono::steady_clock::time_point drawnAt;
    while (!platform::quitRequested()) {
        const bool arrived = pictures.uploadArrived(screen.pictures()) > 0;
        const bool input = window.takeFrameRequest() || arrived;
        showTransfer(screen, downloaderObject::instance());
        const ScreenSnapshot now = screen.snapshot();
        const auto sinceFrame = [&drawnAt] {
            const auto elapsed = std::chrono::steady_clock::now() - drawnAt;
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        };
        if (!drewOnce || frameNeeded(drawn, now, input, sinceFrame())) {
            drawFrame(window, screen);
            drawn = now;
            drawnAt = std::chrono::steady_clock::now();
            drewOnce = true;
        }
        platform::waitForEvents(frameWaitSeconds(drawn, now, sinceFrame(), 1.0));
        if (window.closeRequested()) {
            closedByUser = true;
            break;
        }
    }

    // Shutdown; the downloader's release runs in both endings (at exit it does nothing more).
    if (closedByUser) {
        shutDownAfterClose(window, screen, pictures);
    } else {
        shutDownAfterQuit(window, pictures);
    }
    // URL openers, and commands given up on, that have ended meanwhile. Reaping any
    // child (-1) is safe here: every thread has been joined, so none waits for its own.
    platform::reapEndedChildren();
    return 0;
}
