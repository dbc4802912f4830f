// The screen object run headless: its state changes, what each state draws, the
// percent figure, hover, the keys and the click rules behind the two buttons, and
// the same at other scales (the mouse in window pixels, the display in layout units).
#include "ui/screen.h"
#include "support/imgui_headless.h"
#include "support/screen_probe.h"
#include "ui/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using ui::Screen;
using ui::ScreenState;

// The default position is off the screen, so a frame run without arguments has no hover and both
// buttons up.
struct Mouse {
    float x = -1000, y = -1000;
    bool left = false;
    bool right = false;
};

const char* const kUrl = "https://packages.example/velunari.dmg";

// Whether the row's bit is set in a snapshot's mask of the launcher's rows.
bool on(uint64_t mask, const char* row) { return (mask >> ui::launcherScreen().row(row) & 1) != 0; }

// Drives a ScreenProbe through whole frames and records the actions it runs. The tests read the
// picture ids returned by frame(), or lastShapes where they need positions and colours.
class ScreenTest : public ::testing::Test {
protected:
    // Declared before the screen, so the context exists first and is destroyed last. It also
    // survives reset(), which replaces only the screen.
    HeadlessImGui imgui;
    std::unique_ptr<ScreenProbe> screen;
    // Both callbacks append here, so the list shows the order of actions and their number; a
    // repeated click appears as a repeated entry.
    std::vector<std::string> actions;  // "close" and "open <url>", in the order they ran

    void SetUp() override { reset(); }

    // A fresh screen: every picture, downloading at 0, no click yet, no action seen.
    void reset() {
        // The new screen starts without pictures or actions from the previous one, which matters
        // because some cases blank pictures or force odd states.
        screen = std::make_unique<ScreenProbe>();
        installFakePictures(*screen);
        actions.clear();
        screen->setCloseAction([this] { actions.push_back("close"); });
        screen->setOpenUrlAction([this](const std::string& url) { actions.push_back("open " + url); });
        frame();  // both buttons up, so the next press is a click
        // Drops whatever that first frame may have recorded, so a test starts from an empty list.
        actions.clear();
    }

    // One frame as the shell runs it; returns the picture ids the screen drew, in order.
    std::vector<intptr_t> frame(const Mouse& mouse = Mouse()) {
        // The mouse must be set before the screen's frame, and the shapes read after Render, when
        // the draw data is complete.
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(mouse.x, mouse.y);
        io.MouseDown[0] = mouse.left;
        io.MouseDown[1] = mouse.right;
        screen->frame();
        ImGui::Render();
        // Kept for the checks that need more than ids. The next frame overwrites it, so a
        // reference into it must not be used past that point.
        lastShapes = shapesOf("Hello, world!");
        std::vector<intptr_t> ids;
        // Shapes without a texture, such as the bar's, are left out, so the expected lists name
        // pictures only. Their order is the drawing order, back to front.
        for (const DrawnShape& shape : lastShapes) {
            if (shape.texture) ids.push_back(reinterpret_cast<intptr_t>(shape.texture));
        }
        return ids;
    }
    // A press in one frame and the release in the next.
    void click(float x, float y, bool right = false) {
        // Exactly one button goes down: the left by default, the right when asked. Both frames use
        // the same position.
        frame({x, y, !right, right});
        frame({x, y});
    }

    std::vector<DrawnShape> lastShapes;
};

// The bar's track, in every state: a rectangle from x 66 to 784 at y 458..470.
bool barTrackDrawn(const std::vector<DrawnShape>& shapes) {
    // Four vertices mean a plain rectangle, which keeps the rounded fill of the bar from matching.
    // The colour is converted to its packed form because that is how drawn vertices carry it.
    for (const DrawnShape& s : shapes) {
        if (s.vertices == 4 && s.min.x == 66 && s.max.x == 784 && s.min.y == 458 && s.max.y == 470 &&
            s.colour == ImGui::ColorConvertFloat4ToU32(ImVec4(0.16f, 0.16f, 0.259f, 1.0f))) {
            return true;
        }
    }
    return false;
}

// The steps run on one screen with no reset between them, so each starts from the state the one
// before left. Reordering them changes what they mean.
TEST_F(ScreenTest, StateChangesFollowTheReports) {
    // Digit n has the id d + n, so a figure of 37 is expected as d + 3, d + 7.
    const intptr_t bg1 = kBackground0, d = kDigit0;
    struct Step {
        const char* name;
        // Only showProgress gives an answer worth testing: true for a new figure, false when 37 is
        // reported again. The steps that call showFinish return true themselves.
        std::function<bool(Screen&)> report;  // true when the screen must be drawn again
        bool changed;
        ScreenState state;
        // Whether the open-URL button is live, which is not the same as drawn: with progress after
        // a failure it stays live while only the downloading pictures appear.
        bool button;
        std::string url;
        std::vector<intptr_t> drawn;
    };
    const Step steps[] = {
        {"start",
         [](Screen&) { return false; },
         false,
         ScreenState::downloading,
         false,
         "",
         {bg1, kCaption, d + 0, kPercent}},
        {"first figure",
         [](Screen& s) { return s.showProgress(37); },
         true,
         ScreenState::downloading,
         false,
         "",
         {bg1, kCaption, d + 3, d + 7, kPercent}},
        {"same figure again",
         [](Screen& s) { return s.showProgress(37); },
         false,
         ScreenState::downloading,
         false,
         "",
         {bg1, kCaption, d + 3, d + 7, kPercent}},
        {"failure",
         [](Screen& s) {
             s.showFinish(false, kUrl);
             return true;
         },
         true,
         ScreenState::failed,
         true,
         kUrl,
         {bg1, kFailure, kButton}},
        // A progress report after a failure shows downloading again; the address stays.
        {"progress after the failure",
         [](Screen& s) { return s.showProgress(37); },
         true,
         ScreenState::downloading,
         true,
         kUrl,
         {bg1, kCaption, d + 3, d + 7, kPercent}},
        {"failure again",
         [](Screen& s) {
             s.showFinish(false, "");
             return true;
         },
         true,
         ScreenState::failed,
         true,
         "",
         {bg1, kFailure, kButton}},
        {"finished",
         [](Screen& s) {
             // Success turns the button off but still stores the address, so packageUrl() gives
             // kUrl while live("openUrl") is false.
             s.showFinish(true, kUrl);
             return true;
         },
         true,
         ScreenState::finished,
         false,
         kUrl,
         {bg1}},
    };
    for (const Step& step : steps) {
        // The report runs inside this check, so it has to come before the others, which look at
        // the state it leaves.
        EXPECT_EQ(step.report(*screen), step.changed) << step.name;
        EXPECT_EQ(screen->state(), step.state) << step.name;
        EXPECT_EQ(screen->live("openUrl"), step.button) << step.name;
        EXPECT_EQ(screen->packageUrl(), step.url) << step.name;
        // Read before the step's frame is run, so the snapshot must carry the new status without
        // waiting for a drawing.
        EXPECT_EQ(screen->snapshot().status, step.state) << step.name;
        EXPECT_EQ(frame(), step.drawn) << step.name;
    }
}

// Besides the normal states, the cases take pictures away or force values out of range. A missing
// picture is simply not drawn, and nothing stands in for it.
TEST_F(ScreenTest, EachStateDrawsItsPictures) {
    const intptr_t bg1 = kBackground0, d = kDigit0;
    struct Case {
        const char* name;
        // Takes the probe and not the plain screen, because some cases set a raw state or a
        // background index that the public calls used here do not reach.
        std::function<void(ScreenProbe&)> setUp;
        Mouse mouse;
        std::vector<intptr_t> drawn;
    };
    const auto failed = [](Screen& s) { s.showFinish(false, "https://h/p"); };
    const auto finished = [](Screen& s) { s.showFinish(true, ""); };
    const Case cases[] = {
        {"downloading", [](Screen& s) { s.showProgress(42); }, {}, {bg1, kCaption, d + 4, d + 2, kPercent}},
        {"downloading, close hovered", [](Screen&) {}, {800, 30}, {bg1, kCloseHover, kCaption, d + 0, kPercent}},
        {"downloading without caption",
         [](Screen& s) { s.picture("downloading_2x") = {}; },
         {},
         {bg1, d + 0, kPercent}},
        {"failed", failed, {}, {bg1, kFailure, kButton}},
        {"failed, button hovered", failed, {600, 520}, {bg1, kFailure, kButtonHover}},
        {"failed without message: no button",
         [](Screen& s) {
             // The button depends on the message: with the failure picture gone, the button's own
             // picture is present but still not drawn, and only the background remains.
             s.showFinish(false, "u");
             s.picture("downError_2x") = {};
         },
         {},
         {bg1}},
        {"failed, hovered, no hover picture",
         [](Screen& s) {
             // With the pointer on the button and no hover picture, the normal picture does not
             // take its place; the spot stays empty.
             s.showFinish(false, "u");
             s.picture("download_hover_4x") = {};
         },
         {600, 520},
         {bg1, kFailure}},
        {"finished",
         [](Screen& s) {
             s.showProgress(100);
             s.showFinish(true, "");
         },
         {},
         {bg1}},
        {"finished, close hovered", finished, {826, 54}, {bg1, kCloseHover}},
        {"other status", [](ScreenProbe& s) { s.setRawState(7); }, {}, {bg1}},
        {"fourth frame",
         [](Screen& s) {
             // Each time-out moves the background on by one, so three of them lead from index 0 to
             // index 3, the id bg1 + 3.
             s.showFinish(true, "");
             for (int i = 0; i < 3; ++i) s.timeOut();
         },
         {},
         {bg1 + 3}},
        {"index past the frames",
         [](ScreenProbe& s) {
             // An index outside the frames, here 5 and in the next case -1, must draw no
             // background instead of reading outside the pictures.
             s.showFinish(true, "");
             s.setBackgroundIndex(5);
         },
         {},
         {}},
        {"negative index",
         [](ScreenProbe& s) {
             s.showFinish(true, "");
             s.setBackgroundIndex(-1);
         },
         {},
         {}},
        {"frame picture missing",
         [](Screen& s) {
             s.showFinish(true, "");
             s.picture("p1_2x") = {};
         },
         {},
         {}},
        {"close hover picture missing",
         [](Screen& s) {
             s.showFinish(true, "");
             s.picture("close_hover_4x") = {};
         },
         {800, 30},
         {bg1}},
    };
    for (const Case& c : cases) {
        // Needed for each case, since setUp may have blanked a picture or changed the raw state.
        reset();
        c.setUp(*screen);
        // frame() must run before the bar check, which reads the lastShapes it fills. The track is
        // expected even when no background is drawn.
        EXPECT_EQ(frame(c.mouse), c.drawn) << c.name;
        EXPECT_TRUE(barTrackDrawn(lastShapes)) << c.name;
    }
}

TEST_F(ScreenTest, PicturesFillTheirBoxes) {
    // A failure with the pointer on the close button puts four pictures in one frame: background,
    // close hover, message and open-URL button.
    screen->showFinish(false, "https://h/p");
    frame({800, 30});
    struct Box {
        intptr_t id;
        float x0, y0, x1, y1;
    };
    // Left, top, right and bottom in layout units. The open-URL button, for example, is 643 - 555
    // = 88 wide and 544 - 504 = 40 high.
    const Box boxes[] = {
        {kBackground0, 0, 0, 850, 580},
        {kCloseHover, 796, 24, 826, 54},
        {kFailure, 223, 516, 495, 532},
        {kButton, 555, 504, 643, 544},
    };
    for (const Box& box : boxes) {
        // Requiring exactly one shape for the id catches a picture drawn twice, and guards the
        // indexing that follows.
        auto drawn = picturesOf(lastShapes, reinterpret_cast<ImTextureID>(box.id));
        ASSERT_EQ(drawn.size(), 1u) << box.id;
        EXPECT_FLOAT_EQ(drawn[0].min.x, box.x0) << box.id;
        EXPECT_FLOAT_EQ(drawn[0].min.y, box.y0) << box.id;
        EXPECT_FLOAT_EQ(drawn[0].max.x, box.x1) << box.id;
        EXPECT_FLOAT_EQ(drawn[0].max.y, box.y1) << box.id;
    }
    // A progress report leaves the failed state, which is the only way here to get the caption
    // drawn. The frame after it is needed to refresh lastShapes.
    screen->showProgress(0);
    frame();
    auto caption = picturesOf(lastShapes, reinterpret_cast<ImTextureID>(kCaption));
    ASSERT_EQ(caption.size(), 1u);
    EXPECT_FLOAT_EQ(caption[0].min.x, 310);
    EXPECT_FLOAT_EQ(caption[0].min.y, 504);
    EXPECT_FLOAT_EQ(caption[0].max.x, 483);
    EXPECT_FLOAT_EQ(caption[0].max.y, 520);
}

TEST_F(ScreenTest, FigureIsTheTruncatedSinglePrecisionPercent) {
    // Goes through the whole range because the rounding shows at two values only, 53 and 59, which
    // a few samples could easily miss.
    for (int report = 0; report <= 100; ++report) {
        screen->showProgress(report);  // as the progress callback stores it
        std::vector<int> digits;
        for (intptr_t id : frame()) {
            // Picks the digits out of the drawn ids by their range, keeping the drawing order,
            // which is left to right in the figure.
            if (id >= kDigit0 && id < kDigit0 + 10) digits.push_back(static_cast<int>(id - kDigit0));
        }
        int shown = 0;
        // Puts the number together again from its digits: 3 and 7 give 3 * 10 + 7 = 37.
        for (int digit : digits) shown = shown * 10 + digit;
        // 0.53f × 100 is 52.999996 in single precision, and 0.59f × 100 is 58.999996.
        const int expected = report == 53 ? 52 : report == 59 ? 58 : report;
        EXPECT_EQ(shown, expected) << "report " << report;
        // The snapshot must hold the truncated figure as drawn and not the reported one, so 53
        // gives 52 here too.
        EXPECT_EQ(screen->snapshot().figure, expected) << "report " << report;
        // No leading zeros: 0 is one digit, 10 to 99 are two and only 100 has three.
        EXPECT_EQ(digits.size(), expected == 100 ? 3u : expected >= 10 ? 2u : 1u) << "report " << report;
    }
}

TEST_F(ScreenTest, FailedStateKeepsTheLastProgress) {
    screen->showProgress(37);
    screen->showFinish(false, "https://h/p");
    frame();
    const ImU32 fillEnd = ImGui::ColorConvertFloat4ToU32(ImVec4(0.1f, 0.73f, 0.776f, 1.0f));
    // Refers into lastShapes, so no further frame may run before its last use below.
    const DrawnShape& last = lastShapes.back();
    ASSERT_GT(lastShapes.size(), 3u + 32u + 2u);
    // The shapes after the bar are the failure pictures; find the fill's right end.
    bool found = false;
    // The fill's right end is recognised by its colour together with more than four vertices,
    // which sets it apart from plain rectangles.
    for (const DrawnShape& s : lastShapes) {
        if (s.colour == fillEnd && s.vertices > 4) {
            // With 37 reported before the failure, the centre is expected at 60 + 730 * 0.37 - 6 =
            // 324.1. A bar reset by the failure would be far to the left of that.
            EXPECT_NEAR((s.min.x + s.max.x) / 2, 60 + 730 * 0.37f - 6, 0.01f);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    // The button comes last in the drawing order because this failure offers no second try, so no
    // Try again picture follows it.
    EXPECT_EQ(last.texture, reinterpret_cast<ImTextureID>(kButton));
}

// Calls trackHover directly, without frames or clicks, so it tests only the pointer against the
// live buttons. After a failure the open-URL button still counts as hovered while downloading,
// although it is not drawn then.
TEST_F(ScreenTest, HoverFollowsThePointerAndTheButtonsShown) {
    struct Case {
        const char* state;
        std::function<void(Screen&)> setUp;
        float x, y;
        bool close, download;
    };
    const auto downloading = [](Screen&) {};
    const auto failed = [](Screen& s) { s.showFinish(false, kUrl); };
    const auto retrying = [](Screen& s) {
        s.showFinish(false, kUrl);
        s.showProgress(5);  // the address stays behind the (hidden) button
    };
    const auto finished = [](Screen& s) { s.showFinish(true, ""); };
    const Case cases[] = {
        {"downloading", downloading, 811, 39, true, false},
        {"downloading", downloading, 600, 520, false, false},
        {"downloading", downloading, 10, 10, false, false},
        {"failed", failed, 811, 39, true, false},
        {"failed", failed, 600, 520, false, true},
        {"failed", failed, 555, 504, false, true},
        {"failed", failed, 643.1f, 544, false, false},
        {"downloading after a failure", retrying, 600, 520, false, true},
        {"finished", finished, 811, 39, true, false},
        {"finished", finished, 600, 520, false, false},
    };
    for (const Case& c : cases) {
        reset();
        c.setUp(*screen);
        // Takes layout units, not window pixels, and does not round: 643.1 is already outside a
        // button that ends at 643.
        screen->trackHover(c.x, c.y);
        EXPECT_EQ(screen->hovered("close"), c.close) << c.state << " at " << c.x << "," << c.y;
        EXPECT_EQ(screen->hovered("openUrl"), c.download) << c.state << " at " << c.x << "," << c.y;
        // The snapshot has to agree with the screen, since it is the copy from which the pictures
        // to draw are worked out.
        const ScreenSnapshot snapshot = screen->snapshot();
        EXPECT_EQ(on(snapshot.hovered, "close"), c.close) << c.state;
        EXPECT_EQ(on(snapshot.hovered, "openUrl"), c.download) << c.state;
        // The pointer leaves: both flags drop.
        screen->trackHover(-1, -1);
        EXPECT_FALSE(screen->hovered("close") || screen->hovered("openUrl")) << c.state;
    }
}

// Esc must close whatever the state and wherever the pointer is; on the open-URL button it must
// not open the address.
TEST_F(ScreenTest, EscIsTheCloseButtonInEveryState) {
    struct Case {
        const char* state;
        std::function<void(Screen&)> setUp;
        Mouse mouse;
    };
    const Case cases[] = {
        {"downloading", [](Screen&) {}, {}},
        {"downloading with a figure", [](Screen& s) { s.showProgress(64); }, {}},
        {"failed", [](Screen& s) { s.showFinish(false, kUrl); }, {}},
        {"failed, pointer on the open-URL button", [](Screen& s) { s.showFinish(false, kUrl); }, {600, 520}},
        {"finished", [](Screen& s) { s.showFinish(true, ""); }, {}},
    };
    for (const Case& c : cases) {
        reset();
        c.setUp(*screen);
        frame(c.mouse);
        EXPECT_TRUE(actions.empty()) << c.state << ": nothing before the key";
        // The key is noted here and its effect looked for after the next frame, where the screen
        // handles its input.
        screen->escapePressed();
        frame(c.mouse);
        EXPECT_EQ(actions, std::vector<std::string>{"close"}) << c.state;
        // One more frame shows that the key was used up, unlike a left click on the close button,
        // which is tested again in the following frame.
        frame(c.mouse);
        EXPECT_EQ(actions, std::vector<std::string>{"close"}) << c.state << ": one press acts once";
    }
}

TEST_F(ScreenTest, CloseButtonEdgesBelongToIt) {
    // Hover takes the point as given; a click is tested where Dear ImGui puts the
    // mouse, on whole points (it floors the position in every new frame).
    struct Case {
        float x, y;
        bool hover;
        bool click;
    };
    const Case cases[] = {
        {796, 24, true, true},     {826, 54, true, true},      {826, 24, true, true},
        {811, 39, true, true},     {795.9f, 24, false, false}, {811, 23.9f, false, false},
        {826.1f, 54, false, true}, {827, 54, false, false},    {811, 55, false, false},
    };
    for (const Case& c : cases) {
        reset();
        // Checked before the click, whose frames move the pointer themselves and would change the
        // hover flag.
        screen->trackHover(c.x, c.y);
        EXPECT_EQ(screen->hovered("close"), c.hover) << c.x << "," << c.y;
        click(c.x, c.y);
        const std::vector<std::string> expected =
            c.click ? std::vector<std::string>{"close", "close"} : std::vector<std::string>{};
        EXPECT_EQ(actions, expected) << "a left click at " << c.x << "," << c.y
                                     << " (tested in its frame and again in the next)";
    }
}

// Covers both corners, points just outside, and a point inside while the button is hidden, which
// must neither hover nor act.
TEST_F(ScreenTest, OpenUrlButtonCountsOnlyWhileShown) {
    struct Case {
        float x, y;
        bool shown;
        bool inside;
    };
    const Case cases[] = {
        {555, 504, true, true},  {643, 544, true, true},  {554.9f, 504, true, false},
        {644, 544, true, false}, {600, 545, true, false}, {600, 520, false, false},
    };
    for (const Case& c : cases) {
        reset();
        if (c.shown) screen->showFinish(false, kUrl);
        screen->trackHover(c.x, c.y);
        EXPECT_EQ(screen->hovered("openUrl"), c.inside) << c.x << "," << c.y << " shown " << c.shown;
        // A press alone, with no release frame, so the expected list holds the result of a single
        // test of the click.
        frame({c.x, c.y, true});
        // One press gives two actions in this order: the address is opened first, and then the
        // launcher closes.
        const std::vector<std::string> expected =
            c.inside ? std::vector<std::string>{std::string("open ") + kUrl, "close"} : std::vector<std::string>{};
        EXPECT_EQ(actions, expected) << c.x << "," << c.y << " shown " << c.shown;
    }
}

// Moves the pointer over both buttons and away without pressing, so hovering alone must run
// nothing.
TEST_F(ScreenTest, NothingIsTestedBeforeTheFirstClick) {
    screen->showFinish(false, "https://h/p");
    for (const Mouse& m : {Mouse{800, 30}, Mouse{600, 520}, Mouse{-1, -1}}) frame(m);
    EXPECT_TRUE(actions.empty());
    // The value -1 means no click so far; after a left click it is 0 and after a right click 1.
    EXPECT_EQ(screen->lastClickedButton(), -1);
}

TEST_F(ScreenTest, LeftClickOnTheHiddenButtonActsOnceItShows) {
    click(600, 520);
    // An extra frame repeats the test of the kept click while the button is still hidden, and it
    // must still come to nothing.
    frame();
    EXPECT_TRUE(actions.empty()) << "the button is hidden";
    EXPECT_EQ(screen->lastClickedButton(), 0);

    // Showing the button is enough to make the earlier click count, because the screen goes on
    // testing the last left click where it was made.
    screen->showFinish(false, "https://h/velunari.dmg");
    frame({10, 10});  // the mouse has moved away; the click's own position counts
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma between the two strings would split the macro's argument.
    EXPECT_EQ(actions, (std::vector<std::string>{"open https://h/velunari.dmg", "close"}));
}

// The counterpart of the test above: a later right click replaces the remembered left click, so
// the button showing up finds nothing to act on.
TEST_F(ScreenTest, RightClickEndsTheRepeatedTest) {
    click(600, 520);
    click(600, 520, true);
    EXPECT_EQ(screen->lastClickedButton(), 1);
    screen->showFinish(false, "https://h/velunari.dmg");
    frame();
    frame({600, 520});
    EXPECT_TRUE(actions.empty()) << "neither a right click nor its position acts";

    // Tried separately on the close button, which shows in any state, so the result cannot be put
    // down to a hidden button.
    click(800, 30, true);
    EXPECT_TRUE(actions.empty()) << "a right click on the close button does nothing";
}

TEST_F(ScreenTest, WithoutInstalledActionsClicksAndKeysDoNothing) {
    // Built directly and not through reset(), which would install the two actions this test has to
    // do without.
    screen = std::make_unique<ScreenProbe>();
    installFakePictures(*screen);
    frame();
    // Makes the open-URL button live, so that the second click really reaches its missing action.
    screen->showFinish(false, "https://h/velunari.dmg");
    // Calling an empty action would throw; both buttons are pressed and released.
    EXPECT_NO_THROW({
        click(811, 39);
        click(600, 520);
        screen->escapePressed();
        frame();
    });
    // The left clicks were still registered, which shows they were processed and that only the
    // actions were absent.
    EXPECT_EQ(screen->lastClickedButton(), 0);
    EXPECT_TRUE(actions.empty());
}

// Try again: a fixture whose action records each call and answers as told.
class TryAgainTest : public ScreenTest {
public:
    // For the steps' functions, which get the fixture by reference.
    using ScreenTest::click;
    using ScreenTest::frame;
    using ScreenTest::screen;

    // Read when the action runs and not when it is installed, so a case can change it after SetUp.
    bool taken = true;  // what the downloader answers
    // The last argument of showFinish says whether a second try is offered; with false the failure
    // screen has only the open-URL button.
    void failWithOffer(bool offered = true) { screen->showFinish(false, kUrl, offered); }

protected:
    // The base set-up comes first because it creates the screen that receives the action. A bare
    // reset() builds a screen without it, so a test that needs the action has to call SetUp again.
    void SetUp() override {
        ScreenTest::SetUp();
        screen->setTryAgainAction([this] {
            actions.push_back("try");
            return taken;
        });
    }
};

// The button covers x 655 to 743 and y 504 to 544.
const float kRetryX = 700, kRetryY = 520;  // inside Try again

// One run through failure, retry, failure and finish on a single screen; each step depends on the
// one before it.
TEST_F(TryAgainTest, FailureThenDownloadingAfterTryAgain) {
    const intptr_t bg1 = kBackground0, d = kDigit0;
    struct Step {
        const char* name;
        std::function<void(TryAgainTest&)> act;  // then one frame with the mouse given
        Mouse mouse;
        ScreenState state;
        bool retry;                        // Try again shown
        bool openUrl;                      // the open-URL button active
        bool hover;                        // the pointer on Try again
        // Accumulates over the steps, so a step that repeats the previous list states that nothing
        // ran in it.
        std::vector<std::string> actions;  // every action so far
        std::vector<intptr_t> drawn;       // by that frame
    };
    const auto nothing = [](TryAgainTest&) {};
    // The frame with the press already expects the downloading pictures, so the click is handled
    // before drawing, and the last figure, 37, stays until new progress comes. Taking up the retry
    // also ends the open-URL button, which a mere progress report after a failure does not.
    const Step steps[] = {
        {"downloading",
         [](TryAgainTest& t) { t.screen->showProgress(37); },
         {},
         ScreenState::downloading,
         false,
         false,
         false,
         {},
         {bg1, kCaption, d + 3, d + 7, kPercent}},
        {"failure with Try again",
         [](TryAgainTest& t) { t.failWithOffer(); },
         {},
         ScreenState::failed,
         true,
         true,
         false,
         {},
         {bg1, kFailure, kButton, kRetry}},
        {"pointer on Try again",
         nothing,
         {kRetryX, kRetryY},
         ScreenState::failed,
         true,
         true,
         true,
         {},
         {bg1, kFailure, kButton, kRetryHover}},
        {"pressed: downloading again",
         nothing,
         {kRetryX, kRetryY, true},
         ScreenState::downloading,
         false,
         false,
         false,
         {"try"},
         {bg1, kCaption, d + 3, d + 7, kPercent}},
        {"released",
         nothing,
         {kRetryX, kRetryY},
         ScreenState::downloading,
         false,
         false,
         false,
         {"try"},
         {bg1, kCaption, d + 3, d + 7, kPercent}},
        {"progress",
         [](TryAgainTest& t) { t.screen->showProgress(45); },
         {kRetryX, kRetryY},
         ScreenState::downloading,
         false,
         false,
         false,
         {"try"},
         {bg1, kCaption, d + 4, d + 5, kPercent}},
        // The click was used up: it does not try again at the next failure.
        {"failure again",
         [](TryAgainTest& t) { t.failWithOffer(); },
         {10, 10},
         ScreenState::failed,
         true,
         true,
         false,
         {"try"},
         {bg1, kFailure, kButton, kRetry}},
        {"Enter",
         [](TryAgainTest& t) { t.screen->enterPressed(); },
         {10, 10},
         ScreenState::downloading,
         false,
         false,
         false,
         {"try", "try"},
         {bg1, kCaption, d + 4, d + 5, kPercent}},
        {"Enter while downloading",
         [](TryAgainTest& t) { t.screen->enterPressed(); },
         {},
         ScreenState::downloading,
         false,
         false,
         false,
         {"try", "try"},
         {bg1, kCaption, d + 4, d + 5, kPercent}},
        {"failure, no try again offered",
         [](TryAgainTest& t) { t.failWithOffer(false); },
         {kRetryX, kRetryY},
         ScreenState::failed,
         false,
         true,
         false,
         {"try", "try"},
         {bg1, kFailure, kButton}},
        {"Enter without an offer",
         [](TryAgainTest& t) { t.screen->enterPressed(); },
         {},
         ScreenState::failed,
         false,
         true,
         false,
         {"try", "try"},
         {bg1, kFailure, kButton}},
        {"press without an offer",
         nothing,
         {kRetryX, kRetryY, true},
         ScreenState::failed,
         false,
         true,
         false,
         {"try", "try"},
         {bg1, kFailure, kButton}},
        {"finished",
         [](TryAgainTest& t) { t.screen->showFinish(true, kUrl, true); },
         {kRetryX, kRetryY},
         ScreenState::finished,
         false,
         false,
         false,
         {"try", "try"},
         {bg1}},
    };
    for (const Step& step : steps) {
        // The act comes first, then one frame, then the checks, because clicks and keys take
        // effect only within a frame.
        step.act(*this);
        EXPECT_EQ(frame(step.mouse), step.drawn) << step.name;
        EXPECT_EQ(screen->state(), step.state) << step.name;
        // False in the last step although showFinish was passed true for the offer: a second try
        // goes with a failure only.
        EXPECT_EQ(screen->live("retry"), step.retry) << step.name;
        EXPECT_EQ(screen->live("openUrl"), step.openUrl) << step.name;
        // While downloading, the pointer still rests where the button was, and hover must be false
        // because the button is no longer live.
        EXPECT_EQ(screen->hovered("retry"), step.hover) << step.name;
        EXPECT_EQ(actions, step.actions) << step.name;
        const ScreenSnapshot snapshot = screen->snapshot();
        EXPECT_EQ(on(snapshot.live, "retry"), step.retry) << step.name;
        EXPECT_EQ(on(snapshot.hovered, "retry"), step.hover) << step.name;
    }
}

// Try again treats clicks differently from the open-URL button: one made before it showed does not
// count later, and one that hit is used up even if the downloader declines.
TEST_F(TryAgainTest, OnlyAFreshClickOnTheShownButtonCounts) {
    struct Case {
        const char* name;
        std::function<void(TryAgainTest&)> before;  // ends with the failure shown
        // A case that has done its clicking or key press in before leaves the buttons up here.
        Mouse press;                                // pressed in one frame, released in the next
        std::vector<std::string> actions;
        ScreenState state;
    };
    const auto offer = [](TryAgainTest& t) { t.failWithOffer(); };
    const Case cases[] = {
        {"top left corner", offer, {655, 504, true}, {"try"}, ScreenState::downloading},
        {"bottom right corner", offer, {743, 544, true}, {"try"}, ScreenState::downloading},
        {"left of it", offer, {654.9f, 520, true}, {}, ScreenState::failed},
        {"right of it", offer, {744, 520, true}, {}, ScreenState::failed},
        {"below it", offer, {700, 545, true}, {}, ScreenState::failed},
        {"a right click", offer, {kRetryX, kRetryY, false, true}, {}, ScreenState::failed},
        {"a click made before the button showed",
         [](TryAgainTest& t) {
             // The same click on the hidden open-URL button would act as soon as that button
             // showed; here it must be ignored.
             t.click(kRetryX, kRetryY);
             t.failWithOffer();
             t.frame({10, 10});
         },
         {10, 10, false},
         {},
         ScreenState::failed},
        {"Enter pressed before the failure",
         [](TryAgainTest& t) {
             // Enter is handled, and dropped, in the frame that follows while still downloading,
             // so it does not start a retry once the failure appears.
             t.screen->enterPressed();
             t.frame();
             t.failWithOffer();
         },
         {},
         {},
         ScreenState::failed},
        // Not taken (the downloader no longer offers it): the failure screen stays.
        {"refused by the downloader",
         [](TryAgainTest& t) {
             // The action is still called, hence one "try" in the list, but its false answer keeps
             // the failed state and both buttons.
             t.taken = false;
             t.failWithOffer();
         },
         {kRetryX, kRetryY, true},
         {"try"},
         ScreenState::failed},
    };
    for (const Case& c : cases) {
        // Put back first, since the last case sets it to false and the fixture object is shared by
        // the whole loop.
        taken = true;
        SetUp();  // a fresh screen with the action
        c.before(*this);
        frame(c.press);
        frame({c.press.x, c.press.y});
        // A third frame with the button up would reveal a click tested again; one "try" in the
        // list shows it was not.
        frame({c.press.x, c.press.y});
        EXPECT_EQ(actions, c.actions) << c.name;
        EXPECT_EQ(screen->state(), c.state) << c.name;
        const bool failed = c.state == ScreenState::failed;
        EXPECT_EQ(screen->live("retry"), failed) << c.name;
        EXPECT_EQ(screen->live("openUrl"), failed) << c.name << ": the open-URL button goes with the failure screen";
        // The address outlives a retry as well: the button goes, but the stored address stays.
        EXPECT_EQ(screen->packageUrl(), kUrl) << c.name;
    }
}

// The same layout rectangle must answer at each scale when the pointer is given in window pixels.
// At 1.25 its top left corner 655, 504 is at 818.75, 630.
TEST_F(TryAgainTest, HitRectangleAtEveryScale) {
    for (const float scale : {1.0f, 1.25f, 1.5f, 2.0f}) {
        reset();
        // Has to come before pointerMoved, which converts pixels with the layout set at that
        // moment.
        screen->setLayout(ui::layoutFor(scale, 3840, 2160));
        failWithOffer();
        // Its corners in window pixels, and just outside them.
        screen->pointerMoved(655 * scale, 504 * scale);
        EXPECT_TRUE(screen->hovered("retry")) << scale;
        screen->pointerMoved(743 * scale, 544 * scale);
        EXPECT_TRUE(screen->hovered("retry")) << scale;
        screen->pointerMoved(654 * scale, 504 * scale);
        EXPECT_FALSE(screen->hovered("retry")) << scale;
        screen->pointerMoved(743 * scale, 545 * scale);
        EXPECT_FALSE(screen->hovered("retry")) << scale;
        // Just below Try again neither button may answer; the open-URL button ends at x 643, to
        // the left of this point.
        EXPECT_FALSE(screen->hovered("openUrl")) << scale;
    }
}

// The speed line: under the bar while downloading, in the caption's colour.
TEST_F(ScreenTest, SpeedLineShowsWhileATransferRuns) {
    const ImU32 colour = IM_COL32(0xdf, 0xe7, 0xff, 0xe6);
    const auto textShapes = [&] {
        size_t glyphs = 0;
        // Extreme starting values let the first glyph set all four bounds. Without a glyph they
        // mean nothing, so only the count may be read then.
        float top = 1e9f, bottom = -1e9f, left = 1e9f, right = -1e9f;
        for (const DrawnShape& s : lastShapes) {
            // Text is told from the other shapes by its colour alone, so another shape in exactly
            // this colour would be counted as well.
            if (s.colour != colour) continue;
            ++glyphs;
            top = std::min(top, s.min.y);
            bottom = std::max(bottom, s.max.y);
            left = std::min(left, s.min.x);
            right = std::max(right, s.max.x);
        }
        return std::vector<float>{static_cast<float>(glyphs), top, bottom, left, right};
    };
    // 1 MB a second out of 100 MB, sampled every 500 ms.
    int64_t now = 0;
    uint64_t received = 0;
    // Sends the samples for 0, 500 and 1000 ms and leaves now at 1500, so the next loop carries on
    // without a gap or a repeated sample.
    for (; now < 1500; now += 500, received += 500000) screen->showTransfer(now, true, received, received, 100000000);
    EXPECT_EQ(screen->speedLine(), "") << "not before 2 s";
    frame();
    EXPECT_EQ(textShapes()[0], 0) << "nothing drawn yet";

    // Goes on from 1500 to 3000 ms and so passes the 2 s mark. Each step adds 500000 bytes in 500
    // ms, which makes 1.0 MB/s with a megabyte of 1000000 bytes.
    for (; now <= 3000; now += 500, received += 500000) screen->showTransfer(now, true, received, received, 100000000);
    const std::string line = screen->speedLine();
    // rfind with position 0 tests only the beginning of the text, so the wording after the speed
    // is left open.
    EXPECT_EQ(line.rfind("1.0 MB/s", 0), 0u) << line;
    EXPECT_EQ(screen->snapshot().speedLine, line);
    frame();
    const std::vector<float> box = textShapes();
    EXPECT_GT(box[0], 0) << "the line is drawn";
    // The bar's track ends at y 470 and the caption starts at y 504; the line has to fit between
    // them.
    EXPECT_GE(box[1], 470) << "below the bar";
    EXPECT_LE(box[2], 504) << "above the caption";
    // Half of the layout's 850 is 425, also the middle of the track from 66 to 784. The tolerance
    // allows for glyphs whose outlines are not symmetrical.
    EXPECT_NEAR((box[3] + box[4]) / 2, 425, 4) << "centred under the bar";

    // The failure screen shows no line, and a transfer that stopped clears it.
    screen->showFinish(false, kUrl, true);
    frame();
    EXPECT_EQ(textShapes()[0], 0);
    // The failure only stops the line from being drawn; a report that no transfer is running
    // empties the text itself, in the snapshot too.
    screen->showTransfer(now, false, received, received, 100000000);
    EXPECT_EQ(screen->speedLine(), "");
    EXPECT_EQ(screen->snapshot().speedLine, "");
}

// At other scales the platform backend gives the display and the mouse in window
// pixels; the screen turns them into its 850 × 580 layout before the frame.
TEST_F(ScreenTest, OtherScalesDrawInTheLayoutAndTakeTheMouseInPixels) {
    struct Case {
        float contentScale;
        float pixelX, pixelY;  // where the pointer is in the window
        // The expected layout position is the pixel position divided by the scale: 1622, 78 at 2.0
        // gives 811, 39, and 1013.75, 48.75 at 1.25 gives the same point.
        float layoutX, layoutY;
        bool onClose;
    };
    const Case cases[] = {
        {1.0f, 811, 39, 811, 39, true},        {2.0f, 1622, 78, 811, 39, true},
        {2.0f, 811, 39, 405.5f, 19.5f, false},  // where the button is at scale 1
        {2.0f, 1592, 48, 796, 24, true},        // its top-left corner, scaled
        {2.0f, 1591, 48, 795.5f, 24, false},   {1.25f, 1013.75f, 48.75f, 811, 39, true},
        {1.5f, 1216.5f, 58.5f, 811, 39, true},
    };
    for (const Case& c : cases) {
        const std::string what = "scale " + std::to_string(c.contentScale) + " at " + std::to_string(c.pixelX) + "," +
                                 std::to_string(c.pixelY);
        reset();
        const ui::Layout layout = ui::layoutFor(c.contentScale, 3840, 2160);
        screen->setLayout(layout);
        ImGuiIO& io = ImGui::GetIO();

        // The pointer's move, as GLFW reports it.
        screen->pointerMoved(c.pixelX, c.pixelY);
        EXPECT_FLOAT_EQ(io.MousePos.x, c.layoutX) << what;
        EXPECT_FLOAT_EQ(io.MousePos.y, c.layoutY) << what;
        EXPECT_EQ(screen->hovered("close"), c.onClose) << what;

        // A frame as the backend leaves it: window size and mouse in pixels.
        io.DisplaySize = ImVec2(static_cast<float>(layout.windowWidth), static_cast<float>(layout.windowHeight));
        io.DisplayFramebufferScale = ImVec2(1, 1);
        // Overwrites the converted position with raw pixels again, so that toLayoutUnits has real
        // work to do and is not checked on a leftover value.
        io.MousePos = ImVec2(c.pixelX, c.pixelY);
        io.MouseDown[0] = true;
        // Must run after the backend's values are in and before frame(). Called twice on the same
        // values it would divide twice.
        screen->toLayoutUnits();
        EXPECT_FLOAT_EQ(io.DisplaySize.x, 850) << what;
        EXPECT_FLOAT_EQ(io.DisplaySize.y, 580) << what;
        // The display shrinks to 850 by 580 units while the framebuffer scale grows to match, so
        // their product is still the window's size in pixels.
        EXPECT_FLOAT_EQ(io.DisplayFramebufferScale.x, layout.windowWidth / 850.0f) << what;
        EXPECT_FLOAT_EQ(io.DisplayFramebufferScale.y, layout.windowHeight / 580.0f) << what;
        EXPECT_FLOAT_EQ(io.MousePos.x, c.layoutX) << what;
        EXPECT_FLOAT_EQ(io.MousePos.y, c.layoutY) << what;
        // Calls the screen directly, since the fixture's frame() would replace the mouse position
        // being tested.
        screen->frame();
        ImGui::Render();
        // One "close" and not two, because only a single frame is run with this press.
        EXPECT_EQ(actions, c.onClose ? std::vector<std::string>{"close"} : std::vector<std::string>{}) << what;
        // The background still fills the layout, whatever the scale.
        const auto drawn = picturesOf(shapesOf("Hello, world!"), reinterpret_cast<ImTextureID>(kBackground0));
        ASSERT_EQ(drawn.size(), 1u) << what;
        EXPECT_FLOAT_EQ(drawn[0].max.x, 850) << what;
        EXPECT_FLOAT_EQ(drawn[0].max.y, 580) << what;
        // The input state belongs to the context, which outlives reset(), so the press is taken
        // back here.
        io.MouseDown[0] = false;
    }
    // A mouse that is not over the window stays "nowhere".
    ImGuiIO& io = ImGui::GetIO();
    // Dear ImGui marks a missing mouse with -FLT_MAX. After the conversion, the position must
    // still count as invalid and not turn into a point on the screen.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    screen->toLayoutUnits();
    EXPECT_FALSE(ImGui::IsMousePosValid(&io.MousePos));
}

// The built-in font is rasterised at the scale and drawn at 1/scale: text keeps its
// size in layout units.
TEST(ScreenFonts, RasterisedAtTheScaleAndDrawnAtTheLayoutSize) {
    // The two sizes multiply back to 14: at 1.25 the font is rasterised at 14 * 1.25 = 17.5 pixels
    // and drawn at 1 / 1.25 = 0.8. Sharpness follows the scale while the layout stays the same.
    struct Case {
        float scale;
        int fonts;          // added by the set-up
        float rasterised;   // pixels
        float globalScale;  // io.FontGlobalScale
    };
    const Case cases[] = {{1.0f, 1, 14.0f, 1.0f}, {1.25f, 1, 17.5f, 0.8f}, {2.0f, 1, 28.0f, 0.5f}};
    for (const Case& c : cases) {
        // A context made by hand for each scale gives an empty font atlas, so the count of fonts
        // is what setUpFonts added.
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Keeps Dear ImGui from reading or writing its settings file during the test.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(850, 580);
        io.DeltaTime = 1.0f / 60.0f;
        // Fonts have to be added before the atlas is built and before the first NewFrame.
        ui::setUpFonts(ui::layoutFor(c.scale, 0, 0));
        EXPECT_EQ(io.Fonts->Fonts.Size, c.fonts) << c.scale;
        EXPECT_FLOAT_EQ(io.FontGlobalScale, c.globalScale) << c.scale;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        // Asked for its side effect: fetching the pixels builds the atlas, which NewFrame needs
        // here as no renderer does it. The pixels themselves are not looked at.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        ImGui::NewFrame();
        EXPECT_FLOAT_EQ(ImGui::GetFont()->FontSize, c.rasterised) << c.scale;
        // GetFontSize includes the global scale, unlike the font's own FontSize above, so it must
        // be 14 at each scale.
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 14.0f) << c.scale << ": the layout size";
        // Guards the reading of ConfigData[0], and makes sure that no second font was merged in.
        ASSERT_EQ(io.Fonts->ConfigData.Size, 1) << c.scale;
        EXPECT_EQ(static_cast<size_t>(io.Fonts->ConfigData[0].FontDataSize), builtInFont().size())
            << "the built-in font";
        // The lookup without fallback returns null for a missing glyph; the ordinary one would
        // hand back a substitute and hide the gap.
        EXPECT_NE(io.Fonts->Fonts[0]->FindGlyphNoFallback(0xb7), nullptr) << "the middle dot of the speed line";
        // Closes the frame without rendering, as nothing is drawn, before the context is
        // destroyed.
        ImGui::EndFrame();
        ImGui::DestroyContext();
    }
}

}  // namespace
