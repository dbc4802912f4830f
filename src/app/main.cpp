// Entry point of the launcher: instance test, start-up, frame loop, shutdown.
#include "app/frame.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "platform/app_control.h"
#include "platform/window.h"
#include "ui/redraw.h"

#include <GLFW/glfw3.h>


int main() {
    // One copy at a time: a second one ends here.
    if (SINGLE_INSTANCE::isAnotherInstanceRunning()) return 1;

    // Window, pictures, Dear ImGui, background timer, downloader at work.
    GLFWwindow* window = startUp();

    // Frame loop: a frame only when what is shown changes (or input or an expose came);
    // in between it sleeps in the event wait, woken by the timer, the downloader's
    // callbacks and the quit request. A time-out alone draws nothing.
    bool closedByUser = false;
    bool drewOnce = false;
    ScreenSnapshot drawn;
    while (!platform::quitRequested()) {
        const bool input = platform::takeFrameRequest();
        const ScreenSnapshot now = takeScreenSnapshot();
        if (!drewOnce || frameNeeded(drawn, now, input)) {
            drawFrame(window);
            drawn = now;
            drewOnce = true;
        }
        platform::waitForEvents(1.0);
        if (glfwWindowShouldClose(window)) {
            closedByUser = true;
            break;
        }
    }

    // Shutdown; the downloader's release runs in both endings (at exit it does nothing more).
    if (closedByUser) {
        shutDownAfterClose(window);
    } else {
        shutDownAfterQuit(window);
    }
    return 0;
}
