// The launcher's start-up after the instance test, and its two endings.
// Used by main only; the frame itself is in frame.h.
#pragma once

struct GLFWwindow;
class PictureLoader;

// Main thread: window (hidden), the pictures of the first frame, Dear ImGui and its
// backends, the mouse tracking, the window shown, the other pictures started on
// pictures' worker, the background timer, the downloader with its callbacks, and its
// work started. Aborts when there is no display or no OpenGL 3 context.
GLFWwindow* startUp(PictureLoader& pictures);

// Main thread, after a quit request: the picture worker, the backends, the Dear ImGui
// context and the window go, then the downloader's release delivers the queued events.
void shutDownAfterQuit(GLFWwindow* window, PictureLoader& pictures);
// Main thread, after the window manager asked to close the window: the timer stops and
// the window hides first, then the picture worker, the backends and the context go,
// then the downloader's release, then the window.
void shutDownAfterClose(GLFWwindow* window, PictureLoader& pictures);
