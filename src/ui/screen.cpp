// The screen object: its values, and its hover, keys, clicks and drawing worked out from its table.
#include "ui/screen.h"

#include "downloader/journal.h"
#include "platform/app_control.h"
#include "ui/font.h"
#include "ui/widgets.h"

#include <imgui.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace ui {

Screen::Screen(ScreenTable table) : m_table(std::move(table)), m_pictures(m_table.pictures.size()) {
    if (m_table.rows.size() > 64) throw std::invalid_argument("more than 64 rows");
    const auto index = [this](std::string_view name) {
        if (name.empty()) return kNone;
        const size_t found = m_table.picture(name);
        if (found == m_table.pictures.size()) throw std::invalid_argument("no picture " + std::string(name));
        return found;
    };
    for (const ScreenRow& row : m_table.rows) {
        m_rowPictures.push_back({index(row.picture), index(row.hover), index(row.with)});
        if (row.draw == Draw::background) ++m_backgrounds;
        if (row.draw != Draw::figure) continue;
        for (size_t d = 0; d < m_digitPictures.size(); ++d) m_digitPictures[d] = index(kDigitPictures[d]);
        m_percentPicture = index(kPercentPicture);
    }
}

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
    m_openUrlOffered = !success;
    m_retryOffered = !success && tryAgainOffered;
}

ScreenView Screen::view() const {
    ScreenView now;
    now.status = state();
    now.background = background();
    std::lock_guard<std::mutex> guard(downloadUrlMutex);
    now.openUrlOffered = m_openUrlOffered;
    now.retryOffered = m_retryOffered;
    return now;
}

bool Screen::isLive(size_t row, const ScreenView& view) const { return rowLive(m_table.rows[row], view); }

bool Screen::live(std::string_view row) const {
    const size_t i = m_table.row(row);
    return i < m_table.rows.size() && isLive(i, view());
}

bool Screen::hovered(std::string_view row) const {
    const size_t i = m_table.row(row);
    return i < m_table.rows.size() && (m_hovered >> i & 1) != 0;
}

Imguihelper::TextureHandle& Screen::picture(std::string_view name) {
    const size_t i = m_table.picture(name);
    if (i == m_table.pictures.size()) throw std::out_of_range("no picture " + std::string(name));
    return m_pictures[i];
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
    if (next >= static_cast<int>(m_backgrounds)) next = 0;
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
    const ScreenView now = view();
    m_hovered = 0;
    for (size_t i = 0; i < m_table.rows.size(); ++i) {
        if (isLive(i, now) && isInside(m_table.rows[i].where, x, y)) m_hovered |= uint64_t{1} << i;
    }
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
    const ScreenView shown = view();
    now.shown = rowsShown(m_table, shown);
    now.live = rowsLive(m_table, shown);
    now.hovered = m_hovered;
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

bool Screen::closeButton() {
    if (m_closeAction) m_closeAction();
    return true;
}

bool Screen::openUrlButton() {
    std::string url;
    {
        // Copied under the lock and acted on outside it: release joins the workers,
        // whose finish callback takes the same lock.
        std::lock_guard<std::mutex> lock(downloadUrlMutex);
        if (!m_openUrlOffered) return false;
        url = downloadUrl;
    }
    if (m_openUrlAction) m_openUrlAction(url);
    if (m_closeAction) m_closeAction();
    return true;
}

bool Screen::tryAgainButton() {
    bool urlButton = false;
    {
        std::lock_guard<std::mutex> lock(downloadUrlMutex);
        if (!m_retryOffered || state() != ScreenState::failed) return false;
        urlButton = m_openUrlOffered;
        m_retryOffered = false;
        m_openUrlOffered = false;  // hidden while downloading: it must not act unseen
    }
    // The screen moves first: the new attempt may fail, and show it, before the action returns.
    downloadStatus.store(ScreenState::downloading);
    if (m_tryAgainAction && m_tryAgainAction()) {
        // The buttons that went with the failure are no longer under the pointer.
        ScreenView moved;
        moved.status = ScreenState::downloading;
        m_hovered &= rowsLive(m_table, moved);
        return true;
    }
    // Not taken: the failure screen stays as it was.
    downloadStatus.store(ScreenState::failed);
    std::lock_guard<std::mutex> lock(downloadUrlMutex);
    m_retryOffered = true;
    m_openUrlOffered = urlButton;
    return false;
}

bool Screen::actOnKey(Key key) {
    const ScreenView now = view();
    for (size_t i = 0; i < m_table.rows.size(); ++i) {
        const ScreenRow& row = m_table.rows[i];
        if (row.key == key && isLive(i, now) && row.act) return row.act(*this);
    }
    return false;
}

// Esc and Enter act as clicks on their buttons; Esc's (close) ends the frame's input. A
// kept button's click, the last left click, is tested again every frame until a right
// click replaces it, so a click on the hidden open-URL button acts once the button becomes
// live; the first kept button the click is in decides. A once button (Try again) takes
// only a click made while it is live, and that click is then used up: else a click from
// an earlier failure would try again at the next one.
void Screen::handleInput() {
    if (std::exchange(m_escapePressed, false)) {
        actOnKey(Key::escape);
        return;
    }
    const ImVec2 mouse = ImGui::GetMousePos();
    if (std::exchange(m_enterPressed, false)) actOnKey(Key::enter);
    if (ImGui::IsMouseClicked(0, false)) {
        const ScreenView now = view();
        for (size_t i = 0; i < m_table.rows.size(); ++i) {
            const ScreenRow& row = m_table.rows[i];
            if (row.click != Click::once || !isInside(row.where, mouse.x, mouse.y) || !isLive(i, now)) continue;
            if (row.act && row.act(*this)) {
                clickPos = {-1.0f, -1.0f};
                clickedButton = -1;
                return;
            }
        }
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

    const ScreenView now = view();
    for (size_t i = 0; i < m_table.rows.size(); ++i) {
        const ScreenRow& row = m_table.rows[i];
        if (row.click != Click::kept || !isInside(row.where, test.x, test.y)) continue;
        if (isLive(i, now) && row.act) row.act(*this);
        return;
    }
}

namespace {

const ImVec4 kTrack(0.16f, 0.16f, 0.259f, 1.0f);
const ImVec4 kFillStart(0.0f, 0.682f, 1.0f, 1.0f);
const ImVec4 kFillEnd(0.1f, 0.73f, 0.776f, 1.0f);
// The caption's colour, #dfe7ffe6.
const ImU32 kSpeedLineColour = IM_COL32(0xdf, 0xe7, 0xff, 0xe6);

// Centred in where's width, its top at where's.
void drawSpeedLine(const Rect& where, const std::string& text) {
    if (text.empty()) return;
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    const ImVec2 size = ImGui::CalcTextSize(begin, end);
    const ImVec2 at(std::round(static_cast<float>(where.x) + (static_cast<float>(where.width) - size.x) / 2.0f),
                    static_cast<float>(where.y));
    ImGui::GetWindowDrawList()->AddText(at, kSpeedLineColour, begin, end);
}

}  // namespace

void Screen::drawWindow() {
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kLayoutWidth, kLayoutHeight));
    ImGui::Begin("Hello, world!", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar);

    const ScreenView now = view();
    const uint64_t shown = rowsShown(m_table, now);
    const float fraction = progress.load(std::memory_order_relaxed);
    const auto loaded = [this](size_t picture) { return picture != kNone && m_pictures[picture]; };
    for (size_t i = 0; i < m_table.rows.size(); ++i) {
        if ((shown >> i & 1) == 0) continue;
        const ScreenRow& row = m_table.rows[i];
        const RowPictures& pictures = m_rowPictures[i];
        const Rect& at = row.where;
        switch (row.draw) {
            case Draw::picture:
            case Draw::background: {
                if (pictures.with != kNone && !loaded(pictures.with)) break;
                const size_t picture = (m_hovered >> i & 1) != 0 ? pictures.hover : pictures.normal;
                if (loaded(picture)) Imguihelper::Image(at.x, at.y, at.width, at.height, m_pictures[picture], true);
                break;
            }
            case Draw::bar:
                Imguihelper::RoundedProgressBar(at.x, at.y, fraction, ImVec2(at.width, at.height), kTrack, kFillStart,
                                                kFillEnd);
                break;
            case Draw::figure: {
                std::array<Imguihelper::TextureHandle, 10> digits;
                for (size_t d = 0; d < digits.size(); ++d) digits[d] = m_pictures[m_digitPictures[d]];
                // Truncated single-precision product: a report of 53 shows 52.
                drawPercent(at, static_cast<int>(fraction * 100.0f), digits, m_pictures[m_percentPicture]);
                break;
            }
            case Draw::speedLine:
                drawSpeedLine(at, m_speedText);
                break;
        }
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
