// Entry point of the launcher: instance test, start-up, frame loop, shutdown.
#include "app/frame.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "platform/app_control.h"
#include "platform/window.h"
#include "ui/assets.h"
#include "ui/redraw.h"

#include <GLFW/glfw3.h>

int main() {
    // One copy at a time: a second one ends here.
    if (SINGLE_INSTANCE::isAnotherInstanceRunning()) return 1;

    // Window, the first frame's pictures, Dear ImGui, background timer, downloader at work;
    // the other pictures arrive from their worker while the loop runs.
    PictureLoader pictures;
    GLFWwindow* window = startUp(pictures);

    // Frame loop: a frame only when what is shown changes (or input or an expose came);
    // in between it sleeps in the event wait, woken by the timer, the downloader's
    // callbacks and the quit request. A time-out alone draws nothing.
    bool closedByUser = false;
    bool drewOnce = false;
    ScreenSnapshot drawn;
    while (!platform::quitRequested()) {
        const bool arrived = pictures.uploadArrived() > 0;
        const bool input = platform::takeFrameRequest() || arrived;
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
        shutDownAfterClose(window, pictures);
    } else {
        shutDownAfterQuit(window, pictures);
    }
    return 0;
}
