// Drawing helpers of the screen: a picture fitted into a box, the rounded progress
// bar and the percent figure made of digit pictures. Used by the screen's frame.
#pragma once

#include "ui/layout.h"
#include "ui/picture_sizes.h"
#include "ui/textures.h"

#include <imgui.h>

#include <array>

// Size of each digit picture on screen, indexed by the digit.
inline constexpr const int (&numWidth)[10] = kDigitWidth;
inline constexpr const int (&numHeight)[10] = kDigitHeight;

namespace Imguihelper {

// Draws texture into the box (x, y, width × height); with keepAspect the picture is
// fitted and centred. Dear ImGui's cursor is left where it was. An empty handle draws nothing.
void Image(int x, int y, int width, int height, const TextureHandle& texture, bool keepAspect);

// A pill-shaped bar: the track in background, the fill (fraction 0..1, at least 0.05
// when positive) as a gradient from fillStart to fillEnd. Leaves the cursor at (x, y).
void RoundedProgressBar(int x, int y, float fraction, const ImVec2& size, const ImVec4& background,
                        const ImVec4& fillStart, const ImVec4& fillEnd);

}  // namespace Imguihelper

// Draws value (0..100) with the digit pictures and then the percent sign, from where's left
// edge with their lower edges at its bottom. Other values draw nothing.
void drawPercent(const ui::Rect& where, int value, const std::array<Imguihelper::TextureHandle, 10>& digits,
                 const Imguihelper::TextureHandle& percentSign);
