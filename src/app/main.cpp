// Entry point of the launcher: instance test, start-up, frame loop, shutdown.
#include "app/frame.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "platform/app_control.h"
#include "platform/window.h"

#include <GLFW/glfw3.h>

#include <chrono>

int main() {
    // One copy at a time: a second one ends here.
    if (SINGLE_INSTANCE::isAnotherInstanceRunning()) return 1;

    // Window, pictures, Dear ImGui, background timer, downloader at work.
    GLFWwindow* window = startUp();

    // Frame loop, about 60 frames a second where the display does not pace the swaps.
    platform::FramePacer pacer(std::chrono::microseconds(16667));
    bool closedByUser = false;
    while (!platform::quitRequested()) {
        drawFrame(window);
        platform::handleEventsUntil(pacer.nextFrameStart(platform::FramePacer::Clock::now()));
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
