// A screen whose state and background index a test can set to values the screen's own
// operations never produce, through the protected part the screen documents for this.
// Used by the screen and timer tests.
#pragma once

#include "ui/screen.h"

#include <cstdint>

class ScreenProbe : public ui::Screen {
public:
    using ui::Screen::Screen;
    // A state value outside the enumeration, as a corrupted store would leave it.
    void setRawState(int32_t value) { downloadStatus.store(static_cast<ui::ScreenState>(value)); }
    // Any background index, also one outside 0..4.
    void setBackgroundIndex(int32_t index) { backgroundImageIndex.store(index); }
};
