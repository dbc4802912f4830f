// The downloader's three callbacks into the screen and the main loop, and their
// installation in the downloader.
#include "app/callbacks.h"

#include "downloader/downloader_object.h"
#include "downloader/journal.h"
#include "platform/app_control.h"
#include "support/captured_stdout.h"
#include "support/downloader_probe.h"
#include "ui/screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

namespace {

using ui::ScreenState;

// A control of the test's own whose wake-ups are counted.
struct CountedControl {
    // The waker keeps this object's address. The atomic member makes the struct neither copyable
    // nor movable, so the address holds for its whole life.
    CountedControl() {
        control.setWaker([this] { ++wakes; });
    }
    platform::AppControl control;
    // Atomic, so that a wake-up coming from another thread is counted without a data race.
    std::atomic<int> wakes{0};
};

TEST(ProgressCallback, StoresTheFractionAndResetsTheStatus) {
    struct Case {
        int percent;
        ScreenState statusBefore;
        float expected;
        int wakes;  // the main loop is woken only when something shown moved
    };
    // The rows share one screen, so their order matters. The second repeats 37 while already
    // downloading: nothing moves, no wake-up. The fourth moves only the fraction, from 0 to 0.01,
    // and still wakes; the last repeats 100 and does not.
    const Case cases[] = {{37, ScreenState::failed, 0.37f, 1},     {37, ScreenState::downloading, 0.37f, 0},
                          {0, ScreenState::finished, 0.0f, 1},     {1, ScreenState::downloading, 0.01f, 1},
                          {99, ScreenState::failed, 0.99f, 1},     {100, ScreenState::finished, 1.0f, 1},
                          {100, ScreenState::downloading, 1.0f, 0}};
    ui::Screen screen;
    CountedControl counted;
    for (const Case& c : cases) {
        // A finished or failed state is set up here; downloading is what the previous row's
        // callback left behind, and the assertion below confirms it.
        if (c.statusBefore != ScreenState::downloading) screen.showFinish(c.statusBefore == ScreenState::finished, "");
        ASSERT_EQ(screen.state(), c.statusBefore);
        // Cleared after the setup, so that only wake-ups made by the callback count.
        counted.wakes = 0;
        onDownloadProgress(screen, counted.control, c.percent);
        // An exact comparison of floats: the fraction must be the very value of the literal, as
        // one division such as 37 / 100.0f gives. A sum of small steps could miss it.
        EXPECT_EQ(screen.fraction(), c.expected) << c.percent << "%";
        EXPECT_EQ(screen.state(), ScreenState::downloading) << c.percent << "%";
        EXPECT_EQ(counted.wakes.load(), c.wakes) << c.percent << "%";
    }
    // Even 100 % asks for no quit; progress and quitting stay apart.
    EXPECT_FALSE(counted.control.quitRequested());
}

TEST(FinishCallback, SetsStatusUrlAndButtonsTogether) {
    struct Case {
        bool success;
        std::wstring url;
        bool offered;  // the downloader offers a try again
        ScreenState status;
        std::string utf8;
        bool button;
        bool retry;
    };
    // The wide addresses must arrive as UTF-8, with characters of two, three and four bytes. The
    // address button is live after a failure, even with an empty address; retry needs both a
    // failure and an offer, so the successful second row has none although one was offered.
    const Case cases[] = {
        {false, L"https://pkg.example/release/velunari.dmg", true, ScreenState::failed,
         "https://pkg.example/release/velunari.dmg", true, true},
        {true, L"https://pkg.example/v/\u00fc\u4e2d.dmg", true, ScreenState::finished,
         "https://pkg.example/v/\xc3\xbc\xe4\xb8\xad.dmg", false, false},
        {false, L"https://pkg.example/\U0001F600", false, ScreenState::failed, "https://pkg.example/\xf0\x9f\x98\x80",
         true, false},
        {false, L"", false, ScreenState::failed, "", true, false},  // replaces the earlier address
    };
    ui::Screen screen;
    CountedControl counted;
    for (const Case& c : cases) {
        counted.wakes = 0;
        onDownloadFinish(screen, counted.control, c.success, c.url, c.offered);
        // Status, address and buttons change under a single wake-up, not one each.
        EXPECT_EQ(counted.wakes.load(), 1) << c.utf8;
        EXPECT_EQ(screen.state(), c.status) << c.utf8;
        EXPECT_EQ(screen.packageUrl(), c.utf8);
        EXPECT_EQ(screen.live("openUrl"), c.button) << c.utf8;
        EXPECT_EQ(screen.live("retry"), c.retry) << c.utf8;
    }
}

TEST(QuitCallback, StopsTheSlideShowAndRequestsTheQuit) {
    ui::Screen screen;
    CountedControl counted;
    Journal journal;
    screen.startSlideShow(std::chrono::seconds(2), counted.control, journal);
    ASSERT_FALSE(counted.control.quitRequested());
    onQuit(screen, counted.control);
    EXPECT_TRUE(counted.control.quitRequested());
    EXPECT_EQ(counted.wakes.load(), 1) << "the loop is woken to see the request";
    // Another control knows nothing of it.
    EXPECT_FALSE(platform::AppControl().quitRequested());
    // A stopped slide show starts again without complaint; a running one refuses, with
    // the journal's line.
    testsupport::CapturedStderr err;
    // Silence here proves that onQuit stopped the show: had it still been running, this start
    // would have written the line expected from the next one.
    screen.startSlideShow(std::chrono::seconds(2), counted.control, journal);
    EXPECT_EQ(err.take(), "");
    testsupport::CapturedStderr again;
    screen.startSlideShow(std::chrono::seconds(2), counted.control, journal);
    EXPECT_EQ(again.take(), "Timer is already running!\n");
    // The journal and the control are declared after the screen and so destroyed before it; a show
    // still running would outlast them.
    screen.stopSlideShow();
}

TEST(InstalledCallbacks, ReachTheScreenAndTheQuitRequest) {
    DownloaderProbe downloader;
    ui::Screen screen;
    CountedControl counted;
    installCallbacks(downloader, screen, counted.control);
    auto& callbacks = downloader.callbacks();
    // The calls below need all three, so a missing one ends the test here.
    ASSERT_TRUE(callbacks.m_progressCallBack && callbacks.m_finishCallBack && callbacks.m_quitCallBack);

    callbacks.m_progressCallBack(42, false);
    EXPECT_EQ(screen.fraction(), 0.42f);
    callbacks.m_finishCallBack(false, L"https://pkg.example/x.dmg");
    EXPECT_EQ(screen.state(), ScreenState::failed);
    EXPECT_EQ(screen.packageUrl(), "https://pkg.example/x.dmg");
    EXPECT_TRUE(screen.live("openUrl"));
    // Unlike onDownloadFinish, the installed callback is given no offer as an argument; the answer
    // has to come from elsewhere, and here it is no.
    EXPECT_FALSE(screen.live("retry")) << "this downloader offers no try again";
    // The count is not cleared in this test: one wake-up for the progress, one for the finish.
    EXPECT_EQ(counted.wakes.load(), 2);
    EXPECT_FALSE(counted.control.quitRequested());
    callbacks.m_quitCallBack();
    EXPECT_TRUE(counted.control.quitRequested());
}

}  // namespace
