// The 21 pictures of the screen as OpenGL textures, loaded once at start-up.
// Used by the shell (loading) and the screen (drawing).
#pragma once

#include <string>

// Main thread, with the OpenGL context current: loads every picture in its fixed order.
// A picture that fails to load leaves an empty handle and a line on standard error.
void loadImageAssets();
// Full path of a resource installed beside the program, or "" when there is none.
std::string getResourcePath(const std::string& name, const std::string& type);
