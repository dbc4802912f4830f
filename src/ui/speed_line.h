// The line under the progress bar while a transfer runs: speed and time left, e.g.
// "12.4 MB/s · about 40 s left". Fed by the screen from the downloader's progress.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

// The text for a speed in bytes a second and the bytes still to come; decimal
// megabytes, one decimal (two below 1 MB/s); "about N s left", or minutes past 90 s.
std::string speedText(double bytesPerSecond, uint64_t bytesLeft);

// Owned by the screen, main thread only. Times are milliseconds of a steady clock.
class SpeedLine {
public:
    // A transfer's progress: the bytes this run has received so far, the bytes the
    // file holds (earlier runs' included) and the package's size (0: unknown).
    void sample(int64_t nowMs, uint64_t receivedThisRun, uint64_t have, uint64_t total);
    // A transfer ended (failure, finish or a retry's wait): the line goes, and a new
    // transfer counts its 2 s afresh.
    void stop();
    // The line to draw now, "" when hidden: before 2 s of transfer, with the size
    // unknown, or when no byte has come for 5 s. It changes at most once a second.
    const std::string& text(int64_t nowMs);

    static constexpr int64_t kShowAfterMs = 2000;  // of transfer, before the line shows
    static constexpr int64_t kWindowMs = 5000;     // the moving average's span, and the silence that hides it
    static constexpr int64_t kChangeGapMs = 1000;  // least time between two changes of the text

private:
    struct Point {
        int64_t atMs;
        uint64_t received;
    };

    void dropOld(int64_t nowMs);

    std::deque<Point> m_points;  // the last kWindowMs of samples, and the one before them
    int64_t m_startMs = -1;      // first sample of this transfer; -1: none running
    int64_t m_lastByteMs = -1;   // when received last grew
    uint64_t m_have = 0;
    uint64_t m_total = 0;
    std::string m_text;
    int64_t m_textAtMs = -1;  // when m_text was last worked out; -1: never
};
