// A Dear ImGui context without a renderer, and a reader of what a window drew.
// Used by the screen, widget and picture tests.
#pragma once

#include "ui/assets.h"
#include "ui/textures.h"

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace ui {
class Screen;
}

namespace testsupport {

// While it lives: a current context with an 850 × 580 display, a built font atlas,
// the shell's style (no window rounding or border), plain (not anti-aliased) fills
// so that shapes keep their exact corners, and no settings file.
class HeadlessImGui {
public:
    HeadlessImGui();
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;
};

// One filled shape of a draw list: a rectangle or picture (4 vertices) or a circle.
struct DrawnShape {
    ImTextureID texture;
    ImU32 colour;  // of its first vertex
    ImVec2 min;    // bounds of its vertices
    ImVec2 max;
    int vertices;
};

// After ImGui::Render: the shapes that the named window drew, in drawing order.
std::vector<DrawnShape> shapesOf(const char* window);
// The shapes that use texture id (pictures), in drawing order.
std::vector<DrawnShape> picturesOf(const std::vector<DrawnShape>& shapes, ImTextureID id);

// A fake texture handle: any non-null id that tests recognise, with a pixel size.
Imguihelper::TextureHandle fakeTexture(intptr_t id, int width, int height);

// Ids that installFakePictures gives the screen's pictures.
enum FakeId : intptr_t {
    kBackground0 = 1,  // 1..5 for the five frames
    kCaption = 10,
    kFailure = 11,
    kButton = 12,
    kButtonHover = 13,
    kCloseHover = 14,
    kRetry = 15,
    kRetryHover = 16,
    kDigit0 = 100,  // 100..109 for the digits
    kPercent = 110,
};
// Sets every picture of the launcher's screen to a fake handle of the size of the shipped picture.
void installFakePictures(ui::Screen& screen);

}  // namespace testsupport
