// Entry point of the launcher: instance test, start-up, frame loop, shutdown.
#include "app/callbacks.h"
#include "app/frame.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "downloader/downloader_object.h"
#include "downloader/journal.h"
#include "platform/app_control.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/window.h"
#include "ui/assets.h"
#include "ui/redraw.h"
#include "ui/screen.h"

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstring>

int main(int argc, char** argv) {
    // For scripts and tests: where the screen's buttons are, and nothing else.
    if (argc == 2 && std::strcmp(argv[1], "--print-layout") == 0) return printLayout();

    // An ignored SIGCHLD is inherited across exec and makes the system reap our children
    // itself, so waiting for the opener would fail; the commands would inherit it too.
    signal(SIGCHLD, SIG_DFL);

    // Every line the program writes goes through the console sink, made first and ended
    // last, so that a console nobody reads never holds up the download or the reports.
    platform::ConsoleSink console;
    // What the program's parts have to say goes through the journal, onto the sink.
    Journal journal(&console);

    // One copy at a time: a second one ends here.
    SINGLE_INSTANCE::InstanceLock instanceLock(journal);
    if (instanceLock.isAnotherInstanceRunning()) return 1;

    // The program's parts, each made once here and ended in the reverse order on every
    // way out (each destructor stops what its shutdown step stops, and does nothing when
    // that step came first). The quit request and the loop's wake-up, and the screen,
    // outlive everything that reaches them: the window's handlers, the picture loader,
    // the slide show and the downloader's callbacks.
    platform::AppControl control;
    ui::Screen screen;
    platform::MainWindow window(control);
    // The display before the downloader: without one the launcher aborts before it
    // writes anything, and the downloader's sender would post the spooled events.
    openDisplay(journal);
    downloaderObject downloader(programSettings(), &journal);
    PictureLoader pictures(journal);
    // Downloader at work, then window, the first frame's pictures, Dear ImGui and slide
    // show; the other pictures arrive from their worker while the loop runs. A quit
    // before the window (the installed client started) ends without one; so does a
    // display without OpenGL 3, as a failure.
    const StartUp started = startUp(instanceLock, control, window, screen, downloader, pictures, journal);
    if (started != StartUp::windowShown) {
        shutDownBeforeWindow(downloader);
        tellWindowSystemError(journal, platform::takeWindowSystemError());
        platform::reapEndedChildren();
        return started == StartUp::noOpenGL ? 1 : 0;
    }

    // Frame loop: a frame only when what is shown changes (or input or an expose came),
    // a moving figure alone at most every kFigureFrameGapMs; in between it sleeps in
    // the event wait, woken by the timer, the downloader's callbacks and the quit
    // request. A time-out alone draws nothing, but the speed line is worked out every
    // turn, so the idle wait of at most 1 s lets it change once a second.
    bool closedByUser = false;
    bool drewOnce = false;
    ScreenSnapshot drawn;
    std::chrono::steady_clock::time_point drawnAt;
    while (!control.quitRequested()) {
        showTransfer(screen, downloader);
        const ScreenSnapshot now = screen.snapshot();
        // The shown background as a texture, the others freed; a picture that arrived asks
        // for a frame only when it is shown now.
        pictures.keepBackgrounds(screen.pictures(), now.background);
        const bool arrived = pictures.uploadArrived(screen.pictures(), now) > 0;
        const bool input = window.takeFrameRequest() || arrived;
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
        platform::waitForEvents(control, frameWaitSeconds(drawn, now, sinceFrame(), 1.0));
        // What GLFW reported during the turn (the frame, the wait).
        tellWindowSystemError(journal, platform::takeWindowSystemError());
        if (window.closeRequested()) {
            closedByUser = true;
            break;
        }
    }

    // Shutdown; the downloader's release runs in both endings (its destructor then does
    // nothing more).
    if (closedByUser) {
        shutDownAfterClose(window, screen, downloader, pictures);
    } else {
        shutDownAfterQuit(window, downloader, pictures);
    }
    tellWindowSystemError(journal, platform::takeWindowSystemError());
    // URL openers, and commands given up on, that have ended meanwhile. Reaping any
    // child (-1) is safe here: every thread has been joined, so none waits for its own.
    platform::reapEndedChildren();
    return 0;
}
