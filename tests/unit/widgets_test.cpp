// The drawing helpers, read back from the draw list of a headless frame.
#include "ui/widgets.h"
#include "support/imgui_headless.h"
#include "ui/assets.h"
#include "ui/screen_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using testsupport::DrawnShape;

// Begin() and shapesOf() must be given the same name, or the shapes would be looked up in another
// window.
const char* kWindow = "Hello, world!";

// One frame with the screen's window around draw(); returns what the window drew.
std::vector<DrawnShape> drawFrame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(850, 580));
    ImGui::Begin(kWindow, nullptr, 15);
    draw();
    ImGui::End();
    // The draw lists are complete only after Render(), so the shapes are read after it.
    ImGui::Render();
    return testsupport::shapesOf(kWindow);
}

// The shapes drawn after the window's own background.
std::vector<DrawnShape> withoutWindowBackground(std::vector<DrawnShape> shapes) {
    // The background is the first shape in the window's list. The check for an empty list matters
    // because erasing begin() of an empty vector is undefined.
    if (!shapes.empty()) shapes.erase(shapes.begin());
    return shapes;
}

// Reads x, y, z and w from bits 0, 8, 16 and 24 of the packed colour. The tolerance of one step
// allows for rounding either way: 0.682 becomes 173.91, which may be stored as 173 or 174.
void expectChannelsNear(ImU32 actual, const ImVec4& expected, const std::string& what) {
    const float want[4] = {expected.x, expected.y, expected.z, expected.w};
    for (int c = 0; c < 4; ++c) {
        const int got = static_cast<int>((actual >> (8 * c)) & 0xff);
        EXPECT_NEAR(got, want[c] * 255.0f, 1.0f) << what << ", channel " << c;
    }
}

// Linear blend of each channel: t = 0 gives a, t = 1 gives b. With t = 0.5 the bar's end colours
// give (0.05, 0.706, 0.888, 1).
ImVec4 mix(const ImVec4& a, const ImVec4& b, float t) {
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}

// Recovers centre and radius from the bounding box. More than four vertices is what tells a circle
// from a rectangle of the same extent.
void expectCircle(const DrawnShape& shape, float cx, float cy, float r, const std::string& what) {
    EXPECT_GT(shape.vertices, 4) << what;
    EXPECT_NEAR((shape.min.x + shape.max.x) * 0.5f, cx, 0.01f) << what;
    EXPECT_NEAR((shape.min.y + shape.max.y) * 0.5f, cy, 0.01f) << what;
    EXPECT_NEAR((shape.max.x - shape.min.x) * 0.5f, r, 0.01f) << what;
}

// Takes x0 and x1 in either order, because the narrow fill runs backwards: for the 40 × 20 bar at
// 0.3 it goes from 60 + 10 = 70 to 72 - 10 = 62.
void expectRect(const DrawnShape& shape, float x0, float y0, float x1, float y1, const std::string& what) {
    EXPECT_EQ(shape.vertices, 4) << what;
    EXPECT_NEAR(shape.min.x, std::min(x0, x1), 0.001f) << what;
    EXPECT_NEAR(shape.max.x, std::max(x0, x1), 0.001f) << what;
    EXPECT_NEAR(shape.min.y, y0, 0.001f) << what;
    EXPECT_NEAR(shape.max.y, y1, 0.001f) << what;
}

class WidgetsTest : public ::testing::Test {
protected:
    testsupport::HeadlessImGui imgui;
};

const ImVec4 kTrack(0.16f, 0.16f, 0.259f, 1.0f);
const ImVec4 kStart(0.0f, 0.682f, 1.0f, 1.0f);
const ImVec4 kEnd(0.1f, 0.73f, 0.776f, 1.0f);

// How the filled part is built, which depends on its width against the bar's height, the width of
// two round ends. At 40 × 20, a fraction of 0.5 fills 20 and the ends just touch; 0.3 fills 12 and
// they overlap. Wider fills get the 32 gradient slices between the ends, and a fraction of zero or
// less gets no fill.
enum class Fill { None, Slices, Touching, Narrow };

TEST_F(WidgetsTest, ProgressBarGeometryAndColours) {
    struct Case {
        float fraction;
        ImVec2 size;
        Fill fill;
        float fillEnd;  // x of the fill's right end (x + w × clamped fraction)
    };
    const int x = 60, y = 458;
    const Case cases[] = {
        {0.0f, {730, 12}, Fill::None, 0},
        {-0.25f, {730, 12}, Fill::None, 0},
        {0.01f, {730, 12}, Fill::Slices, 60 + 730 * 0.05f},  // raised to 0.05
        {0.37f, {730, 12}, Fill::Slices, 60 + 730 * 0.37f},
        {1.0f, {730, 12}, Fill::Slices, 790},
        {1.5f, {730, 12}, Fill::Slices, 790},  // limited to 1.0
        {0.5f, {40, 20}, Fill::Touching, 80},  // fill exactly as wide as the round ends
        {0.3f, {40, 20}, Fill::Narrow, 72},    // fill narrower than the round ends
    };
    for (const Case& c : cases) {
        const std::string what = "fraction " + std::to_string(c.fraction) + " width " + std::to_string(c.size.x);
        ImVec2 cursorAfter;
        auto shapes = withoutWindowBackground(drawFrame([&] {
            Imguihelper::RoundedProgressBar(x, y, c.fraction, c.size, kTrack, kStart, kEnd);
            // Read inside the frame, while the window is still current. The bar must leave the
            // cursor at its own top left corner.
            cursorAfter = ImGui::GetCursorScreenPos();
        }));
        EXPECT_FLOAT_EQ(cursorAfter.x, x) << what;
        EXPECT_FLOAT_EQ(cursorAfter.y, y) << what;

        const float w = c.size.x, h = c.size.y, r = h / 2, cy = y + r;
        // Three shapes make up the track: a rectangle and two ends. A sliced fill adds 32 slices
        // and two ends, 37 in all; a touching fill adds only its ends, making 5; a narrow one adds
        // a rectangle as well, making 6.
        const size_t expectedCount = c.fill == Fill::None     ? 3
                                     : c.fill == Fill::Slices ? 3 + 32 + 2
                                                              : 3 + (c.fill == Fill::Narrow) + 2;
        // Fatal, because the fixed indices below are valid only with this count.
        ASSERT_EQ(shapes.size(), expectedCount) << what;

        expectRect(shapes[0], x + r, y, x + w - r, y + h, what + " track");
        expectCircle(shapes[1], x + r, cy, r, what + " track left end");
        expectCircle(shapes[2], x + w - r, cy, r, what + " track right end");
        for (int i = 0; i < 3; ++i) expectChannelsNear(shapes[i].colour, kTrack, what + " track");
        if (c.fill == Fill::None) continue;

        // The fill's ends are the last two shapes, drawn over the slices or the narrow rectangle,
        // so they are found by counting from the back.
        const DrawnShape& leftEnd = shapes[expectedCount - 2];
        const DrawnShape& rightEnd = shapes[expectedCount - 1];
        expectCircle(leftEnd, x + r, cy, r, what + " fill left end");
        // For the touching fill this is the same circle as the left end: 80 - 10 = 70 = 60 + 10.
        expectCircle(rightEnd, c.fillEnd - r, cy, r, what + " fill right end");

        if (c.fill == Fill::Slices) {
            expectChannelsNear(leftEnd.colour, kStart, what + " left end");
            expectChannelsNear(rightEnd.colour, kEnd, what + " right end");
            // Slices run half a point past both end circles' centres, edge to edge.
            EXPECT_NEAR(shapes[3].min.x, x + r - 0.5f, 0.001f) << what;
            // Index 34 is the last slice, 3 + 31. At a fraction of 0.37 the fill ends at 330.1, so
            // the slices span 65.5 to 324.6.
            EXPECT_NEAR(shapes[34].max.x, c.fillEnd - r + 0.5f, 0.01f) << what;
            for (int i = 0; i < 32; ++i) {
                const DrawnShape& slice = shapes[3 + i];
                const std::string sliceWhat = what + " slice " + std::to_string(i);
                // The slice's own x values are passed in, so this checks only its four vertices
                // and its full height. The horizontal placement follows from the two outer edges
                // above and the joins below.
                expectRect(slice, slice.min.x, y, slice.max.x, y + h, sliceWhat);
                if (i > 0) {
                    // shapes[2 + i] is the slice before this one; a shared edge leaves neither a
                    // gap nor an overlap.
                    EXPECT_FLOAT_EQ(slice.min.x, shapes[2 + i].max.x) << sliceWhat;
                }
                // Each slice has the colour at its middle: 1/64 of the way for the first, 63/64
                // for the last.
                expectChannelsNear(slice.colour, mix(kStart, kEnd, (2 * i + 1) / 64.0f), sliceWhat);
            }
        } else if (c.fill == Fill::Touching) {
            expectChannelsNear(leftEnd.colour, kStart, what + " left end");
            expectChannelsNear(rightEnd.colour, kEnd, what + " right end");
        } else {
            // Overlapping ends leave no room for a gradient, so the rectangle and both ends share
            // the average colour.
            const ImVec4 mean = mix(kStart, kEnd, 0.5f);
            expectRect(shapes[3], x + r, y, c.fillEnd - r, y + h, what + " narrow fill");
            for (size_t i = 3; i < expectedCount; ++i)
                expectChannelsNear(shapes[i].colour, mean, what + " mean colour");
        }
    }
}

TEST_F(WidgetsTest, ImageFitsItsBoxAndLeavesTheCursor) {
    struct Case {
        int x, y, width, height;
        int textureWidth, textureHeight;
        bool keepAspect;
        ImVec2 min, max;
    };
    // With the aspect kept, the smaller of the two scales applies and the spare room is split
    // evenly. The tall picture, 50 × 100 in a box of 30 × 30, is scaled by 0.3 to 15 × 30, leaving
    // 7.5 on each side.
    const Case cases[] = {
        {0, 0, 850, 580, 1700, 1160, true, {0, 0}, {850, 580}},      // scale 0.5 fills the box
        {10, 20, 30, 30, 100, 50, true, {10, 27.5f}, {40, 42.5f}},   // wide: 30 × 15, 7.5 below the top
        {10, 20, 30, 30, 50, 100, true, {17.5f, 20}, {32.5f, 50}},   // tall: centred across
        {555, 504, 88, 40, 352, 160, true, {555, 504}, {643, 544}},  // the open-URL button
        {10, 20, 30, 30, 100, 50, false, {10, 20}, {40, 50}},        // stretched
    };
    for (const Case& c : cases) {
        const std::string what = "box " + std::to_string(c.width) + "x" + std::to_string(c.height) + " picture " +
                                 std::to_string(c.textureWidth) + "x" + std::to_string(c.textureHeight);
        ImVec2 before, after;
        auto shapes = drawFrame([&] {
            // A point that is no corner of any box above, so a cursor left at the picture would be
            // noticed.
            ImGui::SetCursorScreenPos(ImVec2(123, 77));
            before = ImGui::GetCursorScreenPos();
            Imguihelper::Image(c.x, c.y, c.width, c.height,
                               testsupport::fakeTexture(42, c.textureWidth, c.textureHeight), c.keepAspect);
            after = ImGui::GetCursorScreenPos();
        });
        // Picks out the picture by its texture id, since the list also holds the window's own
        // shapes.
        auto pictures = testsupport::picturesOf(shapes, reinterpret_cast<ImTextureID>(42));
        ASSERT_EQ(pictures.size(), 1u) << what;
        EXPECT_FLOAT_EQ(pictures[0].min.x, c.min.x) << what;
        EXPECT_FLOAT_EQ(pictures[0].min.y, c.min.y) << what;
        EXPECT_FLOAT_EQ(pictures[0].max.x, c.max.x) << what;
        EXPECT_FLOAT_EQ(pictures[0].max.y, c.max.y) << what;
        EXPECT_EQ(pictures[0].colour, IM_COL32_WHITE) << what << ": untinted";
        EXPECT_FLOAT_EQ(after.x, before.x) << what;
        EXPECT_FLOAT_EQ(after.y, before.y) << what;
    }
}

TEST_F(WidgetsTest, ImageWithAnEmptyHandleDrawsNothing) {
    // The window draws shapes of its own, so the count is compared with that of an empty frame
    // instead of zero.
    const size_t plain = drawFrame([] {}).size();
    auto shapes = drawFrame([] { Imguihelper::Image(0, 0, 30, 30, Imguihelper::TextureHandle(), true); });
    EXPECT_EQ(shapes.size(), plain);
}

TEST_F(WidgetsTest, PercentFigurePlacesDigitsAndSign) {
    const intptr_t sign = testsupport::kPercent;
    struct Case {
        int value;
        int missing;                                    // digit left empty (10: the sign), or -1
        std::vector<std::pair<intptr_t, float>> drawn;  // picture id (digit or sign) and its x
    };
    // Pictures start at x = 499, and each digit moves the next one 12 to the right, so 100 puts
    // its sign at 499 + 36 = 535. An empty handle takes up no room: without the 0, the sign of 100
    // follows the 1 at 511. Values outside 0 to 100 draw nothing at all.
    const Case cases[] = {
        {0, -1, {{0, 499}, {sign, 511}}},
        {7, -1, {{7, 499}, {sign, 511}}},
        {10, -1, {{1, 499}, {0, 511}, {sign, 523}}},
        {42, -1, {{4, 499}, {2, 511}, {sign, 523}}},
        {100, -1, {{1, 499}, {0, 511}, {0, 523}, {sign, 535}}},
        {42, 4, {{2, 499}, {sign, 511}}},  // a missing digit shifts the rest left
        {100, 0, {{1, 499}, {sign, 511}}},
        {42, 10, {{4, 499}, {2, 511}}},  // no sign picture
        {-1, -1, {}},
        {101, -1, {}},
    };
    for (const Case& c : cases) {
        const std::string what = "value " + std::to_string(c.value) + " missing " + std::to_string(c.missing);
        std::array<Imguihelper::TextureHandle, 10> digits;
        // Each digit has its own texture id, from which the loop below tells which picture was
        // drawn. The textures are twice the drawn size.
        for (intptr_t d = 0; d < 10; ++d) digits[d] = testsupport::fakeTexture(testsupport::kDigit0 + d, 24, 48);
        Imguihelper::TextureHandle percent = testsupport::fakeTexture(sign, 42, 48);
        if (c.missing == 10) percent = Imguihelper::TextureHandle();
        if (c.missing >= 0 && c.missing < 10) digits[c.missing] = Imguihelper::TextureHandle();
        // Where the launcher's screen puts the figure.
        const ui::Rect where = ui::launcherScreen().rows[ui::launcherScreen().row("figure")].where;
        auto shapes = drawFrame([&] { drawPercent(where, c.value, digits, percent); });

        std::vector<std::pair<intptr_t, float>> drawn;
        for (const DrawnShape& shape : shapes) {
            const intptr_t id = reinterpret_cast<intptr_t>(shape.texture);
            // Skips the window's own shapes. This works because the digits' ids and the sign's lie
            // within one range, with the sign's at its upper end.
            if (id < testsupport::kDigit0 || id > sign) continue;
            drawn.push_back({id == sign ? sign : id - testsupport::kDigit0, shape.min.x});
            // Digits are 12 × 24 and the sign 21 × 24, all with the lower edge at 525.
            EXPECT_FLOAT_EQ(shape.max.x - shape.min.x, id == sign ? 21.0f : 12.0f) << what;
            EXPECT_FLOAT_EQ(shape.min.y, 501.0f) << what;
            EXPECT_FLOAT_EQ(shape.max.y, 525.0f) << what;
        }
        // Compares the order too: pictures must be drawn from left to right, with the sign last.
        EXPECT_EQ(drawn, c.drawn) << what;
    }
}

}  // namespace
