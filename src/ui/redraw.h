// What the screen shows, reduced to the values that change it, and the rule that says
// when a new frame is needed. Used by the application's frame loop.
#pragma once

#include "ui/screen_state.h"

#include <cstdint>
#include <string>

struct ScreenSnapshot {
    int32_t background = 0;  // picture of the background animation
    int32_t figure = 0;      // the percent figure as drawn
    ui::ScreenState status = ui::ScreenState::downloading;
    // By the screen's rows (bit i for row i, ui/screen_table.h): drawn, a button whose
    // hover and clicks count, a button under the pointer.
    uint64_t shown = 0;
    uint64_t live = 0;
    uint64_t hovered = 0;
    std::string speedLine;  // "" when hidden

    bool operator==(const ScreenSnapshot& other) const;
    bool operator!=(const ScreenSnapshot& other) const { return !(*this == other); }
};

// The least time between two frames that only move the percent figure: a download
// moves it far more often than the eye follows, and every frame is a whole draw, on
// the CPU where there is no GPU. Four figures a second still read as moving.
constexpr int64_t kFigureFrameGapMs = 250;

// A frame is needed when anything shown differs from the last frame drawn, or input
// or an expose arrived (a click is handled inside a frame). Nothing else asks for one.
// A change of the figure alone waits until kFigureFrameGapMs have passed since the
// last frame (sinceFrameMs).
bool frameNeeded(const ScreenSnapshot& drawn, const ScreenSnapshot& now, bool inputArrived, int64_t sinceFrameMs);
// How long the frame loop may sleep: the rest of that gap while a figure change
// waits for it, else idleSeconds.
double frameWaitSeconds(const ScreenSnapshot& drawn, const ScreenSnapshot& now, int64_t sinceFrameMs,
                        double idleSeconds);
