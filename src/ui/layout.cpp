// The layout's arithmetic: scale, window size, corner radius, pictures.
#include "ui/layout.h"

#include <algorithm>
#include <cmath>

namespace ui {

bool isInside(const Rect& rect, float x, float y) {
    const float left = static_cast<float>(rect.x);
    const float top = static_cast<float>(rect.y);
    return left <= x && x <= left + static_cast<float>(rect.width) && top <= y &&
           y <= top + static_cast<float>(rect.height);
}

PixelRect Layout::inPixels(const Rect& rect) const {
    return PixelRect{static_cast<float>(rect.x) * scale, static_cast<float>(rect.y) * scale,
                     static_cast<float>(rect.width) * scale, static_cast<float>(rect.height) * scale};
}

namespace {

// ⌊units · s⌋, where a product a rounding error away from a whole number is that number
// (a scale made to fit a work area gives exactly the work area's size).
int scaledDown(int units, double s) {
    const double exact = units * s;
    const double whole = std::round(exact);
    return static_cast<int>(std::abs(exact - whole) < 1e-6 ? whole : std::floor(exact));
}

}  // namespace

Layout layoutFor(float contentScale, int workAreaWidth, int workAreaHeight) {
    // Below 1 (or unknown) the window keeps the layout's own size.
    double s = std::isfinite(contentScale) ? std::max(1.0, static_cast<double>(contentScale)) : 1.0;
    if (workAreaWidth > 0 && workAreaHeight > 0) {
        const double fits = std::min(static_cast<double>(workAreaWidth) / kLayoutWidth,
                                     static_cast<double>(workAreaHeight) / kLayoutHeight);
        s = std::max(1.0, std::min(s, fits));
    }
    Layout layout;
    layout.scale = static_cast<float>(s);
    layout.windowWidth = scaledDown(kLayoutWidth, s);
    layout.windowHeight = scaledDown(kLayoutHeight, s);
    layout.cornerRadius = static_cast<int>(std::lround(kLayoutCornerRadius * s));
    layout.pictureScale = s >= 1.5 ? 2 : 1;
    layout.framebufferScaleX = static_cast<float>(layout.windowWidth) / kLayoutWidth;
    layout.framebufferScaleY = static_cast<float>(layout.windowHeight) / kLayoutHeight;
    return layout;
}

}  // namespace ui
