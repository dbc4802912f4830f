// The screen's states. Used by the screen object, the redraw rule and the callbacks
// that move the screen from one state to another.
#pragma once

#include <cstdint>

namespace ui {

// Values as the downloader's reports have always set them: a progress report sets
// downloading, a finish report failed or finished.
enum class ScreenState : int32_t {
    downloading = 0,  // also the first state, while the version query runs
    failed = -1,      // the failure message and the open-URL button
    finished = 1,     // nothing but the background, the bar and the close hover
};

}  // namespace ui
