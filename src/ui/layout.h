// The screen's 850 × 580 layout on a desktop of any scale: window size, corner radius, active
// areas in pixels, which pictures. Used by the start-up (window, pictures, fonts) and the screen.
#pragma once

#include <cstdint>

namespace ui {

// The layout's own units: every place on the screen is given in them.
inline constexpr int kLayoutWidth = 850;
inline constexpr int kLayoutHeight = 580;
inline constexpr int kLayoutCornerRadius = 20;

// A place on the screen, in layout units (scale 1, origin top left); for a button all
// four edges belong to it.
struct Rect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};
bool isInside(const Rect& rect, float x, float y);

// A rectangle in window pixels.
struct PixelRect {
    float x;
    float y;
    float width;
    float height;
};

struct Layout {
    float scale = 1.0f;  // window pixels per layout unit
    int windowWidth = kLayoutWidth;
    int windowHeight = kLayoutHeight;
    int cornerRadius = kLayoutCornerRadius;  // of the window's shape, in pixels
    // The pictures' textures: 1 resampled to their drawn size (as at scale 1), 2 the 2×
    // pictures at full resolution (the 4× ones resampled to 2×).
    int pictureScale = 1;
    // Framebuffer pixels per layout unit on each axis (the window's size is whole pixels).
    float framebufferScaleX = 1.0f;
    float framebufferScaleY = 1.0f;

    // A layout rectangle in window pixels.
    PixelRect inPixels(const Rect& rect) const;
};

// The layout for a desktop content scale (Xft.dpi / 96 on X11) and the monitor's work
// area: s is the content scale, at least 1 and at most what lets the window fit the
// work area (a work area of 0 × 0, unknown, sets no limit); the window is
// ⌊850·s⌋ × ⌊580·s⌋ pixels and its corners are cut at round(20·s).
Layout layoutFor(float contentScale, int workAreaWidth, int workAreaHeight);

}  // namespace ui
