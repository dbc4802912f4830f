// Speed and time left under the progress bar.
#include "ui/speed_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Averages the bytes received over a moving window and words the result as speed and time left.
// Each sample records a point when the byte count changes; text measures from the window's start
// to now and passes the rate to speedText, while stop clears the state for the next transfer.
// Nothing is locked, so all calls must come from one thread.
std::string speedText(double bytesPerSecond, uint64_t bytesLeft) {
    // Written as a negation so that NaN is turned away along with zero and negative speeds, before
    // the division below.
    if (!(bytesPerSecond > 0)) return "";
    const double megabytes = bytesPerSecond / 1e6;
    char speed[32];
    std::snprintf(speed, sizeof speed, megabytes < 1 ? "%.2f MB/s" : "%.1f MB/s", megabytes);
    const double seconds = std::ceil(static_cast<double>(bytesLeft) / bytesPerSecond);
    char left[48];
    // Seconds are already rounded up: 90 stays "about 90 s left", while 91 becomes "about 2 min
    // left".
    if (seconds > 90) {
        const double minutes = std::round(seconds / 60);
        std::snprintf(left, sizeof left, "about %.0f min left", minutes);
    } else {
        std::snprintf(left, sizeof left, "about %.0f s left", seconds);
    }
    return std::string(speed) + " \xc2\xb7 " + left;
}

void SpeedLine::sample(int64_t nowMs, uint64_t receivedThisRun, uint64_t have, uint64_t total) {
    if (m_startMs < 0) {
        m_startMs = nowMs;
        m_lastByteMs = nowMs;
        m_points.clear();
    }
    // Must run before the push below, after which the newest point would equal this count and no
    // growth would be seen.
    if (!m_points.empty() && receivedThisRun > m_points.back().received) m_lastByteMs = nowMs;
    if (m_points.empty() || receivedThisRun != m_points.back().received) m_points.push_back({nowMs, receivedThisRun});
    dropOld(nowMs);
    m_have = have;
    m_total = total;
}

// With now at 12000 the window starts at 7000: of points at 5000, 6500 and 8000 the first goes.
// Two points are kept, as text needs a pair.
void SpeedLine::dropOld(int64_t nowMs) {
    // One point at or before the window's start stays, so the span is a whole window.
    while (m_points.size() > 2 && m_points[1].atMs <= nowMs - kWindowMs) m_points.pop_front();
}

void SpeedLine::stop() {
    m_startMs = -1;
    m_points.clear();
    m_text.clear();
    // Lets the next call to text work the line out at once instead of waiting out the gap.
    m_textAtMs = -1;
}

const std::string& SpeedLine::text(int64_t nowMs) {
    if (m_textAtMs >= 0 && nowMs - m_textAtMs < kChangeGapMs) return m_text;
    dropOld(nowMs);
    std::string next;
    // Requiring m_have <= m_total keeps the unsigned subtraction below from wrapping.
    const bool shown = m_startMs >= 0 && nowMs - m_startMs >= kShowAfterMs && m_total > 0 && m_have <= m_total &&
                       nowMs - m_lastByteMs < kWindowMs && m_points.size() >= 2;
    if (shown) {
        const Point& first = m_points.front();
        const Point& last = m_points.back();
        // The span runs to now: a pause inside the window lowers the average.
        const int64_t spanMs = std::min<int64_t>(nowMs - first.atMs, kWindowMs);
        const int64_t fromMs = nowMs - spanMs;
        // Bytes since the window's start; the point before it counts from that start.
        uint64_t base = first.received;
        // Assumes an even flow between the two points: with the window starting at 7000, 1 MB at
        // 6000 and 3 MB at 8000 give a base of 2 MB. If the last point holds 12 MB, 10 MB over 5 s
        // is 2.0 MB/s.
        if (first.atMs < fromMs) {
            const Point& second = m_points[1];
            const double part =
                std::min(1.0, static_cast<double>(fromMs - first.atMs) / static_cast<double>(second.atMs - first.atMs));
            base = first.received + static_cast<uint64_t>(part * static_cast<double>(second.received - first.received));
        }
        if (spanMs > 0 && last.received > base) {
            const double perSecond = static_cast<double>(last.received - base) * 1000.0 / static_cast<double>(spanMs);
            next = speedText(perSecond, m_total - m_have);
        }
    }
    // The time moves only when the text changes, so a steady line is worked out on every call and
    // a new value shows without delay.
    if (next != m_text || m_textAtMs < 0) m_textAtMs = nowMs;
    m_text = std::move(next);
    return m_text;
}
