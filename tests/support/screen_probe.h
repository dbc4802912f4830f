// Test-only access to a screen's insides: states and background indexes that the
// screen's own operations never produce. Used by the screen and timer tests.
#pragma once

#include "ui/screen.h"

#include <cstdint>

class ScreenProbe {
public:
    explicit ScreenProbe(ui::Screen& screen) : s(screen) {}

    // A state value outside the enumeration, as a corrupted store would leave it.
    void setRawState(int32_t value) { s.downloadStatus.store(static_cast<ui::ScreenState>(value)); }
    // Any background index, also one outside 0..4.
    void setBackgroundIndex(int32_t index) { s.backgroundImageIndex.store(index); }

private:
    ui::Screen& s;
};
