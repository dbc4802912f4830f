// The screen's drawing helpers, on the current window's draw list.
#include "ui/widgets.h"

#include <algorithm>

namespace Imguihelper {

// Draws pictures, a pill-shaped progress bar and a percent figure at screen positions in the
// current Dear ImGui window. Image submits an item at a moved cursor and then restores the cursor,
// while RoundedProgressBar paints straight onto the draw list and leaves the cursor at its own
// corner. drawPercent places its digits and sign through Image, advancing x itself. No state is
// kept between calls, so the caller draws everything anew in each frame.
void Image(int x, int y, int width, int height, const TextureHandle& texture, bool keepAspect) {
    if (!texture) return;
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImVec2 corner(static_cast<float>(x), static_cast<float>(y));
    ImVec2 size(static_cast<float>(width), static_cast<float>(height));
    if (keepAspect) {
        const float tw = static_cast<float>(texture.width);
        const float th = static_cast<float>(texture.height);
        // The smaller ratio makes both sides fit. A 200 × 100 picture in a 100 × 100 box gets
        // min(1, 0.5) = 0.5, is drawn 100 × 50 and moves down by 25. The handle check above rules
        // out a division by zero.
        const float scale = std::min(size.y / th, size.x / tw);
        const ImVec2 drawn(tw * scale, th * scale);
        corner = ImVec2(corner.x + (size.x - drawn.x) * 0.5f, corner.y + (size.y - drawn.y) * 0.5f);
        size = drawn;
    }
    ImGui::SetCursorScreenPos(corner);
    ImGui::Image(texture.id, size, ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
    ImGui::SetCursorScreenPos(cursor);
}

void RoundedProgressBar(int x, int y, float fraction, const ImVec2& size, const ImVec4& background,
                        const ImVec4& fillStart, const ImVec4& fillEnd) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float left = static_cast<float>(x);
    const float top = static_cast<float>(y);
    const float w = size.x;
    const float h = size.y;
    const float r = h * 0.5f;
    const float cy = top + r;
    // A small positive fraction is raised to 0.05 so that progress shows, and anything above 1 is
    // cut to 1. Zero and negative values pass through and draw the track alone.
    const float f = fraction > 0.0f ? std::min(std::max(fraction, 0.05f), 1.0f) : fraction;

    const ImU32 track = ImGui::ColorConvertFloat4ToU32(background);
    // The track is a rectangle between the centres of two end circles whose radius is half the
    // height.
    draw->AddRectFilled(ImVec2(left + r, top), ImVec2(left + w - r, top + h), track);
    draw->AddCircleFilled(ImVec2(left + r, cy), r, track);
    draw->AddCircleFilled(ImVec2(left + w - r, cy), r, track);

    if (f > 0.0f) {
        const float fe = left + w * f;
        const float fw = f * w;
        // The fill has room for both end circles. With size 400 × 20, a fraction of 0.5 gives 200
        // against 20; at exactly 20 the circles coincide and no strip is needed between them.
        if (fw >= 2.0f * r) {
            if (fw > 2.0f * r) {
                // 32 slices, each in the gradient's colour at its middle; they reach
                // half a point past the end circles' centres so no seam shows.
                const float sx = left + r - 0.5f;
                // For that 200 wide fill the strip runs from left + 9.5 to left + 190.5, so span
                // is 181.
                const float span = (fe - r + 0.5f) - sx;
                for (int i = 0; i < 32; ++i) {
                    // The middle of slice i: t goes from 1/64 to 63/64, close to the plain end
                    // colours of the circles.
                    const float t = (i / 32.0f + (i + 1) / 32.0f) * 0.5f;
                    const ImVec4 c(
                        fillStart.x + (fillEnd.x - fillStart.x) * t, fillStart.y + (fillEnd.y - fillStart.y) * t,
                        fillStart.z + (fillEnd.z - fillStart.z) * t, fillStart.w + (fillEnd.w - fillStart.w) * t);
                    draw->AddRectFilled(ImVec2(sx + span * i / 32.0f, top),
                                        ImVec2(sx + span * (i + 1) / 32.0f, top + h),
                                        ImGui::ColorConvertFloat4ToU32(c));
                }
            }
            // Drawn after the slices, so the circles cover the strip's overlapping ends.
            draw->AddCircleFilled(ImVec2(left + r, cy), r, ImGui::ColorConvertFloat4ToU32(fillStart));
            draw->AddCircleFilled(ImVec2(fe - r, cy), r, ImGui::ColorConvertFloat4ToU32(fillEnd));
        } else {
            // Too short for a gradient: one flat colour, the average of both ends in each channel.
            const ImU32 mean = ImGui::ColorConvertFloat4ToU32(
                ImVec4((fillStart.x + fillEnd.x) * 0.5f, (fillStart.y + fillEnd.y) * 0.5f,
                       (fillStart.z + fillEnd.z) * 0.5f, (fillStart.w + fillEnd.w) * 0.5f));
            draw->AddRectFilled(ImVec2(left + r, top), ImVec2(fe - r, top + h), mean);
            draw->AddCircleFilled(ImVec2(left + r, cy), r, mean);
            draw->AddCircleFilled(ImVec2(fe - r, cy), r, mean);
        }
    }

    // Draw list shapes take no layout space, so Dummy claims size at the current cursor before the
    // cursor moves to the bar's corner.
    ImGui::Dummy(size);
    ImGui::SetCursorScreenPos(ImVec2(left, top));
}

}  // namespace Imguihelper

void drawPercent(const ui::Rect& where, int value, const std::array<Imguihelper::TextureHandle, 10>& digits,
                 const Imguihelper::TextureHandle& percentSign) {
    if (value < 0 || value > 100) return;
    int shown[3];
    int count = 0;
    if (value == 100) {
        // A case of its own, since 100 / 10 would give 10, which is no index into digits.
        shown[0] = 1, shown[1] = 0, shown[2] = 0, count = 3;
    } else if (value >= 10) {
        // 47 becomes 4 and 7; values below 10 get no leading zero.
        shown[0] = value / 10, shown[1] = value % 10, count = 2;
    } else {
        shown[0] = value, count = 1;
    }

    // Digit pictures may differ in height, so each is placed upwards from this shared edge: with
    // bottom at 340, one 36 high starts at 304.
    const int bottom = where.y + where.height;
    int x = where.x;
    for (int i = 0; i < count; ++i) {
        const int d = shown[i];
        if (!digits[d]) continue;  // skipped: x stays
        Imguihelper::Image(x, bottom - numHeight[d], numWidth[d], numHeight[d], digits[d], true);
        x += numWidth[d];
    }
    // Looked up at compile time, so drawing does no search.
    constexpr const PictureSize* percent = findPictureSize(kPercentPicture);
    if (percentSign)
        Imguihelper::Image(x, bottom - percent->height, percent->width, percent->height, percentSign, true);
}
