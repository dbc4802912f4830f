// The screen's values and the redraw rule.
#include "ui/redraw.h"

#include "ui/screen.h"
#include "ui/screen_state.h"

#include <mutex>

bool ScreenSnapshot::operator==(const ScreenSnapshot& other) const {
    return background == other.background && figure == other.figure && status == other.status &&
           buttonShown == other.buttonShown && hoverClose == other.hoverClose && hoverDownload == other.hoverDownload;
}

ScreenSnapshot takeScreenSnapshot() {
    ScreenSnapshot now;
    now.background = g_backgroundImageIndex.load(std::memory_order_relaxed);
    // The figure as the frame draws it: the truncated single-precision product.
    now.figure = static_cast<int32_t>(progress.load(std::memory_order_relaxed) * 100.0f);
    now.status = downloadStatus.load(std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(downloadUrlMutex);
        now.buttonShown = bShowDownloadBtn;
    }
    now.hoverClose = bHoverClose;
    now.hoverDownload = bHoverDownload;
    return now;
}

namespace {

// Whether the figure is the only value that moved.
bool onlyFigureMoved(const ScreenSnapshot& drawn, const ScreenSnapshot& now) {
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
    return static_cast<double>(kFigureFrameGapMs - sinceFrameMs) / 1000.0;
}
