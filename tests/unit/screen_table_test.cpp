// The screen's table: a button added as one row (and its pictures) hovers, draws and acts
// with no other change; the pictures a frame draws and the layout lines follow the rows.
#include "ui/screen_table.h"
#include "support/imgui_headless.h"
#include "support/screen_probe.h"
#include "ui/screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using ui::Click;
using ui::ScreenState;

// The added button's pictures: one plain colour, a lighter one under the pointer.
constexpr intptr_t kPlain = 500;
// Picture ids are plain numbers carried as texture ids. The test recognises what was drawn by
// comparing them, so the two must differ from each other and from the launcher's own pictures.
constexpr intptr_t kPlainHover = 501;
// Position, then width and height: the button covers x 100 to 140 and y 200 to 220. The pointer
// positions in the cases and the corners checked after drawing are worked out from these numbers,
// so change them together.
const ui::Rect kExtraPlace{100, 200, 40, 20};

// The default position lies far outside the screen, so a default mouse touches no button.
struct Mouse {
    float x = -1000, y = -1000;
    bool left = false;
};

// Runs one frame of the screen; the shapes its window drew.
std::vector<DrawnShape> frameOf(ui::Screen& screen, const Mouse& mouse) {
    // Input has to be written before the screen's frame runs, and Render has to follow it, since
    // Dear ImGui's draw data is complete only after Render.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(mouse.x, mouse.y);
    io.MouseDown[0] = mouse.left;
    io.MouseDown[1] = false;
    screen.frame();
    ImGui::Render();
    return shapesOf("Hello, world!");
}

// Takes a copy of the launcher's table, adds two pictures and one row, and then checks hover, the
// snapshot, the drawing and the action for that row with no other code knowing about it.
TEST(ScreenTableTest, AButtonAddedAsOneRowHoversDrawsAndActs) {
    struct Case {
        const char* name;
        Click click;
        ui::When shows;
        std::function<void(ui::Screen&)> setUp;
        Mouse at;
        // Expected of both the screen and the row's bit in its snapshot. A hidden row is not
        // hovered even with the pointer inside its rectangle.
        bool hovered;
        intptr_t drawn;  // the picture drawn in the button's place; 0 none
        int acts;        // after a press there and its release
    };
    const auto nothing = [](ui::Screen&) {};
    // Puts the screen in the failed state, the one in which a row using whileFailed shows.
    const auto failed = [](ui::Screen& s) { s.showFinish(false, "https://h/p"); };
    const Case cases[] = {
        {"pointer elsewhere", Click::once, ui::always, nothing, {50, 50}, false, kPlain, 0},
        {"pointer on it", Click::once, ui::always, nothing, {120, 210}, true, kPlainHover, 1},
        {"pointer on its far corner", Click::once, ui::always, nothing, {140, 220}, true, kPlainHover, 1},
        {"pointer just past it", Click::once, ui::always, nothing, {141, 210}, false, kPlain, 0},
        // A kept click is tested in its frame and again in the next.
        {"a kept click", Click::kept, ui::always, nothing, {120, 210}, true, kPlainHover, 2},
        {"shown on failure, downloading", Click::once, ui::whileFailed, nothing, {120, 210}, false, 0, 0},
        {"shown on failure, failed", Click::once, ui::whileFailed, failed, {120, 210}, true, kPlainHover, 1},
    };
    for (const Case& c : cases) {
        // A new context for each case, so no mouse state carries over. It is declared before the
        // screen and therefore destroyed after it.
        HeadlessImGui imgui;
        ui::ScreenTable table = ui::launcherScreen();
        // Both pictures must be in the table before the screen is built from it, because the
        // constructor rejects a row that names a picture the table lacks.
        table.pictures.push_back({"plain", kExtraPlace.width, kExtraPlace.height});
        table.pictures.push_back({"plain_hover", kExtraPlace.width, kExtraPlace.height});
        int acts = 0;
        // The action counts through a reference to acts, so acts has to live as long as frames are
        // run. The expression ++acts > 0 counts the call and returns true in one step.
        table.rows.push_back(ui::buttonRow("extra", kExtraPlace, "plain", "plain_hover", c.shows, c.click,
                                           [&acts](ui::Screen&) { return ++acts > 0; }));
        ScreenProbe screen(table);
        installFakePictures(screen);
        // The textures are 80 by 40 while the button's place is 40 by 20, so the corner checks
        // below also show that the picture is fitted to its place and not drawn at its own size.
        screen.picture("plain") = fakeTexture(kPlain, 80, 40);
        screen.picture("plain_hover") = fakeTexture(kPlainHover, 80, 40);
        c.setUp(screen);

        // This frame runs with the button up. It shows the hover picture without a click, and it
        // makes the press further down a fresh one.
        const std::vector<DrawnShape> shapes = frameOf(screen, c.at);
        EXPECT_EQ(screen.hovered("extra"), c.hovered) << c.name;
        const ScreenSnapshot snapshot = screen.snapshot();
        // A row's index in the table is also its bit number in the snapshot's masks.
        const size_t row = screen.table().row("extra");
        EXPECT_EQ((snapshot.hovered >> row & 1) != 0, c.hovered) << c.name;
        EXPECT_EQ((snapshot.shown >> row & 1) != 0, c.drawn != 0) << c.name;
        // The picture loading counts what a frame of the snapshot draws.
        EXPECT_EQ(ui::drawsPicture(screen.table(), snapshot, screen.table().picture("plain_hover")), c.hovered)
            << c.name;

        // Gathers the normal and the hover picture together, so drawing both at once would give
        // two shapes and fail the count of one.
        std::vector<DrawnShape> mine = picturesOf(shapes, reinterpret_cast<ImTextureID>(kPlain));
        for (const DrawnShape& s : picturesOf(shapes, reinterpret_cast<ImTextureID>(kPlainHover))) mine.push_back(s);
        if (c.drawn == 0) {
            EXPECT_TRUE(mine.empty()) << c.name;
        } else {
            // An assertion that stops the test, because mine[0] is read next.
            ASSERT_EQ(mine.size(), 1u) << c.name;
            EXPECT_EQ(mine[0].texture, reinterpret_cast<ImTextureID>(c.drawn)) << c.name;
            EXPECT_FLOAT_EQ(mine[0].min.x, 100) << c.name;
            EXPECT_FLOAT_EQ(mine[0].min.y, 200) << c.name;
            EXPECT_FLOAT_EQ(mine[0].max.x, 140) << c.name;
            EXPECT_FLOAT_EQ(mine[0].max.y, 220) << c.name;
        }

        // Press and release happen at the same point. A Click::once row acts in the first of these
        // frames only, a Click::kept row in both.
        frameOf(screen, {c.at.x, c.at.y, true});
        frameOf(screen, c.at);
        EXPECT_EQ(acts, c.acts) << c.name;
    }
}

// The names are resolved when the screen is constructed, so a misspelt picture fails at start-up
// with std::invalid_argument and not later, in the middle of a frame.
TEST(ScreenTableTest, ARowNamingAPictureTheTableLacksIsRefused) {
    ui::ScreenTable table = ui::launcherScreen();
    table.rows.push_back(
        ui::buttonRow("extra", kExtraPlace, "nowhere", "", ui::always, Click::once, [](ui::Screen&) { return true; }));
    EXPECT_THROW(ui::Screen screen(table), std::invalid_argument);
}

// The pictures a frame draws, by name, for a view and the buttons under the pointer.
std::set<std::string> picturesDrawn(const ui::ScreenView& view, const std::vector<const char*>& hovered) {
    // Fills a snapshot by hand from the view, so the rule in drawsPicture is tested without a
    // screen or a Dear ImGui frame.
    const ui::ScreenTable& table = ui::launcherScreen();
    ScreenSnapshot snapshot;
    snapshot.status = view.status;
    snapshot.background = view.background;
    snapshot.shown = ui::rowsShown(table, view);
    snapshot.live = ui::rowsLive(table, view);
    // The bit is set whether or not the row is shown, which lets a case put the pointer on a
    // hidden button. The one is 64 bits wide because shifting a plain int would fail for high row
    // numbers.
    for (const char* row : hovered) snapshot.hovered |= uint64_t{1} << table.row(row);
    std::set<std::string> names;
    for (size_t i = 0; i < table.pictures.size(); ++i) {
        if (ui::drawsPicture(table, snapshot, i)) names.insert(std::string(table.pictures[i].name));
    }
    return names;
}

TEST(ScreenTableTest, PicturesDrawnFollowTheRows) {
    // Ten digits and the percent sign, expected together whatever the figure is. With the
    // background and the caption they make the 13 pictures of the first frame.
    const std::set<std::string> figure = {"0_2x", "1_2x", "2_2x", "3_2x", "4_2x",      "5_2x",
                                          "6_2x", "7_2x", "8_2x", "9_2x", "percent_2x"};
    // Takes its first set by value, so merging leaves the caller's set and figure unchanged.
    const auto with = [](std::set<std::string> a, const std::set<std::string>& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        ui::ScreenView view;
        std::vector<const char*> hovered;
        std::set<std::string> drawn;
    };
    const auto failedView = [](bool retry) {
        ui::ScreenView v;
        v.status = ScreenState::failed;
        v.openUrlOffered = true;
        v.retryOffered = retry;
        return v;
    };
    ui::ScreenView finishedOnTheFourth;
    finishedOnTheFourth.status = ScreenState::finished;
    // The background index counts from 0, so 3 stands for the picture p4_2x.
    finishedOnTheFourth.background = 3;
    // Keeps both offers from the failure and changes only the status. Neither button's pictures
    // may count then, even with the pointer on openUrl.
    ui::ScreenView downloadingAfterAFailure = failedView(true);
    downloadingAfterAFailure.status = ScreenState::downloading;
    const Case cases[] = {
        {"downloading", ui::ScreenView(), {}, with({"p1_2x", "downloading_2x"}, figure)},
        {"close hovered", ui::ScreenView(), {"close"}, with({"p1_2x", "downloading_2x", "close_hover_4x"}, figure)},
        {"finished on the fourth frame", finishedOnTheFourth, {}, {"p4_2x"}},
        {"failed", failedView(false), {}, {"p1_2x", "downError_2x", "download_4x"}},
        // The normal picture counts while hovered too: it may be drawn again any frame.
        {"failed, open-URL hovered",
         failedView(false),
         {"openUrl"},
         {"p1_2x", "downError_2x", "download_4x", "download_hover_4x"}},
        {"failed with a try again", failedView(true), {}, {"p1_2x", "downError_2x", "download_4x", "retry_4x"}},
        {"failed, Try again hovered",
         failedView(true),
         {"retry"},
         {"p1_2x", "downError_2x", "download_4x", "retry_4x", "retry_hover_4x"}},
        {"downloading after a failure",
         downloadingAfterAFailure,
         {"openUrl"},
         with({"p1_2x", "downloading_2x"}, figure)},
    };
    for (const Case& c : cases) EXPECT_EQ(picturesDrawn(c.view, c.hovered), c.drawn) << c.name;
    // The first frame's pictures, loaded before the window shows.
    EXPECT_EQ(picturesDrawn(ui::ScreenView(), {}).size(), 13u);
}

// A line holds the row's name, its centre, its top left corner and its size. At 1.25 the close
// button's centre 811, 39 becomes 1013.75, 48.75 and is written 1014 49, and its side 30 becomes
// 37.5, written 38.
TEST(ScreenTableTest, LayoutLinesGiveEachRowInWindowPixels) {
    const struct {
        float scale;
        const char* line;
    } cases[] = {
        {1.0f, "close 811 39 796 24 30 30"},        {1.0f, "retry 699 524 655 504 88 40"},
        {1.0f, "openUrl 599 524 555 504 88 40"},    {2.0f, "close 1622 78 1592 48 60 60"},
        {2.0f, "retry 1398 1048 1310 1008 176 80"}, {1.25f, "close 1014 49 995 30 38 38"},
    };
    for (const auto& c : cases) {
        const std::string lines = ui::layoutLines(ui::launcherScreen(), ui::layoutFor(c.scale, 3840, 2160));
        std::istringstream in(lines);
        std::string line;
        size_t count = 0;
        bool found = false;
        // Whole lines are compared, so one wrong number in a row is enough to miss. Counting them
        // as well catches a row that is left out or written twice.
        while (std::getline(in, line)) {
            ++count;
            found = found || line == c.line;
        }
        EXPECT_TRUE(found) << c.line << " at " << c.scale << " in\n" << lines;
        EXPECT_EQ(count, ui::launcherScreen().rows.size()) << "one line a row";
    }
}

}  // namespace
