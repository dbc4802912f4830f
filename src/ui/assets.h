// The 21 pictures of the screen as OpenGL textures, loaded once at start-up.
// Used by the shell (loading) and the screen (drawing).
#pragma once

#include "ui/pictures.h"
#include "ui/textures.h"

#include <string>
#include <string_view>
#include <vector>

// Main thread, with the OpenGL context current: loads every picture in its fixed order,
// each from the resources folder beside the program when it holds that picture, else
// from builtIn (the program passes builtInPictures()). A picture that fails to load
// leaves an empty handle and a line on standard error.
void loadImageAssets(const PictureSet& builtIn);
// Full path of a resource installed beside the program, or "" when there is none.
std::string getResourcePath(const std::string& name, const std::string& type);

// Where one picture is read from: a file of the resources folder (path), which
// overrides the built-in bytes; both empty when neither has it.
struct PictureSource {
    std::string path;
    std::string_view bytes;
};
PictureSource findPicture(const std::string& name, const std::string& type, const PictureSet& builtIn);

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
