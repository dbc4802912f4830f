// The screen's frame: hover, clicks, and the layout by download state.
#include "ui/screen.h"

#include "ui/assets.h"
#include "ui/screen_state.h"
#include "ui/widgets.h"

#include <imgui.h>

const HitRect rcClose{24, 796, 30, 30};
const HitRect rcDownload{504, 555, 88, 40};
bool bHoverClose = false;
bool bHoverDownload = false;
ClickPoint clickPos{-1.0f, -1.0f};
int32_t clickedButton = -1;

std::function<void()> g_closeAction;
std::function<void(const std::string&)> g_openUrlAction;

bool isInside(const HitRect& rect, float x, float y) {
    const float left = static_cast<float>(rect.left);
    const float top = static_cast<float>(rect.top);
    return left <= x && x <= left + static_cast<float>(rect.width) && top <= y &&
           y <= top + static_cast<float>(rect.height);
}

namespace {

bool downloadButtonShown() {
    std::lock_guard<std::mutex> lock(downloadUrlMutex);
    return bShowDownloadBtn;
}

// The last left click is tested again every frame until a right click replaces it,
// so a click on the hidden open-URL button acts once the button appears.
void handleClicks() {
    const ImVec2 mouse = ImGui::GetMousePos();
    ClickPoint test;
    if (ImGui::IsMouseClicked(0, false)) {
        clickPos = {mouse.x, mouse.y};
        clickedButton = 0;
        test = clickPos;
    } else if (ImGui::IsMouseClicked(1, false)) {
        clickPos = {mouse.x, mouse.y};
        clickedButton = 1;
        return;
    } else if (clickedButton != 0) {
        return;
    } else {
        test = clickPos;
    }

    if (isInside(rcClose, test.x, test.y)) {
        if (g_closeAction) g_closeAction();
        return;
    }
    if (!isInside(rcDownload, test.x, test.y)) return;
    std::string url;
    {
        // Copied under the lock and acted on outside it: release joins the workers,
        // whose finish callback takes the same lock.
        std::lock_guard<std::mutex> lock(downloadUrlMutex);
        if (!bShowDownloadBtn) return;
        url = downloadUrl;
    }
    if (g_openUrlAction) g_openUrlAction(url);
    if (g_closeAction) g_closeAction();
}

const ImVec4 kTrack(0.16f, 0.16f, 0.259f, 1.0f);
const ImVec4 kFillStart(0.0f, 0.682f, 1.0f, 1.0f);
const ImVec4 kFillEnd(0.1f, 0.73f, 0.776f, 1.0f);

void drawScreenWindow() {
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(850, 580));
    ImGui::Begin("Hello, world!", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar);

    const int index = g_backgroundImageIndex.load(std::memory_order_relaxed);
    if (index >= 0 && index < static_cast<int>(g_vBackgroundImage.size()) && g_vBackgroundImage[index]) {
        Imguihelper::Image(0, 0, 850, 580, g_vBackgroundImage[index], true);
    }
    if (bHoverClose && closeImgHover) Imguihelper::Image(796, 24, 30, 30, closeImgHover, true);

    const float fraction = progress.load(std::memory_order_relaxed);
    Imguihelper::RoundedProgressBar(60, 458, fraction, ImVec2(730, 12), kTrack, kFillStart, kFillEnd);

    const int status = downloadStatus.load(std::memory_order_relaxed);
    if (status == 0) {
        if (downloadTextImg) Imguihelper::Image(310, 504, 173, 16, downloadTextImg, true);
        // Truncated single-precision product: a report of 53 shows 52.
        drawPercent(static_cast<int>(fraction * 100.0f));
    } else if (status == -1 && downloadFailedImg) {
        Imguihelper::Image(223, 516, 272, 16, downloadFailedImg, true);
        const Imguihelper::TextureHandle& button = bHoverDownload ? openUrlImgHover : openUrlImg;
        if (button) Imguihelper::Image(555, 504, 88, 40, button, true);
    }

    ImGui::End();
}

}  // namespace

void trackHover(float x, float y) {
    bHoverClose = isInside(rcClose, x, y);
    bHoverDownload = isInside(rcDownload, x, y) && downloadButtonShown();
}

void screenFrame() {
    const ImVec2 mouse = ImGui::GetMousePos();
    trackHover(mouse.x, mouse.y);
    ImGui::NewFrame();
    handleClicks();
    drawScreenWindow();
}
