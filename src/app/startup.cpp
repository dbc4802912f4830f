// Start-up in its fixed order, the input handlers, and shutdown.
#include "app/startup.h"

#include "app/actions.h"
#include "app/callbacks.h"
#include "app/single_instance.h"
#include "downloader/downloader_object.h"
#include "downloader/journal.h"
#include "platform/app_control.h"
#include "platform/console.h"
#include "platform/system.h"
#include "platform/window.h"
#include "report/spool.h"
#include "ui/assets.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/screen.h"
#include "ui/screen_table.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <chrono>
#include <cstdlib>

namespace {

void shutDownImGui(platform::MainWindow& window) {
    // Our handlers go first: they would otherwise call into a shut-down backend.
    window.removeInputHandlers();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
}

// The window (hidden) with its OpenGL 3 context current, the first frame's pictures, and
// Dear ImGui with its OpenGL backend. False when the display offers no OpenGL 3; what was
// made of them by then is undone, the window closed. GLFW's error comes first.
bool makeWindow(platform::MainWindow& window, ui::Screen& screen, const ui::Layout& layout,
                FirstFrameDecoder& firstFrame, Journal& journal) {
    const platform::WindowSystemStep created = window.create(layout.windowWidth, layout.windowHeight);
    tellWindowSystemError(journal, created.error);
    if (!created.ok) return false;

    // Only what the first frame shows, at the size the framebuffer needs.
    loadFirstFramePictures(screen.pictures(), firstFrame, layout.pictureScale, journal);

    // Dear ImGui context, style and fonts.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0.0f;
    style.WindowBorderSize = 0.0f;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    // No imgui.ini: the program reads and writes no files but its own, and the
    // screen's windows have fixed places anyway.
    io.IniFilename = nullptr;
    ui::setUpFonts(layout);

    // The renderer backend. The font's texture now rather than at the first frame, so
    // that what the atlas kept to build it (a copy of the font file, the pixels) is freed
    // at once.
    bool rendering = ImGui_ImplOpenGL3_Init(platform::kGlslVersion);
    if (rendering && !ImGui_ImplOpenGL3_CreateDeviceObjects()) {
        ImGui_ImplOpenGL3_Shutdown();
        rendering = false;
    }
    if (!rendering) {
        // The pictures' textures go with the context.
        ImGui::DestroyContext();
        window.close();
        return false;
    }
    releaseFontBuildData(*io.Fonts);
    return true;
}

}  // namespace

void tellWindowSystemError(Journal& journal, const platform::WindowSystemError& error) {
    if (error) journal.windowSystemError(error.code, error.text);
}

void openDisplay(Journal& journal) {
    const platform::WindowSystemStep opened = platform::openWindowSystem();
    tellWindowSystemError(journal, opened.error);
    if (opened.ok) return;
    journal.systemLine(platform::kNoOpenGL);
    // The lines are seen before the abort, as long as someone reads the console.
    journal.flush(std::chrono::seconds(1));
    std::abort();
}

DownloaderSettings programSettings() {
    DownloaderSettings settings;
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    settings.spoolPath = eventSpoolPath(stateHome, home, "");
    // The account's home from the user database only when the environment names none.
    if (settings.spoolPath.empty())
        settings.spoolPath = eventSpoolPath(stateHome, home, platform::accountHomeDirectory());
    return settings;
}

int printLayout() {
    ui::Layout layout = ui::layoutFor(1.0f, 0, 0);
    if (platform::openWindowSystem().ok) {
        const platform::DesktopArea desktop = platform::primaryDesktopArea();
        layout = ui::layoutFor(desktop.contentScale, desktop.width, desktop.height);
        platform::closeWindowSystem();
    }
    platform::writeConsole(nullptr, platform::ConsoleStream::out, ui::layoutLines(ui::launcherScreen(), layout));
    return 0;
}

StartUp startUp(SINGLE_INSTANCE::InstanceLock& instanceLock, platform::AppControl& control,
                platform::MainWindow& window, ui::Screen& screen, downloaderObject& downloader, PictureLoader& pictures,
                Journal& journal) {
    // The screen's buttons: nothing here touches OpenGL, and they act only in a frame.
    screen.setCloseAction(
        [&screen, &window, &downloader, &control] { closeLauncher(screen, window, downloader, control); });
    screen.setOpenUrlAction([&downloader, &journal](const std::string& url) { openURL(downloader, journal, url); });
    screen.setTryAgainAction([&downloader] { return tryAgain(downloader); });

    // The downloader before the window, so the version query runs while the window is
    // made. Its callbacks reach only the screen's atomic and guarded values and wake
    // the loop (nothing until the window exists); callbacks first, since startWork may
    // already quit.
    downloader.init();
    installCallbacks(downloader, screen, control);
    downloader.setInstanceLockRelease([&instanceLock] { instanceLock.releaseInstanceLock(); });
    downloader.startWork();
    // The installed client was started: no window at all.
    if (control.quitRequested()) return StartUp::quitBeforeWindow;

    // What the first frame shows is decoded while the window is being made.
    FirstFrameDecoder firstFrame;
    firstFrame.start(builtInPictures());

    // The window at the desktop's scale. Without OpenGL 3 the work already started is
    // not cut short by an abort: the caller releases the downloader as after a quit.
    const platform::DesktopArea desktop = platform::primaryDesktopArea();
    tellWindowSystemError(journal, platform::takeWindowSystemError());
    const ui::Layout layout = ui::layoutFor(desktop.contentScale, desktop.width, desktop.height);
    screen.setLayout(layout);
    if (!makeWindow(window, screen, layout, firstFrame, journal)) {
        journal.systemLine(platform::kNoOpenGL);
        return StartUp::noOpenGL;
    }

    // Platform backend, then our mouse and key handlers chained after its callbacks. The
    // backend silences GLFW while it looks for cursors the desktop may lack; what that
    // left is not ours to tell.
    ImGui_ImplGlfw_InitForOpenGL(window.glfw(), true);
    (void)platform::takeWindowSystemError();
    window.setInputHandlers([&screen](double x, double y) { screen.pointerMoved(x, y); },
                            [&screen](int key) {
                                if (key == GLFW_KEY_ESCAPE) screen.escapePressed();
                                if (key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER) screen.enterPressed();
                            });

    window.show(layout.cornerRadius);
    tellWindowSystemError(journal, platform::takeWindowSystemError());
    pictures.start(builtInPictures(), layout.pictureScale, control);

    screen.startSlideShow(std::chrono::seconds(2), control, journal);
    return StartUp::windowShown;
}

void shutDownBeforeWindow(downloaderObject& downloader) {
    downloader.release();
    platform::closeWindowSystem();
}

void shutDownAfterQuit(platform::MainWindow& window, downloaderObject& downloader, PictureLoader& pictures) {
    pictures.stop();
    shutDownImGui(window);
    window.close();
    downloader.release();
}

void shutDownAfterClose(platform::MainWindow& window, ui::Screen& screen, downloaderObject& downloader,
                        PictureLoader& pictures) {
    // The slide show first: it must not wake a loop whose window is going.
    screen.stopSlideShow();
    window.hide();
    pictures.stop();
    shutDownImGui(window);
    downloader.release();
    window.close();
}
