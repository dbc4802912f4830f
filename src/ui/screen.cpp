// The screen object: its values, hover, keys and clicks, and the layout by state.
#include "ui/screen.h"

#include "downloader/journal.h"
#include "platform/app_control.h"
#include "ui/font.h"
#include "ui/widgets.h"

#include <imgui.h>

#include <cmath>
#include <utility>

namespace ui {

Screen::~Screen() { timerBackImg.stop(); }

void Screen::setCloseAction(std::function<void()> action) { m_closeAction = std::move(action); }

void Screen::setOpenUrlAction(std::function<void(const std::string&)> action) { m_openUrlAction = std::move(action); }

void Screen::setTryAgainAction(std::function<bool()> action) { m_tryAgainAction = std::move(action); }

bool Screen::showProgress(int percent) {
    const float value = static_cast<float>(percent / 100.0);
    const bool moved = progress.exchange(value) != value;
    return downloadStatus.exchange(ScreenState::downloading) != ScreenState::downloading || moved;
}

void Screen::showFinish(bool success, std::string url, bool tryAgainOffered) {
    downloadStatus.store(success ? ScreenState::finished : ScreenState::failed);
    std::lock_guard<std::mutex> guard(downloadUrlMutex);
    downloadUrl = std::move(url);
    bShowDownloadBtn = !success;
    bShowRetryBtn = !success && tryAgainOffered;
}

bool Screen::retryShown() const {
    std::lock_guard<std::mutex> guard(downloadUrlMutex);
    return bShowRetryBtn && state() == ScreenState::failed;
}

bool Screen::buttonShown() const {
    std::lock_guard<std::mutex> guard(downloadUrlMutex);
    return bShowDownloadBtn;
}

std::string Screen::packageUrl() const {
    std::lock_guard<std::mutex> guard(downloadUrlMutex);
    return downloadUrl;
}

void Screen::startSlideShow(std::chrono::milliseconds interval, platform::AppControl& control, Journal& journal) {
    const Imguihelper::TimerStart started = timerBackImg.start(interval, [this, &control] {
        timeOut();
        control.wakeMainLoop();
    });
    if (started.result == Imguihelper::TimerStart::Result::alreadyRunning) journal.timerAlreadyRunning();
    if (started.result == Imguihelper::TimerStart::Result::noThread) journal.timerNotStarted(started.error);
}

void Screen::stopSlideShow() { timerBackImg.stop(); }

int Screen::timeOut() {
    int next = backgroundImageIndex.load(std::memory_order_relaxed) + 1;
    if (next >= static_cast<int>(m_pictures.backgroundImage.size())) next = 0;
    backgroundImageIndex.store(next, std::memory_order_relaxed);
    return next;
}

void Screen::pointerMoved(double x, double y) {
    // GLFW's coordinates already have their origin at the top left, as the screen's do.
    const ImVec2 point(static_cast<float>(x) / m_layout.scale, static_cast<float>(y) / m_layout.scale);
    ImGui::GetIO().MousePos = point;
    trackHover(point.x, point.y);
}

void Screen::trackHover(float x, float y) {
    bHoverClose = isInside(rcClose, x, y);
    bHoverDownload = isInside(rcDownload, x, y) && buttonShown();
    bHoverRetry = isInside(rcRetry, x, y) && retryShown();
}

void Screen::toLayoutUnits() const {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(kLayoutWidth), static_cast<float>(kLayoutHeight));
    io.DisplayFramebufferScale = ImVec2(m_layout.framebufferScaleX, m_layout.framebufferScaleY);
    // The backend gives the mouse in window pixels, or -FLT_MAX when it is not over us.
    if (ImGui::IsMousePosValid(&io.MousePos)) {
        io.MousePos = ImVec2(io.MousePos.x / m_layout.scale, io.MousePos.y / m_layout.scale);
    }
}

void Screen::frame() {
    const ImVec2 mouse = ImGui::GetMousePos();
    trackHover(mouse.x, mouse.y);
    ImGui::NewFrame();
    handleInput();
    drawWindow();
}

ScreenSnapshot Screen::snapshot() const {
    ScreenSnapshot now;
    now.background = backgroundImageIndex.load(std::memory_order_relaxed);
    // The figure as the frame draws it: the truncated single-precision product.
    now.figure = static_cast<int32_t>(progress.load(std::memory_order_relaxed) * 100.0f);
    now.status = downloadStatus.load(std::memory_order_relaxed);
    now.buttonShown = buttonShown();
    now.hoverClose = bHoverClose;
    now.hoverDownload = bHoverDownload;
    now.retryShown = retryShown();
    now.hoverRetry = bHoverRetry;
    now.speedLine = m_speedText;
    return now;
}

void Screen::showTransfer(int64_t nowMs, bool running, uint64_t received, uint64_t have, uint64_t total) {
    if (running) {
        m_speed.sample(nowMs, received, have, total);
    } else {
        m_speed.stop();
    }
    m_speedText = m_speed.text(nowMs);
}

bool Screen::takeTryAgain() {
    bool urlButton = false;
    {
        std::lock_guard<std::mutex> lock(downloadUrlMutex);
        if (!bShowRetryBtn || state() != ScreenState::failed) return false;
        urlButton = bShowDownloadBtn;
        bShowRetryBtn = false;
        bShowDownloadBtn = false;  // hidden while downloading: it must not act unseen
    }
    // The screen moves first: the new attempt may fail, and show it, before the action returns.
    downloadStatus.store(ScreenState::downloading);
    if (m_tryAgainAction && m_tryAgainAction()) {
        bHoverRetry = false;
        bHoverDownload = false;
        return true;
    }
    // Not taken: the failure screen stays as it was.
    downloadStatus.store(ScreenState::failed);
    std::lock_guard<std::mutex> lock(downloadUrlMutex);
    bShowRetryBtn = true;
    bShowDownloadBtn = urlButton;
    return false;
}

// Esc is the close button's key, in every state; Enter is Try again's. The last left
// click is tested again every frame until a right click replaces it, so a click on the
// hidden open-URL button acts once the button appears. Try again takes only a click
// made while it shows, and that click is then used up: else a click from an earlier
// failure would try again at the next one.
void Screen::handleInput() {
    if (std::exchange(m_escapePressed, false)) {
        if (m_closeAction) m_closeAction();
        return;
    }
    const ImVec2 mouse = ImGui::GetMousePos();
    if (std::exchange(m_enterPressed, false)) takeTryAgain();
    if (ImGui::IsMouseClicked(0, false) && isInside(rcRetry, mouse.x, mouse.y) && takeTryAgain()) {
        clickPos = {-1.0f, -1.0f};
        clickedButton = -1;
        return;
    }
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
        if (m_closeAction) m_closeAction();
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
    if (m_openUrlAction) m_openUrlAction(url);
    if (m_closeAction) m_closeAction();
}

namespace {

const ImVec4 kTrack(0.16f, 0.16f, 0.259f, 1.0f);
const ImVec4 kFillStart(0.0f, 0.682f, 1.0f, 1.0f);
const ImVec4 kFillEnd(0.1f, 0.73f, 0.776f, 1.0f);
// The caption's colour, #dfe7ffe6.
const ImU32 kSpeedLineColour = IM_COL32(0xdf, 0xe7, 0xff, 0xe6);

// Centred under the bar (x 60, 730 wide), between it and the caption.
void drawSpeedLine(const std::string& text) {
    if (text.empty()) return;
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    const ImVec2 size = ImGui::CalcTextSize(begin, end);
    const ImVec2 at(std::round(60.0f + (730.0f - size.x) / 2.0f), 476.0f);
    ImGui::GetWindowDrawList()->AddText(at, kSpeedLineColour, begin, end);
}

}  // namespace

void Screen::drawWindow() {
    const ScreenPictures& pictures = m_pictures;
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kLayoutWidth, kLayoutHeight));
    ImGui::Begin("Hello, world!", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar);

    const int index = backgroundImageIndex.load(std::memory_order_relaxed);
    if (index >= 0 && index < static_cast<int>(pictures.backgroundImage.size()) && pictures.backgroundImage[index]) {
        Imguihelper::Image(0, 0, kLayoutWidth, kLayoutHeight, pictures.backgroundImage[index], true);
    }
    if (bHoverClose && pictures.closeImgHover) Imguihelper::Image(796, 24, 30, 30, pictures.closeImgHover, true);

    const float fraction = progress.load(std::memory_order_relaxed);
    Imguihelper::RoundedProgressBar(60, 458, fraction, ImVec2(730, 12), kTrack, kFillStart, kFillEnd);

    switch (downloadStatus.load(std::memory_order_relaxed)) {
        case ScreenState::downloading:
            if (pictures.downloadTextImg) Imguihelper::Image(310, 504, 173, 16, pictures.downloadTextImg, true);
            // Truncated single-precision product: a report of 53 shows 52.
            drawPercent(static_cast<int>(fraction * 100.0f), pictures.numberImage, pictures.percentImg);
            drawSpeedLine(m_speedText);
            break;
        case ScreenState::failed:
            if (pictures.downloadFailedImg) {
                Imguihelper::Image(223, 516, 272, 16, pictures.downloadFailedImg, true);
                const Imguihelper::TextureHandle& button =
                    bHoverDownload ? pictures.openUrlImgHover : pictures.openUrlImg;
                if (button) Imguihelper::Image(555, 504, 88, 40, button, true);
            }
            if (retryShown()) {
                const Imguihelper::TextureHandle& retry = bHoverRetry ? pictures.retryImgHover : pictures.retryImg;
                if (retry) Imguihelper::Image(rcRetry.left, rcRetry.top, rcRetry.width, rcRetry.height, retry, true);
            }
            break;
        case ScreenState::finished:
        default:
            break;
    }

    ImGui::End();
}

void setUpFonts(const Layout& layout) {
    ImGuiIO& io = ImGui::GetIO();
    if (addBuiltInFont(*io.Fonts, kSpeedLinePixels * layout.scale) == nullptr) {
        ImFontConfig config;
        config.SizePixels = kSpeedLinePixels * layout.scale;
        io.Fonts->AddFontDefault(&config);
    }
    io.FontGlobalScale = 1.0f / layout.scale;
}

}  // namespace ui
