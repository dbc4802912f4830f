// The launcher screen: one object that owns what it shows and how it reacts (state, figure, hover,
// clicks, keys, pictures, slide show). Owned by main; used by the frame loop, callbacks and input.
#pragma once

#include "ui/assets.h"
#include "ui/layout.h"
#include "ui/redraw.h"
#include "ui/screen_state.h"
#include "ui/screen_table.h"
#include "ui/speed_line.h"
#include "ui/timer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class Journal;

namespace platform {
class AppControl;
}

namespace ui {

// Where the last click was, in layout units.
struct ClickPoint {
    float x;
    float y;
};

// Threads: the main thread runs everything but what is marked otherwise (the frame,
// hover, clicks, keys, pictures, layout, actions). The downloader's threads report
// through showProgress and showFinish; the slide show's own thread moves the
// background (timeOut). What they share is atomic or guarded, as noted at each member.
class Screen {
public:
    // A screen drawn, hit and redrawn from the rows of table (the launcher's by default).
    // Throws std::invalid_argument when a row names a picture the table lacks.
    explicit Screen(ScreenTable table = launcherScreen());
    // Stops the slide show first: its thread reads the screen.
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // What the buttons (and Esc, the close button's key) do; installed by the
    // application, nothing until then.
    void setCloseAction(std::function<void()> action);
    void setOpenUrlAction(std::function<void(const std::string&)> action);
    // Try again: true when the downloader took it and a new attempt runs.
    void setTryAgainAction(std::function<bool()> action);

    // Main thread: the launcher's buttons' acts (their rows'), each true when it was taken.
    // The close action.
    bool closeButton();
    // The package's address to the open-URL action, then the close action; only while a
    // failure offers the address.
    bool openUrlButton();
    // Try again while its button shows; the screen returns to downloading when the action
    // takes it.
    bool tryAgainButton();

    // Any thread: a progress report (percent 0..100) shows the downloading state and
    // the figure; true when either changed, so that the screen must be drawn again.
    bool showProgress(int percent);
    // Any thread: a finish report: finished, or failed with the package's address
    // behind the open-URL button (address and buttons change together), and the Try
    // again button when the downloader offers a try again.
    void showFinish(bool success, std::string url, bool tryAgainOffered = false);

    // Any thread: what is shown now.
    ScreenState state() const { return downloadStatus.load(std::memory_order_relaxed); }
    float fraction() const { return progress.load(std::memory_order_relaxed); }
    int background() const { return backgroundImageIndex.load(std::memory_order_relaxed); }
    // What the rows' conditions read now.
    ScreenView view() const;
    // Whether the button of this row counts hover and clicks now (the open-URL button
    // while a failure offers the address, Try again on the failure screen while offered).
    bool live(std::string_view row) const;
    std::string packageUrl() const;

    // The slide show: every interval the next background (timeOut, on the timer's
    // thread, which then wakes control's main loop; control must outlive the slide show).
    // Started on the main thread, a refused start told through journal; stopped from any
    // thread (the quit callback, the close action), also when already stopped.
    void startSlideShow(std::chrono::milliseconds interval, platform::AppControl& control, Journal& journal);
    void stopSlideShow();
    // Moves to the next background picture, after the last back to the first; the new index.
    int timeOut();

    // Main thread: the layout the screen is drawn in (scale 1 until set).
    void setLayout(const Layout& layout) { m_layout = layout; }
    const Layout& layout() const { return m_layout; }
    // Main thread: the table it was made with, and its textures (one for each of the
    // table's pictures, in its order), filled by the picture loading.
    const ScreenTable& table() const { return m_table; }
    ScreenPictures& pictures() { return m_pictures; }
    // The texture of the table's picture of this name. Throws std::out_of_range when none.
    Imguihelper::TextureHandle& picture(std::string_view name);

    // Main thread: the pointer moved to (x, y) in window pixels: Dear ImGui's mouse
    // and the buttons' hover, in layout units.
    void pointerMoved(double x, double y);
    // Main thread: Esc was pressed; the next frame acts as on a click on its button (close).
    void escapePressed() { m_escapePressed = true; }
    // Main thread: Enter was pressed; the next frame acts as on a click on its button (Try
    // again), when that is live.
    void enterPressed() { m_enterPressed = true; }
    // Main thread: the buttons' hover for a point in layout units (origin top left): a
    // live button the point is in.
    void trackHover(float x, float y);
    bool hovered(std::string_view row) const;
    int32_t lastClickedButton() const { return clickedButton; }

    // Main thread, right after the platform backend's new frame (which speaks window
    // pixels): Dear ImGui's display in the 850 × 580 layout, its framebuffer scale, and
    // the mouse in layout units.
    void toLayoutUnits() const;
    // Main thread, once a frame, after toLayoutUnits and before ImGui::Render: hover
    // update, ImGui::NewFrame, the keys and clicks, the screen's window.
    void frame();
    // Main thread, once a frame-loop turn: the transfer's figures at nowMs (steady clock)
    // feed the speed line under the bar; a transfer not running hides it.
    void showTransfer(int64_t nowMs, bool running, uint64_t received, uint64_t have, uint64_t total);
    // Main thread: the speed line as the next frame draws it, "" when hidden.
    const std::string& speedLine() const { return m_speedText; }
    // Main thread: the values the next frame would be drawn from.
    ScreenSnapshot snapshot() const;

protected:
    // For a subclass that puts the screen into states and indexes its operations never
    // make, as a corrupted store would leave them (the tests' probe); the frame copes.
    // Written by the downloader's threads and the slide show's, read by the main thread;
    // each stands alone.
    std::atomic<ScreenState> downloadStatus{ScreenState::downloading};
    std::atomic<int32_t> backgroundImageIndex{0};

private:
    // The pictures a row draws, as indexes into the table's pictures (kNone: none).
    struct RowPictures {
        size_t normal;
        size_t hover;
        size_t with;
    };
    static constexpr size_t kNone = static_cast<size_t>(-1);

    void handleInput();
    // The live button of the key's row acts; false when none did.
    bool actOnKey(Key key);
    bool isLive(size_t row, const ScreenView& view) const;
    void drawWindow();

    // Written by the downloader's threads, read by the main thread; stands alone.
    std::atomic<float> progress{0.0f};  // 0.0 to 1.0
    // Guards downloadUrl, m_openUrlOffered and m_retryOffered together: written by
    // showFinish and Try again, read by hover tracking, click handling and the snapshot.
    mutable std::mutex downloadUrlMutex;
    std::string downloadUrl;        // guarded by downloadUrlMutex
    bool m_openUrlOffered = false;  // guarded by downloadUrlMutex
    bool m_retryOffered = false;    // guarded by downloadUrlMutex

    // Set by the constructor, then read only; the slide show's thread reads m_backgrounds.
    const ScreenTable m_table;
    std::vector<RowPictures> m_rowPictures;  // by row
    size_t m_backgrounds = 0;                // the slide show's frames: the background rows
    // The figure's digit and percent pictures (set when the table has a figure row).
    std::array<size_t, 10> m_digitPictures{};
    size_t m_percentPicture = 0;

    // Main thread only.
    Layout m_layout;
    ScreenPictures m_pictures;
    uint64_t m_hovered = 0;             // by row, as in ScreenSnapshot
    ClickPoint clickPos{-1.0f, -1.0f};  // (-1, -1) before any click
    int32_t clickedButton = -1;         // -1 no click yet, 0 left, 1 right
    bool m_escapePressed = false;       // set by escapePressed, taken by the next frame
    bool m_enterPressed = false;        // set by enterPressed, taken by the next frame
    std::function<void()> m_closeAction;
    std::function<void(const std::string&)> m_openUrlAction;
    std::function<bool()> m_tryAgainAction;
    SpeedLine m_speed;
    std::string m_speedText;  // the speed line as last worked out by showTransfer

    // Last, so that it is destroyed first: its thread calls timeOut.
    Imguihelper::Timer timerBackImg;
};

// The speed line's text size, in layout units.
inline constexpr float kSpeedLinePixels = 14.0f;

// Main thread, after the Dear ImGui context is made and before its font atlas is built:
// the built-in font rasterised at the layout's scale and drawn at 1/scale, so that text
// keeps its size in layout units and is sharp in pixels.
void setUpFonts(const Layout& layout);

}  // namespace ui
