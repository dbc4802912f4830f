// The downloader's three callbacks into the screen values and the main loop, and
// their installation in the downloader.
#include "app/callbacks.h"

#include "downloader/downloader_object.h"
#include "platform/app_control.h"
#include "support/captured_stdout.h"
#include "support/downloader_probe.h"
#include "ui/screen_state.h"
#include "ui/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// The quit request cannot be withdrawn: CTest runs each test in a process of its own.
#define SKIP_IF_QUIT_ALREADY_REQUESTED() \
    if (platform::quitRequested()) GTEST_SKIP() << "quit already requested in this process"

std::string urlShown() {
    std::lock_guard<std::mutex> guard(downloadUrlMutex);
    return downloadUrl;
}

bool buttonShown() {
    std::lock_guard<std::mutex> guard(downloadUrlMutex);
    return bShowDownloadBtn;
}

TEST(ProgressCallback, StoresTheFractionAndResetsTheStatus) {
    struct Case {
        int percent;
        int32_t statusBefore;
        float expected;
    };
    const Case cases[] = {{37, -1, 0.37f}, {0, 1, 0.0f}, {1, 0, 0.01f}, {99, -1, 0.99f}, {100, 1, 1.0f}};
    for (const Case& c : cases) {
        downloadStatus.store(c.statusBefore);
        onDownloadProgress(c.percent, true);
        EXPECT_EQ(progress.load(), c.expected) << c.percent << "%";
        EXPECT_EQ(downloadStatus.load(), 0) << c.percent << "%";
    }
}

TEST(FinishCallback, SetsStatusUrlAndButtonTogether) {
    struct Case {
        bool success;
        std::wstring url;
        int32_t status;
        std::string utf8;
        bool button;
    };
    const Case cases[] = {
        {false, L"https://pkg.example/release/velunari.dmg", -1, "https://pkg.example/release/velunari.dmg", true},
        {true, L"https://pkg.example/v/\u00fc\u4e2d.dmg", 1, "https://pkg.example/v/\xc3\xbc\xe4\xb8\xad.dmg", false},
        {false, L"https://pkg.example/\U0001F600", -1, "https://pkg.example/\xf0\x9f\x98\x80", true},
        {false, L"", -1, "", true},  // replaces the earlier address
    };
    for (const Case& c : cases) {
        onDownloadFinish(c.success, c.url);
        EXPECT_EQ(downloadStatus.load(), c.status) << c.utf8;
        EXPECT_EQ(urlShown(), c.utf8);
        EXPECT_EQ(buttonShown(), c.button) << c.utf8;
    }
}

TEST(QuitCallback, StopsTheBackgroundTimerAndRequestsTheQuit) {
    SKIP_IF_QUIT_ALREADY_REQUESTED();
    timerBackImg.start(std::chrono::seconds(2), [] {});
    onQuit();
    EXPECT_TRUE(platform::quitRequested());
    // A stopped timer starts again without complaint; a running one would refuse.
    testsupport::CapturedStderr err;
    timerBackImg.start(std::chrono::seconds(2), [] {});
    EXPECT_EQ(err.take(), "");
    timerBackImg.stop();
}

TEST(InstalledCallbacks, ReachTheScreenValuesAndTheQuitRequest) {
    downloaderObject downloader(DownloaderProbe::quietSettings());
    installCallbacks(downloader);
    auto& callbacks = DownloaderProbe(downloader).callbacks();
    ASSERT_TRUE(callbacks.m_progressCallBack && callbacks.m_finishCallBack && callbacks.m_quitCallBack);

    callbacks.m_progressCallBack(42, false);
    EXPECT_EQ(progress.load(), 0.42f);
    callbacks.m_finishCallBack(false, L"https://pkg.example/x.dmg");
    EXPECT_EQ(downloadStatus.load(), -1);
    EXPECT_EQ(urlShown(), "https://pkg.example/x.dmg");
    EXPECT_TRUE(buttonShown());
    SKIP_IF_QUIT_ALREADY_REQUESTED();
    callbacks.m_quitCallBack();
    EXPECT_TRUE(platform::quitRequested());
}

}  // namespace
