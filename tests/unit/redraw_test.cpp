// When the frame loop draws: every value the screen shows asks for a frame when it
// changes, input and exposes ask for one, and nothing else does.
#include "ui/redraw.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct Case {
    const char* name;
    std::function<void(ScreenSnapshot&)> change;  // applied to the snapshot of the last frame
    bool input;
    bool frame;
};

const ScreenSnapshot kDrawn = [] {
    ScreenSnapshot s;
    s.background = 2;
    s.figure = 41;
    s.status = 0;
    return s;
}();

const Case kCases[] = {
    {"nothing_changed_after_a_time_out", [](ScreenSnapshot&) {}, false, false},
    {"background_stepped", [](ScreenSnapshot& s) { s.background = 3; }, false, true},
    {"background_wrapped_to_the_first", [](ScreenSnapshot& s) { s.background = 0; }, false, true},
    {"figure_moved", [](ScreenSnapshot& s) { s.figure = 42; }, false, true},
    {"download_failed", [](ScreenSnapshot& s) { s.status = -1; }, false, true},
    {"button_appeared", [](ScreenSnapshot& s) { s.buttonShown = true; }, false, true},
    {"pointer_entered_the_close_button", [](ScreenSnapshot& s) { s.hoverClose = true; }, false, true},
    {"pointer_entered_the_open_url_button", [](ScreenSnapshot& s) { s.hoverDownload = true; }, false, true},
    {"input_or_expose_with_nothing_changed", [](ScreenSnapshot&) {}, true, true},
};

class Redraw : public testing::TestWithParam<Case> {};

TEST_P(Redraw, AsksForAFrameOnlyWhenSomethingShownChanged) {
    const Case& c = GetParam();
    ScreenSnapshot now = kDrawn;
    c.change(now);
    EXPECT_EQ(frameNeeded(kDrawn, now, c.input), c.frame);
}

INSTANTIATE_TEST_SUITE_P(Changes, Redraw, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
