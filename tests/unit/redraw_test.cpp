// When the frame loop draws: every value the screen shows asks for a frame when it
// changes, input and exposes ask for one, and nothing else does; a moving figure alone
// waits for the gap since the last frame, and the loop sleeps only until then.
#include "ui/redraw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

struct Case {
    const char* name;
    std::function<void(ScreenSnapshot&)> change;  // applied to the snapshot of the last frame
    bool input;
    int64_t sinceFrameMs;  // since the last frame
    bool frame;
    double waitSeconds;  // how long the loop may then sleep, with 1 s when idle
};

const ScreenSnapshot kDrawn = [] {
    ScreenSnapshot s;
    s.background = 2;
    s.figure = 41;
    s.status = ui::ScreenState::downloading;
    s.shown = 0b1000;
    s.hovered = 0b100000;
    return s;
}();

const Case kCases[] = {
    {"nothing_changed_after_a_time_out", [](ScreenSnapshot&) {}, false, 1000, false, 1.0},
    {"background_stepped", [](ScreenSnapshot& s) { s.background = 3; }, false, 0, true, 1.0},
    {"background_wrapped_to_the_first", [](ScreenSnapshot& s) { s.background = 0; }, false, 0, true, 1.0},
    {"figure_moved_after_the_gap", [](ScreenSnapshot& s) { s.figure = 42; }, false, 250, true, 1.0},
    {"figure_moved_within_the_gap", [](ScreenSnapshot& s) { s.figure = 42; }, false, 30, false, 0.22},
    {"figure_moved_right_after_a_frame", [](ScreenSnapshot& s) { s.figure = 99; }, false, 0, false, 0.25},
    {"figure_and_background_moved_within_the_gap",
     [](ScreenSnapshot& s) {
         s.figure = 42;
         s.background = 3;
     },
     false, 30, true, 1.0},
    {"figure_moved_and_input_within_the_gap", [](ScreenSnapshot& s) { s.figure = 42; }, true, 30, true, 0.22},
    {"download_failed", [](ScreenSnapshot& s) { s.status = ui::ScreenState::failed; }, false, 0, true, 1.0},
    {"download_finished", [](ScreenSnapshot& s) { s.status = ui::ScreenState::finished; }, false, 0, true, 1.0},
    {"download_failed_with_its_last_figure",
     [](ScreenSnapshot& s) {
         s.status = ui::ScreenState::failed;
         s.figure = 43;
     },
     false, 0, true, 1.0},
    {"row_appeared", [](ScreenSnapshot& s) { s.shown |= 1u << 7; }, false, 0, true, 1.0},
    {"row_went", [](ScreenSnapshot& s) { s.shown &= ~(1u << 3); }, false, 0, true, 1.0},
    {"button_became_live", [](ScreenSnapshot& s) { s.live |= 1u << 12; }, false, 0, true, 1.0},
    {"pointer_entered_a_button", [](ScreenSnapshot& s) { s.hovered |= 1u << 6; }, false, 0, true, 1.0},
    {"pointer_moved_from_one_button_to_another", [](ScreenSnapshot& s) { s.hovered = uint64_t{1} << 40; }, false, 0,
     true, 1.0},
    {"speed_line_appeared", [](ScreenSnapshot& s) { s.speedLine = "1.0 MB/s"; }, false, 0, true, 1.0},
    {"speed_line_and_figure_moved_within_the_gap",
     [](ScreenSnapshot& s) {
         s.figure = 42;
         s.speedLine = "1.0 MB/s";
     },
     false, 30, true, 1.0},
    {"input_or_expose_with_nothing_changed", [](ScreenSnapshot&) {}, true, 0, true, 1.0},
};

class Redraw : public testing::TestWithParam<Case> {};

TEST_P(Redraw, AsksForAFrameOnlyWhenSomethingShownChanged) {
    const Case& c = GetParam();
    ScreenSnapshot now = kDrawn;
    c.change(now);
    EXPECT_EQ(frameNeeded(kDrawn, now, c.input, c.sinceFrameMs), c.frame);
    EXPECT_DOUBLE_EQ(frameWaitSeconds(kDrawn, now, c.sinceFrameMs, 1.0), c.waitSeconds);
}

INSTANTIATE_TEST_SUITE_P(Changes, Redraw, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
