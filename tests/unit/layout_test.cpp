// The layout at the desktop's scale: window size, corner radius, the active areas in
// window pixels and which pictures, at 1, 1.25, 1.5 and 2, and capped by the work area.
#include "ui/layout.h"
#include "ui/screen_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using ui::PixelRect;

struct Case {
    const char* name;
    float contentScale;
    int areaWidth, areaHeight;
    float scale;  // after the cap
    int width, height, radius, pictureScale;
    PixelRect close, download;  // x, y, width, height in window pixels
};

const Case kCases[] = {
    {"scale_1", 1.0f, 1280, 1024, 1.0f, 850, 580, 20, 1, {796, 24, 30, 30}, {555, 504, 88, 40}},
    {"scale_1_25", 1.25f, 3840, 2160, 1.25f, 1062, 725, 25, 1, {995, 30, 37.5f, 37.5f}, {693.75f, 630, 110, 50}},
    {"scale_1_5", 1.5f, 3840, 2160, 1.5f, 1275, 870, 30, 2, {1194, 36, 45, 45}, {832.5f, 756, 132, 60}},
    {"scale_2", 2.0f, 3840, 2160, 2.0f, 1700, 1160, 40, 2, {1592, 48, 60, 60}, {1110, 1008, 176, 80}},
    {"scale_3", 3.0f, 3840, 2160, 3.0f, 2550, 1740, 60, 2, {2388, 72, 90, 90}, {1665, 1512, 264, 120}},
    // A panel leaves 1600 × 1000: the height decides, and the window fills it exactly.
    {"scale_2_capped_by_the_work_area",
     2.0f,
     1600,
     1000,
     1000.0f / 580,
     1465,
     1000,
     34,
     2,
     {796000.0f / 580, 24000.0f / 580, 30000.0f / 580, 30000.0f / 580},
     {555000.0f / 580, 504000.0f / 580, 88000.0f / 580, 40000.0f / 580}},
    // Capped below 1.5: the pictures go back to their drawn size.
    {"scale_2_capped_below_1_5",
     2.0f,
     1280,
     720,
     720.0f / 580,
     1055,
     720,
     25,
     1,
     {796 * 720.0f / 580, 24 * 720.0f / 580, 30 * 720.0f / 580, 30 * 720.0f / 580},
     {555 * 720.0f / 580, 504 * 720.0f / 580, 88 * 720.0f / 580, 40 * 720.0f / 580}},
    // Never below the layout's own size: not for a small screen, nor a scale under 1.
    {"work_area_smaller_than_the_window", 1.0f, 800, 600, 1.0f, 850, 580, 20, 1, {796, 24, 30, 30}, {555, 504, 88, 40}},
    {"scale_below_1", 0.75f, 1280, 1024, 1.0f, 850, 580, 20, 1, {796, 24, 30, 30}, {555, 504, 88, 40}},
    {"scale_unknown",
     std::numeric_limits<float>::quiet_NaN(),
     1280,
     1024,
     1.0f,
     850,
     580,
     20,
     1,
     {796, 24, 30, 30},
     {555, 504, 88, 40}},
    {"work_area_unknown", 2.0f, 0, 0, 2.0f, 1700, 1160, 40, 2, {1592, 48, 60, 60}, {1110, 1008, 176, 80}},
};

class LayoutAtScale : public testing::TestWithParam<Case> {};

void expectRect(const PixelRect& actual, const PixelRect& expected, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-3) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-3) << what;
    EXPECT_NEAR(actual.width, expected.width, 1e-3) << what;
    EXPECT_NEAR(actual.height, expected.height, 1e-3) << what;
}

TEST_P(LayoutAtScale, WindowRectanglesAndPictures) {
    const Case& c = GetParam();
    const ui::Layout layout = ui::layoutFor(c.contentScale, c.areaWidth, c.areaHeight);
    EXPECT_FLOAT_EQ(layout.scale, c.scale);
    EXPECT_EQ(layout.windowWidth, c.width);
    EXPECT_EQ(layout.windowHeight, c.height);
    EXPECT_EQ(layout.cornerRadius, c.radius);
    EXPECT_EQ(layout.pictureScale, c.pictureScale);
    EXPECT_FLOAT_EQ(layout.framebufferScaleX, c.width / 850.0f);
    EXPECT_FLOAT_EQ(layout.framebufferScaleY, c.height / 580.0f);
    if (c.areaWidth > 0) {
        EXPECT_LE(layout.windowWidth, std::max(c.areaWidth, 850)) << "fits the work area";
        EXPECT_LE(layout.windowHeight, std::max(c.areaHeight, 580)) << "fits the work area";
    }
    const ui::ScreenTable& screen = ui::launcherScreen();
    const ui::Rect& closeRow = screen.rows[screen.row("close")].where;
    expectRect(layout.inPixels(closeRow), c.close, "close");
    expectRect(layout.inPixels(screen.rows[screen.row("openUrl")].where), c.download, "openUrl");

    // A pixel inside the scaled rectangle is inside the close button once divided by the
    // scale, as the screen divides the mouse; one just outside is not.
    const PixelRect close = layout.inPixels(closeRow);
    EXPECT_TRUE(ui::isInside(closeRow, (close.x + close.width / 2) / layout.scale,
                             (close.y + close.height / 2) / layout.scale));
    EXPECT_FALSE(ui::isInside(closeRow, (close.x - 0.5f) / layout.scale, close.y / layout.scale));
}

INSTANTIATE_TEST_SUITE_P(Scales, LayoutAtScale, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
