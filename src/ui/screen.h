// The launcher screen: hover tracking, click handling and the layout drawn every
// frame from the shared screen values. Called by the shell's frame loop and mouse monitor.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// An active area of the screen; all four edges belong to it.
struct HitRect {
    int32_t top;
    int32_t left;
    int32_t width;
    int32_t height;
};
bool isInside(const HitRect& rect, float x, float y);

extern const HitRect rcClose;     // the close button (drawn in the background picture)
extern const HitRect rcDownload;  // the open-URL button, active only while it is shown

// Main thread only (hover tracking, click handling, the frame).
extern bool bHoverClose;
extern bool bHoverDownload;
struct ClickPoint {
    float x;
    float y;
};
extern ClickPoint clickPos;    // where the last click was; (-1, -1) before any
extern int32_t clickedButton;  // -1 no click yet, 0 left, 1 right

// Main thread: sets the hover flags for a point in screen coordinates (origin top left).
void trackHover(float x, float y);
// Main thread, once a frame, between the backends' new-frame calls and ImGui::Render:
// hover update, ImGui::NewFrame, click handling, the screen window.
void screenFrame();

// What the two buttons do, installed by the application (nothing until then).
// Main thread only; tests install their own to watch the clicks.
extern std::function<void()> g_closeAction;
extern std::function<void(const std::string&)> g_openUrlAction;
