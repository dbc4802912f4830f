// Headless Dear ImGui for tests, and a reader of draw lists.
#include "imgui_headless.h"

#include "ui/assets.h"
#include "ui/screen.h"

#include <imgui_internal.h>

#include <algorithm>

namespace testsupport {

// Lets drawing code run without a window or graphics card and reads back what it drew. The
// constructor prepares what a frame needs, with square corners and plain fills that keep shapes
// simple to measure. After rendering, shapesOf rebuilds shapes from a window's triangles, and
// picturesOf selects them by the ids that installFakePictures handed out.
HeadlessImGui::HeadlessImGui() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(850, 580);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // The pixels are not used; the call is made because it builds the font atlas, without which a
    // frame cannot start.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0.0f;
    style.WindowBorderSize = 0.0f;
    style.AntiAliasedFill = false;
}

HeadlessImGui::~HeadlessImGui() { ImGui::DestroyContext(); }

std::vector<DrawnShape> shapesOf(const char* window) {
    std::vector<DrawnShape> shapes;
    ImGuiWindow* found = ImGui::FindWindowByName(window);
    // A window that was never begun gives an empty list, not an error.
    if (!found || !found->DrawList) return shapes;
    const ImDrawList& list = *found->DrawList;
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        if (cmd.UserCallback) continue;
        // Each shape is a fan: all its triangles start at the shape's first vertex.
        unsigned int base = ~0u;
        for (unsigned int i = 0; i + 2 < cmd.ElemCount; i += 3) {
            unsigned int tri[3];
            // Indices count from the command's own vertex offset, so it is added to get positions
            // in the whole buffer.
            for (int k = 0; k < 3; ++k) tri[k] = cmd.VtxOffset + list.IdxBuffer[cmd.IdxOffset + i + k];
            // A rectangle with indices 0,1,2 and 0,2,3 opens one shape at vertex 0; the first
            // triangle raises its count from 1 to 3, the second to 4. base starts anew for each
            // command, so shapes never join across commands.
            if (tri[0] != base) {
                base = tri[0];
                const ImDrawVert& v = list.VtxBuffer[base];
                shapes.push_back({cmd.TextureId, v.col, v.pos, v.pos, 1});
            }
            DrawnShape& shape = shapes.back();
            const unsigned int last = std::max(tri[1], tri[2]);
            for (unsigned int k = base + shape.vertices; k <= last; ++k) {
                const ImVec2 p = list.VtxBuffer[k].pos;
                shape.min = ImVec2(std::min(shape.min.x, p.x), std::min(shape.min.y, p.y));
                shape.max = ImVec2(std::max(shape.max.x, p.x), std::max(shape.max.y, p.y));
            }
            shape.vertices = static_cast<int>(std::max<unsigned int>(shape.vertices, last - base + 1));
        }
    }
    return shapes;
}

std::vector<DrawnShape> picturesOf(const std::vector<DrawnShape>& shapes, ImTextureID id) {
    std::vector<DrawnShape> found;
    for (const DrawnShape& shape : shapes) {
        if (shape.texture == id) found.push_back(shape);
    }
    return found;
}

Imguihelper::TextureHandle fakeTexture(intptr_t id, int width, int height) {
    Imguihelper::TextureHandle handle;
    // The id is only a number in pointer form, to be compared and never dereferenced.
    handle.id = reinterpret_cast<ImTextureID>(id);
    handle.width = width;
    handle.height = height;
    return handle;
}

void installFakePictures(ui::Screen& screen) {
    const char* const backgrounds[] = {"p1_2x", "p2_2x", "p3_2x", "p4_2x", "p5_2x"};
    // The ids run from 1 to 5 in the order of the names, and 1700 × 1160 is twice the 850 × 580
    // display.
    for (intptr_t i = 0; i < 5; ++i) screen.picture(backgrounds[i]) = fakeTexture(kBackground0 + i, 1700, 1160);
    screen.picture("downloading_2x") = fakeTexture(kCaption, 346, 32);
    screen.picture("downError_2x") = fakeTexture(kFailure, 544, 32);
    screen.picture("download_4x") = fakeTexture(kButton, 352, 160);
    screen.picture("download_hover_4x") = fakeTexture(kButtonHover, 352, 160);
    screen.picture("close_hover_4x") = fakeTexture(kCloseHover, 120, 120);
    screen.picture("retry_4x") = fakeTexture(kRetry, 352, 160);
    screen.picture("retry_hover_4x") = fakeTexture(kRetryHover, 352, 160);
    for (intptr_t d = 0; d < 10; ++d) screen.picture(kDigitPictures[d]) = fakeTexture(kDigit0 + d, 24, 48);
    screen.picture(kPercentPicture) = fakeTexture(kPercent, 42, 48);
}

}  // namespace testsupport
