// The launcher screen: hover tracking, click handling and the layout drawn every
// frame from the shared screen values. Called by the shell's frame loop and mouse monitor.
#pragma once

// Main thread: sets the hover flags for a point in screen coordinates (origin top left).
void trackHover(float x, float y);
// Main thread, once a frame, between the backends' new-frame calls and ImGui::Render:
// hover update, ImGui::NewFrame, click handling, the screen window.
void screenFrame();
