// The 21 pictures of the screen as OpenGL textures, loaded once at start-up.
// Used by the shell (loading) and the screen (drawing).
#pragma once

#include "ui/textures.h"

#include <string>
#include <vector>

// Main thread, with the OpenGL context current: loads every picture in its fixed order.
// A picture that fails to load leaves an empty handle and a line on standard error.
void loadImageAssets();
// Full path of a resource installed beside the program, or "" when there is none.
std::string getResourcePath(const std::string& name, const std::string& type);

// The textures. Written once by loadImageAssets on the main thread before the timer
// and the frame loop start; read afterwards only (no lock). A picture that failed
// keeps its place as an empty handle, so the element numbers always hold.
extern std::vector<Imguihelper::TextureHandle> g_vBackgroundImage;  // 5 background frames
extern Imguihelper::TextureHandle downloadTextImg;    // caption while downloading
extern Imguihelper::TextureHandle downloadFailedImg;  // message after a failure
extern Imguihelper::TextureHandle openUrlImg;         // the open-URL button
extern Imguihelper::TextureHandle openUrlImgHover;    // the open-URL button under the mouse
extern Imguihelper::TextureHandle closeImgHover;      // the close button under the mouse
extern std::vector<Imguihelper::TextureHandle> g_vNumberImage;  // digits 0-9, then the percent sign
