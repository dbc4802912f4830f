// The one font the screen draws text in, DejaVu Sans cut to its characters at build
// time, handed to Dear ImGui from memory. Used by the screen's set-up and by start-up.
#pragma once

#include <imgui.h>

#include <string_view>

// The font file's bytes: static data, valid for the program's lifetime. Only the
// glyphs of builtInFontRanges() are in it, with their outlines and metrics unchanged.
std::string_view builtInFont();

// The characters the built-in font holds, as Dear ImGui's glyph ranges (pairs of
// first and last, ending in 0): Basic Latin and the middle dot of the speed line.
// resources/CMakeLists.txt cuts the font to the same set.
const ImWchar* builtInFontRanges();

// Adds the built-in font to atlas with builtInFontRanges(), rasterised at pixels high
// (the layout's size times the screen's scale). The atlas never frees the static bytes
// (Dear ImGui 1.86 copies them for itself: releaseFontBuildData frees that copy).
// Null when the atlas refuses it. Main thread, before the atlas is built.
ImFont* addBuiltInFont(ImFontAtlas& atlas, float pixels);

// Frees what the atlas keeps only to build itself: its copy of the font file and its
// CPU-side pixels. Call once its texture has been made (the fonts and their glyphs
// stay for drawing). It cannot be built again afterwards: a rebuild would fall back to
// Dear ImGui's own font. Main thread, outside a frame.
void releaseFontBuildData(ImFontAtlas& atlas);
