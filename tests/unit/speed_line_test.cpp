// The speed and time-left line: its text for a speed and the bytes left, and when a
// transfer's samples show it, hide it and let it change.
#include "ui/speed_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

const std::string kDot = " \xc2\xb7 ";

TEST(SpeedText, ReadsAsDecimalMegabytesAndTimeLeft) {
    struct Case {
        double perSecond;
        uint64_t left;
        std::string text;
    };
    const std::vector<Case> cases = {
        {12.4e6, 496000000, "12.4 MB/s" + kDot + "about 40 s left"},
        {12.44e6, 1, "12.4 MB/s" + kDot + "about 1 s left"},
        {350e3, 3500000, "0.35 MB/s" + kDot + "about 10 s left"},
        {1e6, 90000000, "1.0 MB/s" + kDot + "about 90 s left"},
        {1e6, 90000001, "1.0 MB/s" + kDot + "about 2 min left"},  // past 90 s: minutes
        {1e6, 180000000, "1.0 MB/s" + kDot + "about 3 min left"},
        {2e6, 0, "2.0 MB/s" + kDot + "about 0 s left"},
        {0, 1000, ""},  // no speed: no line
    };
    for (const Case& c : cases) {
        EXPECT_EQ(speedText(c.perSecond, c.left), c.text) << c.perSecond << " B/s, " << c.left << " left";
    }
}

// Feeds a transfer at perSecond bytes a second after fromMs (where it had received
// bytes), a sample every 100 ms up to toMs; a feed from 0 also samples its start.
// Returns the bytes received by toMs.
uint64_t feed(SpeedLine& line, int64_t fromMs, int64_t toMs, double perSecond, uint64_t received, uint64_t earlier,
              uint64_t total) {
    if (fromMs == 0) line.sample(0, received, earlier + received, total);
    uint64_t now = received;
    for (int64_t t = fromMs + 100; t <= toMs; t += 100) {
        now = received + static_cast<uint64_t>(perSecond * static_cast<double>(t - fromMs) / 1000.0);
        line.sample(t, now, earlier + now, total);
    }
    return now;
}

TEST(SpeedLine, ShowsAfterTwoSecondsOnlyWithAKnownSize) {
    struct Case {
        const char* name;
        uint64_t total;
        int64_t atMs;
        std::string text;
    };
    const uint64_t mb = 1000000;
    const std::vector<Case> cases = {
        {"first 2 s", 100 * mb, 1900, ""},
        {"at 2 s", 100 * mb, 2000, "10.0 MB/s" + kDot + "about 8 s left"},
        {"unknown size", 0, 3000, ""},
        {"more than the size", 10 * mb, 3000, ""},  // the figures contradict each other
    };
    for (const Case& c : cases) {
        SpeedLine line;
        feed(line, 0, c.atMs, 10e6, 0, 0, c.total);
        EXPECT_EQ(line.text(c.atMs), c.text) << c.name;
    }
}

TEST(SpeedLine, SlowFastAndLongTransfers) {
    struct Case {
        const char* name;
        double perSecond;
        uint64_t earlier;  // bytes the file held before this run
        uint64_t total;
        std::string text;  // at 4 s
    };
    const std::vector<Case> cases = {
        {"slow", 100e3, 0, 10000000, "0.10 MB/s" + kDot + "about 2 min left"},
        {"fast", 250e6, 0, 2000000000, "250.0 MB/s" + kDot + "about 4 s left"},
        {"long", 5e6, 0, 4000000000, "5.0 MB/s" + kDot + "about 13 min left"},
        {"resumed: only this run's bytes make the speed", 2e6, 50000000, 60000000,
         "2.0 MB/s" + kDot + "about 1 s left"},
    };
    for (const Case& c : cases) {
        SpeedLine line;
        feed(line, 0, 4000, c.perSecond, 0, c.earlier, c.total);
        EXPECT_EQ(line.text(4000), c.text) << c.name;
    }
}

TEST(SpeedLine, HidesAfterFiveSilentSecondsAndWhenStopped) {
    SpeedLine line;
    const uint64_t total = 1000000000;
    const uint64_t got = feed(line, 0, 3000, 10e6, 0, 0, total);
    EXPECT_NE(line.text(3000), "");
    // Silent from 3 s: samples keep coming with no new bytes.
    for (int64_t t = 3100; t <= 9000; t += 100) line.sample(t, got, got, total);
    EXPECT_NE(line.text(7900), "") << "4.9 s without a byte";
    EXPECT_EQ(line.text(9000), "") << "6 s without a byte";

    feed(line, 9000, 12000, 10e6, got, 0, total);
    line.stop();
    EXPECT_EQ(line.text(12000), "") << "stopped";
    feed(line, 12000, 13000, 10e6, got, 0, total);
    EXPECT_EQ(line.text(13000), "") << "a new transfer counts its 2 s afresh";
}

TEST(SpeedLine, AveragesTheLastFiveSecondsAndChangesAtMostOnceASecond) {
    SpeedLine line;
    const uint64_t total = 100000000000;
    uint64_t got = feed(line, 0, 3000, 10e6, 0, 0, total);
    const std::string atThree = line.text(3000);
    got = feed(line, 3000, 3900, 20e6, got, 0, total);
    EXPECT_EQ(line.text(3900), atThree) << "less than a second after the last change";
    const std::string atFour = line.text(4000);
    EXPECT_NE(atFour, atThree);
    EXPECT_EQ(atFour.rfind("12.", 0), 0u) << "3 s at 10 MB/s and 1 s at 20 MB/s: " << atFour;
    got = feed(line, 3900, 9000, 20e6, got, 0, total);
    const std::string atNine = line.text(9000);
    EXPECT_EQ(atNine.rfind("20.0 MB/s", 0), 0u) << "the slow start has left the window: " << atNine;
}

}  // namespace
