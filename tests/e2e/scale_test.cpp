// The launcher at the desktop's scale, under Xvfb against the local services: on a
// 3840 × 2160 screen with Xft.dpi 192 (200 %) the window is 1700 × 1160 with corners cut
// at radius 40, its background is the 2× picture at full resolution, and the close
// button works at its scaled place; at scale 1 the background is the picture resampled
// to 850 × 580 as before, and Esc closes the launcher as the close button does.
#include "build_paths.h"
#include "launcher_config.h"
#include "support/event_log.h"
#include "support/services.h"
#include "support/stub_command.h"
#include "ui/textures.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

// Last: it brings in Xlib, whose macros clash with names in other headers.
#include "support/e2e.h"

namespace {

using e2e::Rgb;
using e2e::Shot;
using testsupport::EventLog;

// The pictures are sampled texel for texel: a GPU's bilinear filter at the texels'
// centres gives the texel itself, up to the rounding of its weights; one step of 255 per
// channel covers that (llvmpipe gives the texels exactly). The same picture drawn from a
// smaller texture differs by more in about 3 % of the pixels (the control in the 2× test).
constexpr int kTolerance = 1;

// The five background frames as the program embeds them, decoded (RGBA).
std::vector<Imguihelper::DecodedPicture> backgrounds() {
    std::vector<Imguihelper::DecodedPicture> frames;
    for (int i = 1; i <= 5; ++i) {
        // The source pictures, not the program's built-in forms: the screen must show these.
        frames.push_back(Imguihelper::DecodePictureFile(std::string(build_paths::kSourceDir) + "/resources/p" +
                                                        std::to_string(i) + "_2x.png"));
    }
    return frames;
}

// Pixels of the rows top..bottom - 1 of shot whose colour is off the picture's by more
// than kTolerance in any channel. Dear ImGui clips a window's content half its padding
// (4 units) in from the sides: those columns show the window's own background.
long differing(const Shot& shot, const Imguihelper::DecodedPicture& picture, int top, int bottom) {
    const int margin = 4 * shot.width / 850;
    long count = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = margin; x < shot.width - margin; ++x) {
            const unsigned char* p = picture.pixels.get() + (static_cast<size_t>(y) * picture.width + x) * 4;
            const Rgb c = shot.at(x, y);
            if (std::abs(c.r - p[0]) > kTolerance || std::abs(c.g - p[1]) > kTolerance ||
                std::abs(c.b - p[2]) > kTolerance) {
                ++count;
            }
        }
    }
    return count;
}

// The fewest differing pixels over the five frames: the one shown matches.
long fewestDiffering(const Shot& shot, const std::vector<Imguihelper::DecodedPicture>& frames, int top, int bottom) {
    long fewest = -1;
    for (const auto& frame : frames) {
        const long n = differing(shot, frame, top, bottom);
        if (fewest < 0 || n < fewest) fewest = n;
    }
    return fewest;
}

class ScaleTest : public e2e::LauncherE2eTest {
protected:
    void launchAndFindWindow() {
        launcher = launch();
        ASSERT_GT(launcher, 0);
        window = waitForWindow(launcher);
        ASSERT_NE(window, 0u) << errorOutput(0);
        display.origin(window, originX, originY);
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(display.x(), window, &attributes));
        width = attributes.width;
        height = attributes.height;
    }
    Shot screenshot() { return display.shot(originX, originY, width, height); }
    void mouse(int x, int y, std::vector<std::string> more = {}) { mouseAt(originX + x, originY + y, more); }

    // A close: exit status 0, nothing opened, no open-URL event.
    void expectClosed(const DevServices& services, const testsupport::StubCommand& opener) {
        EXPECT_EQ(waitForExit(launcher, 30), 0) << errorOutput(0);
        EXPECT_TRUE(opener.calls().empty()) << "closing opens nothing";
        EXPECT_FALSE(EventLog::fromReportLog(services.reportLog()).has("11227"));
    }

    pid_t launcher = -1;
    ::Window window = 0;
    int originX = 0, originY = 0, width = 0, height = 0;
};

class DoubleScaleTest : public ScaleTest {
protected:
    e2e::DisplaySettings displaySettings() const override {
        e2e::DisplaySettings settings;
        settings.width = 3840;
        settings.height = 2160;
        settings.noReset = true;
        settings.resources = "Xft.dpi: 192";
        return settings;
    }
};

TEST_F(DoubleScaleTest, WindowIsTwiceTheSizeSharpAndClosesAtTheScaledButton) {
    DevServices services;
    // 4 MiB at 16 KiB a second: the downloading state for the whole test.
    ASSERT_TRUE(services.start(DevServices::Options().all().packageMode("slow:16384")));
    testsupport::StubCommand opener(config::kOpenCommand);
    launchAndFindWindow();

    EXPECT_EQ(width, 1700);
    EXPECT_EQ(height, 1160);
    EXPECT_EQ(originX, (3840 - 1700) / 2) << "centred";
    EXPECT_EQ(originY, (2160 - 1160) / 2) << "centred";

    // Corners cut at radius 40 (a radius of 20 would keep (20, 0) and (10, 10)).
    {
        auto shot = display.screenshot();
        ASSERT_TRUE(shot);
        struct Probe {
            int x, y;
            bool window;
        };
        const Probe probes[] = {{0, 0, false}, {10, 10, false}, {20, 0, false}, {33, 0, false},
                                {34, 0, true}, {12, 12, true},  {0, 40, true},  {850, 0, true}};
        for (const Probe& p : probes) {
            for (const auto& [x, y] : {std::pair{p.x, p.y}, std::pair{1699 - p.x, p.y}, std::pair{p.x, 1159 - p.y},
                                       std::pair{1699 - p.x, 1159 - p.y}}) {
                EXPECT_EQ(!e2e::isRootColour(shot.get(), originX + x, originY + y), p.window)
                    << "pixel " << x << "," << y << " of the window";
            }
        }
    }

    // The background between the close button and the bar (rows 120..899 of 1160) is a
    // 2× picture texel for texel.
    const auto frames = backgrounds();
    for (const auto& frame : frames) ASSERT_TRUE(frame) << frame.error;
    Shot shot;
    long fewest = -1;
    waitFor(
        [&] {
            shot = screenshot();
            fewest = shot.rgb.empty() ? -1 : fewestDiffering(shot, frames, 120, 900);
            return fewest == 0;
        },
        20);
    shot.save("scale2_downloading");
    EXPECT_EQ(fewest, 0) << "pixels of the background off the 2x picture by more than " << kTolerance;
    // The control: the 2× picture made 850 × 580 and drawn twice as large again, as a
    // window would show it without the full-resolution pictures, is told apart.
    {
        const auto& sharp = frames[0];
        std::vector<unsigned char> small(850 * 580 * 4);
        std::vector<unsigned char> soft(static_cast<size_t>(sharp.width) * sharp.height * 4);
        ASSERT_EQ(stbir_resize_uint8(sharp.pixels.get(), sharp.width, sharp.height, 0, small.data(), 850, 580, 0, 4),
                  1);
        ASSERT_EQ(stbir_resize_uint8(small.data(), 850, 580, 0, soft.data(), sharp.width, sharp.height, 0, 4), 1);
        long off = 0;
        for (int y = 120; y < 900; ++y) {
            for (int x = 0; x < sharp.width; ++x) {
                const size_t at = (static_cast<size_t>(y) * sharp.width + x) * 4;
                for (int c = 0; c < 3; ++c) {
                    if (std::abs(sharp.pixels.get()[at + c] - soft[at + c]) > kTolerance) {
                        ++off;
                        break;
                    }
                }
            }
        }
        EXPECT_GT(off, 1700 * 780 / 100) << "the comparison cannot tell the sharp picture from the soft one";
    }

    // A click where the close button is at scale 1 (half its place here) is no click on it
    // now: the hover drawn afterwards at its scaled place shows that the click's frame has passed.
    const Point close = centreOf("close");
    EXPECT_EQ(close.x, 1622) << "--print-layout at the desktop's scale";
    EXPECT_EQ(close.y, 78) << "--print-layout at the desktop's scale";
    const Shot before = screenshot();
    mouse(close.x / 2, close.y / 2, {"click", "1"});
    mouse(close.x, close.y);
    const auto closeRegion = [](const Shot& s) {
        std::string bytes;
        for (int y = 48; y < 108; ++y) {
            for (int x = 1592; x < 1652; ++x) {
                const Rgb c = s.at(x, y);
                bytes += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
            }
        }
        return bytes;
    };
    const auto hovered = [&](const Shot& s) {
        if (s.rgb.empty()) return false;
        // The hover picture covers the button's place, which no background frame shows so.
        for (const auto& frame : frames) {
            long same = 0;
            for (int y = 48; y < 108; ++y) {
                for (int x = 1592; x < 1652; ++x) {
                    const unsigned char* p = frame.pixels.get() + (static_cast<size_t>(y) * frame.width + x) * 4;
                    const Rgb c = s.at(x, y);
                    same += std::abs(c.r - p[0]) <= kTolerance && std::abs(c.g - p[1]) <= kTolerance &&
                            std::abs(c.b - p[2]) <= kTolerance;
                }
            }
            if (same > 60 * 60 * 9 / 10) return false;
        }
        return true;
    };
    Shot lit;
    ASSERT_TRUE(waitFor([&] { return hovered(lit = screenshot()); }, 20)) << "no hover at the scaled close button";
    lit.save("scale2_close_hovered");
    EXPECT_TRUE(closeRegion(before) != closeRegion(lit)) << "the hover picture changes the button's place";
    EXPECT_TRUE(stillRunning(launcher)) << "a click at the unscaled place closed the window";

    mouse(close.x, close.y, {"click", "1"});
    expectClosed(services, opener);
}

using SingleScaleTest = ScaleTest;

TEST_F(SingleScaleTest, BackgroundsAreThePicturesResampledAsBeforeAndEscCloses) {
    DevServices services;
    ASSERT_TRUE(services.start(DevServices::Options().all().packageMode("slow:16384")));
    testsupport::StubCommand opener(config::kOpenCommand);
    launchAndFindWindow();
    EXPECT_EQ(width, 850);
    EXPECT_EQ(height, 580);

    // Rows 60..449: the 2× pictures made 850 × 580 on the CPU, then drawn texel for texel.
    std::vector<Imguihelper::DecodedPicture> frames;
    for (auto& frame : backgrounds()) {
        ASSERT_TRUE(frame) << frame.error;
        frames.push_back(Imguihelper::ScaledDown(std::move(frame), 850, 580));
    }
    Shot shot;
    long fewest = -1;
    waitFor(
        [&] {
            shot = screenshot();
            fewest = shot.rgb.empty() ? -1 : fewestDiffering(shot, frames, 60, 450);
            return fewest == 0;
        },
        20);
    EXPECT_EQ(fewest, 0) << "pixels of the background off the resampled picture by more than " << kTolerance;
    // The slide show moves on every 2 s, its one texture refilled with the next frame:
    // the second and third frames show, each exactly.
    for (size_t next : {1, 2}) {
        long off = -1;
        waitFor(
            [&] {
                shot = screenshot();
                off = shot.rgb.empty() ? -1 : differing(shot, frames[next], 60, 450);
                return off == 0;
            },
            20);
        EXPECT_EQ(off, 0) << "frame " << next << ": pixels off the resampled picture by more than " << kTolerance;
    }

    mouse(425, 290, {"key", "Escape"});
    expectClosed(services, opener);
}

}  // namespace
