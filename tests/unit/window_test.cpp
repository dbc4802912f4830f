// Window geometry (centring, rounded corners) and the frame pacing schedule.
#include "platform/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using platform::Strip;

// The right and lower edges are exclusive: a strip with x = 0 and width 850 covers pixels 0 to
// 849.
bool covered(const std::vector<Strip>& strips, int x, int y) {
    for (const Strip& s : strips) {
        if (x >= s.x && x < s.x + s.width && y >= s.y && y < s.y + s.height) return true;
    }
    return false;
}

// Pixel centre inside the rounded rectangle: within radius of the inner rectangle.
bool insideRoundedRectangle(int width, int height, int radius, int x, int y) {
    // Measured from the middle of the pixel. With radius 20, pixel (7, 7) is 12.5 from the inner
    // corner on each axis, a distance of 17.7, and so inside; (5, 5) is 14.5 away on each axis, a
    // distance of 20.5, and so outside.
    const double cx = x + 0.5;
    const double cy = y + 0.5;
    // std::clamp needs its lower bound not to exceed the upper one, so the radius may be at most
    // half of either side. The sizes compared with this function keep to that; a larger radius has
    // its own test.
    const double nearestX = std::clamp(cx, double(radius), double(width - radius));
    const double nearestY = std::clamp(cy, double(radius), double(height - radius));
    return std::hypot(cx - nearestX, cy - nearestY) <= radius;
}

TEST(WindowGeometry, CentresInTheWorkArea) {
    struct Case {
        int areaX, areaY, areaWidth, areaHeight;
        int expectedX, expectedY;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, 1280, 1024, 215, 222},
        {0, 0, 1920, 1080, 535, 250},
        {0, 27, 1920, 1053, 535, 263},      // panel on top
        {1920, 0, 1280, 1024, 2135, 222},   // second monitor to the right
        {0, 0, 800, 600, -25, 10},          // smaller than the window
    };
    // clang-format on
    for (const Case& c : cases) {
        // Half the spare room is added to the area's origin. Below the panel that is 27 + (1053 -
        // 580) / 2 = 27 + 236, the half pixel being dropped. An area narrower than the window
        // gives a negative offset: (800 - 850) / 2 = -25.
        const platform::Point at = platform::centredPosition(c.areaX, c.areaY, c.areaWidth, c.areaHeight, 850, 580);
        EXPECT_EQ(at.x, c.expectedX) << "area at " << c.areaX << "," << c.areaY;
        EXPECT_EQ(at.y, c.expectedY) << "area at " << c.areaX << "," << c.areaY;
    }
}

// Spot checks at the four corners and along the edges. In the top row the arc begins between
// pixels 15 and 16: their centres are 4.5 and 3.5 across and 19.5 up from the arc's centre, giving
// distances of 20.01 and 19.81.
TEST(WindowGeometry, CornersAreCutAtRadiusTwenty) {
    const auto strips = platform::roundedRectangle(850, 580, 20);
    struct Case {
        int x, y;
        bool inside;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, false},     {849, 0, false},   {0, 579, false},   {849, 579, false},
        {5, 5, false},     {844, 5, false},   {5, 574, false},   {844, 574, false},
        {7, 7, true},      {842, 7, true},    {7, 572, true},    {842, 572, true},
        {15, 0, false},    {16, 0, true},     {833, 0, true},    {834, 0, false},  // edge of the top arc
        {0, 19, true},     {0, 20, true},     {0, 560, true},    {425, 0, true},
        {425, 579, true},  {849, 290, true},  {850, 290, false}, {425, 580, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(covered(strips, c.x, c.y), c.inside) << "pixel " << c.x << "," << c.y;
    }
}

TEST(WindowGeometry, StripsCoverExactlyTheRoundedRectangle) {
    struct Case {
        int width, height, radius;
    };
    // Beside the real window size: a height of exactly twice the radius, which leaves no straight
    // side, odd sizes just above that limit, and a radius of 0, which must give the full
    // rectangle.
    const Case cases[] = {{850, 580, 20}, {100, 40, 20}, {41, 41, 20}, {30, 30, 0}, {60, 21, 7}};
    for (const Case& c : cases) {
        const auto strips = platform::roundedRectangle(c.width, c.height, c.radius);
        // Banded from top to bottom, as the X server expects, and inside the window.
        for (size_t i = 0; i < strips.size(); ++i) {
            const Strip& s = strips[i];
            EXPECT_GE(s.x, 0);
            EXPECT_LE(s.x + s.width, c.width);
            EXPECT_GT(s.height, 0);
            if (i > 0) {
                // Each strip starts where the one above ends, so no row is skipped or covered
                // twice.
                EXPECT_EQ(s.y, strips[i - 1].y + strips[i - 1].height);
            }
        }
        // front() and back() are undefined on an empty vector, so this has to stop the test first.
        ASSERT_FALSE(strips.empty());
        EXPECT_EQ(strips.front().y, 0);
        EXPECT_EQ(strips.back().y + strips.back().height, c.height);
        // Counted instead of checked pixel by pixel: 850 × 580 is 493,000 pixels, and a wrong
        // shape would flood the log.
        int mismatches = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                if (covered(strips, x, y) != insideRoundedRectangle(c.width, c.height, c.radius, x, y)) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << c.width << "x" << c.height << " radius " << c.radius;
    }
}

TEST(WindowGeometry, RadiusLargerThanHalfTheWindowIsClamped) {
    // A radius of 100 acts as 20, half the side, which turns the square into a circle: the middles
    // of the edges are covered, while (2, 2) is about 24.7 from the centre and is not.
    const auto strips = platform::roundedRectangle(40, 40, 100);
    EXPECT_TRUE(covered(strips, 20, 0));
    EXPECT_TRUE(covered(strips, 0, 20));
    EXPECT_FALSE(covered(strips, 2, 2));
    // With no width there is nothing to cover, so the list is empty instead of holding strips of
    // zero width.
    EXPECT_TRUE(platform::roundedRectangle(0, 580, 20).empty());
}

}  // namespace
