// The one font the screen draws text in, DejaVu Sans, built into the program at build
// time and handed to Dear ImGui from memory. Used by the screen's set-up.
#pragma once

#include <string_view>

struct ImFont;
struct ImFontAtlas;

// The font file's bytes: static data, valid for the program's lifetime.
std::string_view builtInFont();

// Adds the built-in font to atlas, rasterised at pixels high (the layout's size times
// the screen's scale). The atlas never frees the static bytes (Dear ImGui 1.86 still
// copies them for itself while it builds).
// Null when the atlas refuses it. Main thread, before the atlas is built.
ImFont* addBuiltInFont(ImFontAtlas& atlas, float pixels);
