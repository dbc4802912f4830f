// The redraw rule.
#include "ui/redraw.h"

// Compares the screen last drawn with the present one to decide when to draw and how long to
// sleep, holding back a change of the figure alone. A field left out of this comparison would not
// by itself cause a frame.
bool ScreenSnapshot::operator==(const ScreenSnapshot& other) const {
    return background == other.background && figure == other.figure && status == other.status && shown == other.shown &&
           live == other.live && hovered == other.hovered && speedLine == other.speedLine;
}

namespace {

// Whether the figure is the only value that moved.
bool onlyFigureMoved(const ScreenSnapshot& drawn, const ScreenSnapshot& now) {
    // With the old figure put back, operator== covers all the other fields.
    ScreenSnapshot withOldFigure = now;
    withOldFigure.figure = drawn.figure;
    return drawn.figure != now.figure && withOldFigure == drawn;
}

}  // namespace

bool frameNeeded(const ScreenSnapshot& drawn, const ScreenSnapshot& now, bool inputArrived, int64_t sinceFrameMs) {
    if (inputArrived) return true;
    if (onlyFigureMoved(drawn, now)) return sinceFrameMs >= kFigureFrameGapMs;
    return drawn != now;
}

double frameWaitSeconds(const ScreenSnapshot& drawn, const ScreenSnapshot& now, int64_t sinceFrameMs,
                        double idleSeconds) {
    if (!onlyFigureMoved(drawn, now) || sinceFrameMs >= kFigureFrameGapMs) return idleSeconds;
    // 100 ms after a frame this gives 0.15 s, just when frameNeeded lets the figure through.
    return static_cast<double>(kFigureFrameGapMs - sinceFrameMs) / 1000.0;
}
