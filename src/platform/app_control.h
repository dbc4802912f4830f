// Ending the application and waking its main loop, for the shell and the screen.
// The GLFW stand-in for the platform's terminate.
#pragma once

namespace platform {
// Any thread: asks the main loop to end at its next turn; main then returns 0.
void requestQuit();
bool quitRequested();
// Any thread: wakes the main loop to look at the screen again, when something shown has
// changed. Guarded as requestQuit: no effect once the window is gone.
void wakeMainLoop();
}  // namespace platform
