// Start-up in its fixed order, the mouse tracking hook, and shutdown.
#include "app/startup.h"

#include "app/actions.h"
#include "app/callbacks.h"
#include "app/single_instance.h"
#include "downloader/downloader_object.h"
#include "platform/app_control.h"
#include "platform/window.h"
#include "ui/assets.h"
#include "ui/screen.h"
#include "ui/timer.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <chrono>

namespace {

// The backend's own cursor callback, called first by ours. Main thread only.
GLFWcursorposfun backendCursorPos = nullptr;

void onCursorPos(GLFWwindow* window, double x, double y) {
    if (backendCursorPos != nullptr) backendCursorPos(window, x, y);
    // GLFW's coordinates already have their origin at the top left, as the screen's do.
    const ImVec2 point(static_cast<float>(x), static_cast<float>(y));
    ImGui::GetIO().MousePos = point;
    trackHover(point.x, point.y);
}

void shutDownImGui(GLFWwindow* window) {
    // Our mouse tracking goes first: it would otherwise call into a shut-down backend.
    glfwSetCursorPosCallback(window, nullptr);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
}

}  // namespace

GLFWwindow* startUp(PictureLoader& pictures) {
    // What the first frame shows is decoded while the window is being made.
    FirstFrameDecoder firstFrame;
    firstFrame.start(builtInPictures());

    // Window, hidden, with its OpenGL 3 context current.
    if (!platform::openWindowSystem()) platform::failNoOpenGL();
    GLFWwindow* window = platform::createMainWindow();
    if (window == nullptr) platform::failNoOpenGL();

    // Only what the first frame shows, at the size the framebuffer needs.
    const int scale = platform::framebufferScale(window);
    loadFirstFramePictures(firstFrame, scale);

    // Dear ImGui context and style.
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

    // Backends, then our mouse tracking chained after the backend's callbacks.
    if (!ImGui_ImplOpenGL3_Init(platform::kGlslVersion)) platform::failNoOpenGL();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    backendCursorPos = glfwSetCursorPosCallback(window, onCursorPos);

    platform::showMainWindow(window);
    pictures.start(builtInPictures(), scale);

    timerBackImg.start(std::chrono::seconds(2), timeOut);

    // The screen's buttons.
    g_closeAction = closeLauncher;
    g_openUrlAction = openURL;

    // The downloader: callbacks first, since startWork may already quit.
    downloaderObject& downloader = downloaderObject::instance();
    downloader.init();
    installCallbacks(downloader);
    downloader.setInstanceLockRelease(SINGLE_INSTANCE::releaseInstanceLock);
    downloader.startWork();
    return window;
}

void shutDownAfterQuit(GLFWwindow* window, PictureLoader& pictures) {
    pictures.stop();
    shutDownImGui(window);
    platform::closeMainWindow(window);
    // Here rather than from the destructor at exit: by then the TLS library has
    // already cleaned up after itself and the last queued events would be lost.
    downloaderObject::instance().release();
}

void shutDownAfterClose(GLFWwindow* window, PictureLoader& pictures) {
    // The timer first: it must not wake a loop whose window is going.
    timerBackImg.stop();
    platform::hideMainWindow();
    pictures.stop();
    shutDownImGui(window);
    downloaderObject::instance().release();
    platform::closeMainWindow(window);
}
