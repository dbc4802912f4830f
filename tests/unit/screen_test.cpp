// The screen's frame run headless: what each state draws, the percent figure,
// hover and the click rules behind the two buttons.
#include "ui/screen.h"
#include "support/imgui_headless.h"
#include "ui/assets.h"
#include "ui/screen_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

struct Mouse {
    float x = -1000, y = -1000;
    bool left = false;
    bool right = false;
};

class ScreenTest : public ::testing::Test {
protected:
    HeadlessImGui imgui;
    std::vector<std::string> actions;  // "close" and "open <url>", in the order they ran

    void SetUp() override {
        savedClose = g_closeAction;
        savedOpen = g_openUrlAction;
        reset();
    }
    // A fresh screen: every picture, state 0, no click yet, no action seen.
    void reset() {
        installFakePictures();
        actions.clear();
        downloadStatus = 0;
        progress = 0.0f;
        g_backgroundImageIndex = 0;
        setButton(false, "");
        bHoverClose = bHoverDownload = false;
        clickPos = {-1.0f, -1.0f};
        clickedButton = -1;
        g_closeAction = [this] { actions.push_back("close"); };
        g_openUrlAction = [this](const std::string& url) { actions.push_back("open " + url); };
        frame();  // both buttons up, so the next press is a click
        actions.clear();
    }
    void TearDown() override {
        g_closeAction = savedClose;
        g_openUrlAction = savedOpen;
        setButton(false, "");
        clearPictures();
    }

    static void setButton(bool shown, const std::string& url) {
        std::lock_guard<std::mutex> lock(downloadUrlMutex);
        downloadUrl = url;
        bShowDownloadBtn = shown;
    }

    // One frame as the shell runs it; returns the picture ids the screen drew, in order.
    std::vector<intptr_t> frame(const Mouse& mouse = Mouse()) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(mouse.x, mouse.y);
        io.MouseDown[0] = mouse.left;
        io.MouseDown[1] = mouse.right;
        screenFrame();
        ImGui::Render();
        lastShapes = shapesOf("Hello, world!");
        std::vector<intptr_t> ids;
        for (const DrawnShape& shape : lastShapes) {
            if (shape.texture) ids.push_back(reinterpret_cast<intptr_t>(shape.texture));
        }
        return ids;
    }
    // A press in one frame and the release in the next.
    void click(float x, float y, bool right = false) {
        frame({x, y, !right, right});
        frame({x, y});
    }

    std::vector<DrawnShape> lastShapes;
    // What was installed before the test: nothing, as long as no application runs here.
    std::function<void()> savedClose;
    std::function<void(const std::string&)> savedOpen;
};

// The bar's track, in every state: a rectangle from x 66 to 784 at y 458..470.
bool barTrackDrawn(const std::vector<DrawnShape>& shapes) {
    for (const DrawnShape& s : shapes) {
        if (s.vertices == 4 && s.min.x == 66 && s.max.x == 784 && s.min.y == 458 && s.max.y == 470 &&
            s.colour == ImGui::ColorConvertFloat4ToU32(ImVec4(0.16f, 0.16f, 0.259f, 1.0f))) {
            return true;
        }
    }
    return false;
}

TEST_F(ScreenTest, EachStateDrawsItsPictures) {
    const intptr_t bg1 = kBackground0, d = kDigit0;
    struct Case {
        const char* name;
        int status;
        std::function<void()> setUp;
        Mouse mouse;
        std::vector<intptr_t> drawn;
    };
    const Case cases[] = {
        {"downloading", 0, [] { progress = 0.42f; }, {}, {bg1, kCaption, d + 4, d + 2, kPercent}},
        {"downloading, close hovered", 0, [] {}, {800, 30}, {bg1, kCloseHover, kCaption, d + 0, kPercent}},
        {"downloading without caption", 0, [] { downloadTextImg = {}; }, {}, {bg1, d + 0, kPercent}},
        {"failed", -1, [] { setButton(true, "https://h/p"); }, {}, {bg1, kFailure, kButton}},
        {"failed, button hovered",
         -1,
         [] { setButton(true, "https://h/p"); },
         {600, 520},
         {bg1, kFailure, kButtonHover}},
        {"failed without message: no button", -1, [] { downloadFailedImg = {}; }, {}, {bg1}},
        {"failed, hovered, no hover picture",
         -1,
         [] {
             setButton(true, "u");
             openUrlImgHover = {};
         },
         {600, 520},
         {bg1, kFailure}},
        {"finished", 1, [] { progress = 1.0f; }, {}, {bg1}},
        {"finished, close hovered", 1, [] {}, {826, 54}, {bg1, kCloseHover}},
        {"other status", 7, [] {}, {}, {bg1}},
        {"fourth frame", 1, [] { g_backgroundImageIndex = 3; }, {}, {bg1 + 3}},
        {"index past the frames", 1, [] { g_backgroundImageIndex = 5; }, {}, {}},
        {"negative index", 1, [] { g_backgroundImageIndex = -1; }, {}, {}},
        {"frame picture missing", 1, [] { g_vBackgroundImage[0] = {}; }, {}, {}},
        {"close hover picture missing", 1, [] { closeImgHover = {}; }, {800, 30}, {bg1}},
    };
    for (const Case& c : cases) {
        reset();
        downloadStatus = c.status;
        c.setUp();
        EXPECT_EQ(frame(c.mouse), c.drawn) << c.name;
        EXPECT_TRUE(barTrackDrawn(lastShapes)) << c.name;
    }
}

TEST_F(ScreenTest, PicturesFillTheirBoxes) {
    downloadStatus = -1;
    setButton(true, "https://h/p");
    frame({800, 30});
    struct Box {
        intptr_t id;
        float x0, y0, x1, y1;
    };
    const Box boxes[] = {
        {kBackground0, 0, 0, 850, 580},
        {kCloseHover, 796, 24, 826, 54},
        {kFailure, 223, 516, 495, 532},
        {kButton, 555, 504, 643, 544},
    };
    for (const Box& box : boxes) {
        auto drawn = picturesOf(lastShapes, reinterpret_cast<ImTextureID>(box.id));
        ASSERT_EQ(drawn.size(), 1u) << box.id;
        EXPECT_FLOAT_EQ(drawn[0].min.x, box.x0) << box.id;
        EXPECT_FLOAT_EQ(drawn[0].min.y, box.y0) << box.id;
        EXPECT_FLOAT_EQ(drawn[0].max.x, box.x1) << box.id;
        EXPECT_FLOAT_EQ(drawn[0].max.y, box.y1) << box.id;
    }
    downloadStatus = 0;
    frame();
    auto caption = picturesOf(lastShapes, reinterpret_cast<ImTextureID>(kCaption));
    ASSERT_EQ(caption.size(), 1u);
    EXPECT_FLOAT_EQ(caption[0].min.x, 310);
    EXPECT_FLOAT_EQ(caption[0].min.y, 504);
    EXPECT_FLOAT_EQ(caption[0].max.x, 483);
    EXPECT_FLOAT_EQ(caption[0].max.y, 520);
}

TEST_F(ScreenTest, FigureIsTheTruncatedSinglePrecisionPercent) {
    for (int report = 0; report <= 100; ++report) {
        progress = report / 100.0f;  // as the progress callback stores it
        std::vector<int> digits;
        for (intptr_t id : frame()) {
            if (id >= kDigit0 && id < kDigit0 + 10) digits.push_back(static_cast<int>(id - kDigit0));
        }
        int shown = 0;
        for (int digit : digits) shown = shown * 10 + digit;
        // 0.53f × 100 is 52.999996 in single precision, and 0.59f × 100 is 58.999996.
        const int expected = report == 53 ? 52 : report == 59 ? 58 : report;
        EXPECT_EQ(shown, expected) << "report " << report;
        EXPECT_EQ(digits.size(), expected == 100 ? 3u : expected >= 10 ? 2u : 1u) << "report " << report;
    }
}

TEST_F(ScreenTest, FailedStateKeepsTheLastProgress) {
    progress = 0.37f;
    downloadStatus = -1;
    frame();
    const ImU32 fillEnd = ImGui::ColorConvertFloat4ToU32(ImVec4(0.1f, 0.73f, 0.776f, 1.0f));
    const DrawnShape& last = lastShapes.back();
    ASSERT_GT(lastShapes.size(), 3u + 32u + 2u);
    // The shapes after the bar are the failure pictures; find the fill's right end.
    bool found = false;
    for (const DrawnShape& s : lastShapes) {
        if (s.colour == fillEnd && s.vertices > 4) {
            EXPECT_NEAR((s.min.x + s.max.x) / 2, 60 + 730 * 0.37f - 6, 0.01f);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(last.texture, reinterpret_cast<ImTextureID>(kButton));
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
        trackHover(c.x, c.y);
        EXPECT_EQ(bHoverClose, c.hover) << c.x << "," << c.y;
        click(c.x, c.y);
        const std::vector<std::string> expected =
            c.click ? std::vector<std::string>{"close", "close"} : std::vector<std::string>{};
        EXPECT_EQ(actions, expected) << "a left click at " << c.x << "," << c.y
                                     << " (tested in its frame and again in the next)";
    }
}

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
        setButton(c.shown, "https://packages.example/velunari.dmg");
        trackHover(c.x, c.y);
        EXPECT_EQ(bHoverDownload, c.inside) << c.x << "," << c.y << " shown " << c.shown;
        frame({c.x, c.y, true});
        const std::vector<std::string> expected =
            c.inside ? std::vector<std::string>{"open https://packages.example/velunari.dmg", "close"}
                     : std::vector<std::string>{};
        EXPECT_EQ(actions, expected) << c.x << "," << c.y << " shown " << c.shown;
    }
}

TEST_F(ScreenTest, NothingIsTestedBeforeTheFirstClick) {
    setButton(true, "https://h/p");
    for (const Mouse& m : {Mouse{800, 30}, Mouse{600, 520}, Mouse{-1, -1}}) frame(m);
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(clickedButton, -1);
}

TEST_F(ScreenTest, LeftClickOnTheHiddenButtonActsOnceItShows) {
    click(600, 520);
    frame();
    EXPECT_TRUE(actions.empty()) << "the button is hidden";
    EXPECT_EQ(clickedButton, 0);

    downloadStatus = -1;
    setButton(true, "https://h/velunari.dmg");
    frame({10, 10});  // the mouse has moved away; the click's own position counts
    EXPECT_EQ(actions, (std::vector<std::string>{"open https://h/velunari.dmg", "close"}));
}

TEST_F(ScreenTest, RightClickEndsTheRepeatedTest) {
    click(600, 520);
    click(600, 520, true);
    EXPECT_EQ(clickedButton, 1);
    setButton(true, "https://h/velunari.dmg");
    frame();
    frame({600, 520});
    EXPECT_TRUE(actions.empty()) << "neither a right click nor its position acts";

    click(800, 30, true);
    EXPECT_TRUE(actions.empty()) << "a right click on the close button does nothing";
}

TEST_F(ScreenTest, WithoutInstalledActionsClicksDoNothing) {
    EXPECT_FALSE(savedClose) << "the screen brings no action of its own";
    EXPECT_FALSE(savedOpen) << "the screen brings no action of its own";
    g_closeAction = nullptr;
    g_openUrlAction = nullptr;
    downloadStatus = -1;
    setButton(true, "https://h/velunari.dmg");
    // Calling an empty action would throw; both buttons are pressed and released.
    EXPECT_NO_THROW({
        click(811, 39);
        click(600, 520);
        frame();
    });
    EXPECT_EQ(clickedButton, 0);
    EXPECT_TRUE(actions.empty());
}

}  // namespace
