// The downloader's three callbacks into the screen and the main loop, and their
// installation in the downloader.
#include "app/callbacks.h"

#include "downloader/downloader_object.h"
#include "platform/app_control.h"
#include "support/captured_stdout.h"
#include "support/downloader_probe.h"
#include "ui/screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// The quit request cannot be withdrawn: CTest runs each test in a process of its own.
#define SKIP_IF_QUIT_ALREADY_REQUESTED() \
    if (platform::quitRequested()) GTEST_SKIP() << "quit already requested in this process"

using ui::ScreenState;

TEST(ProgressCallback, StoresTheFractionAndResetsTheStatus) {
    struct Case {
        int percent;
        ScreenState statusBefore;
        float expected;
    };
    const Case cases[] = {{37, ScreenState::failed, 0.37f},
                          {0, ScreenState::finished, 0.0f},
                          {1, ScreenState::downloading, 0.01f},
                          {99, ScreenState::failed, 0.99f},
                          {100, ScreenState::finished, 1.0f}};
    ui::Screen screen;
    for (const Case& c : cases) {
        if (c.statusBefore != ScreenState::downloading) screen.showFinish(c.statusBefore == ScreenState::finished, "");
        ASSERT_EQ(screen.state(), c.statusBefore);
        onDownloadProgress(screen, c.percent);
        EXPECT_EQ(screen.fraction(), c.expected) << c.percent << "%";
        EXPECT_EQ(screen.state(), ScreenState::downloading) << c.percent << "%";
    }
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
    for (const Case& c : cases) {
        onDownloadFinish(screen, c.success, c.url, c.offered);
        EXPECT_EQ(screen.state(), c.status) << c.utf8;
        EXPECT_EQ(screen.packageUrl(), c.utf8);
        EXPECT_EQ(screen.buttonShown(), c.button) << c.utf8;
        EXPECT_EQ(screen.retryShown(), c.retry) << c.utf8;
    }
}

TEST(QuitCallback, StopsTheSlideShowAndRequestsTheQuit) {
    SKIP_IF_QUIT_ALREADY_REQUESTED();
    ui::Screen screen;
    screen.startSlideShow(std::chrono::seconds(2));
    onQuit(screen);
    EXPECT_TRUE(platform::quitRequested());
    // A stopped slide show starts again without complaint; a running one would refuse.
    testsupport::CapturedStderr err;
    screen.startSlideShow(std::chrono::seconds(2));
    EXPECT_EQ(err.take(), "");
    screen.stopSlideShow();
}

TEST(InstalledCallbacks, ReachTheScreenAndTheQuitRequest) {
    downloaderObject downloader(DownloaderProbe::quietSettings());
    ui::Screen screen;
    installCallbacks(downloader, screen);
    auto& callbacks = DownloaderProbe(downloader).callbacks();
    ASSERT_TRUE(callbacks.m_progressCallBack && callbacks.m_finishCallBack && callbacks.m_quitCallBack);

    callbacks.m_progressCallBack(42, false);
    EXPECT_EQ(screen.fraction(), 0.42f);
    callbacks.m_finishCallBack(false, L"https://pkg.example/x.dmg");
    EXPECT_EQ(screen.state(), ScreenState::failed);
    EXPECT_EQ(screen.packageUrl(), "https://pkg.example/x.dmg");
    EXPECT_TRUE(screen.buttonShown());
    EXPECT_FALSE(screen.retryShown()) << "this downloader offers no try again";
    SKIP_IF_QUIT_ALREADY_REQUESTED();
    callbacks.m_quitCallBack();
    EXPECT_TRUE(platform::quitRequested());
}

}  // namespace
