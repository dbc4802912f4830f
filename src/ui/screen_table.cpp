// The launcher's screen table, and what is worked out from a table's rows.
#include "ui/screen_table.h"

#include "ui/screen.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace ui {

// Builds the launcher's table and works out, from a table and a ScreenView, which rows are drawn
// and which count clicks. Rows hold these small predicates as When pointers, so the same row gives
// a new answer whenever the view changes. The row builders fill a fresh ScreenRow, and the chained
// calls return altered copies. Row i becomes bit i in the masks, so the order of rows settles both
// what is painted over what and what a bit means. A snapshot made from those masks then tells
// drawsPicture which pictures a frame needs.
bool always(const ScreenView&) { return true; }
bool whileDownloading(const ScreenView& v) { return v.status == ScreenState::downloading; }
bool whileFailed(const ScreenView& v) { return v.status == ScreenState::failed; }
bool whileOpenUrlOffered(const ScreenView& v) { return v.openUrlOffered; }
// The status is tested as well because the offer can still be set after a progress report has
// moved the screen back to downloading.
bool whileRetryOffered(const ScreenView& v) { return v.status == ScreenState::failed && v.retryOffered; }

// Works on a copy, so calls can be chained on a temporary row and the row they start from stays as
// it was.
ScreenRow ScreenRow::liveWhile(When when) const {
    ScreenRow row = *this;
    row.live = when;
    return row;
}

ScreenRow ScreenRow::onKey(Key pressed) const {
    ScreenRow row = *this;
    row.key = pressed;
    return row;
}

ScreenRow ScreenRow::drawnWith(std::string_view otherPicture) const {
    ScreenRow row = *this;
    row.with = otherPicture;
    return row;
}

// The size comes from findPictureSize, not from a table, so a misspelt picture name throws while
// the row is being built.
Rect at(int32_t x, int32_t y, std::string_view picture) {
    const PictureSize* size = findPictureSize(picture);
    if (size == nullptr) throw std::invalid_argument("no picture " + std::string(picture));
    return Rect{x, y, size->width, size->height};
}

ScreenRow pictureRow(std::string_view name, std::string_view picture, Rect where, When shows) {
    ScreenRow row;
    row.name = name;
    row.picture = picture;
    row.where = where;
    row.shows = shows;
    return row;
}

// The picture's name doubles as the row's name. Its shows stays at always, but isShown ignores
// that and compares frame numbers instead.
ScreenRow backgroundRow(std::string_view picture) {
    ScreenRow row;
    row.name = picture;
    row.draw = Draw::background;
    row.picture = picture;
    row.where = Rect{0, 0, kLayoutWidth, kLayoutHeight};
    return row;
}

// Leaves live null, so the button counts clicks exactly while it shows unless liveWhile is chained
// on.
ScreenRow buttonRow(std::string_view name, Rect where, std::string_view picture, std::string_view hover, When shows,
                    Click click, std::function<bool(Screen&)> act) {
    ScreenRow row;
    row.name = name;
    row.where = where;
    row.picture = picture;
    row.hover = hover;
    row.shows = shows;
    row.click = click;
    row.act = std::move(act);
    return row;
}

// The first match wins when names repeat. A result equal to rows.size() means not found and must
// be checked before it is used as an index.
size_t ScreenTable::row(std::string_view name) const {
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].name == name) return i;
    }
    return rows.size();
}

size_t ScreenTable::picture(std::string_view name) const {
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (pictures[i].name == name) return i;
    }
    return pictures.size();
}

namespace {

ScreenTable makeLauncherScreen() {
    ScreenTable table;
    table.pictures.assign(std::begin(kPictureSizes), std::end(kPictureSizes));
    ScreenRow row;
    // The slide show under everything.
    for (const char* frame : {"p1_2x", "p2_2x", "p3_2x", "p4_2x", "p5_2x"}) table.rows.push_back(backgroundRow(frame));
    // The close button is part of the background pictures: only its hover is drawn. Esc is its key.
    table.rows.push_back(
        buttonRow("close", at(796, 24, "close_hover_4x"), "", "close_hover_4x", always, Click::kept, [](Screen& s) {
            return s.closeButton();
        }).onKey(Key::escape));
    // One variable serves the rows written field by field; starting each from a fresh ScreenRow
    // keeps settings of the row before from leaking in. The bar sets no condition, so it is drawn
    // in every state.
    row = ScreenRow();
    row.name = "bar";
    row.draw = Draw::bar;
    row.where = Rect{60, 458, 730, 12};
    table.rows.push_back(row);
    table.rows.push_back(pictureRow("caption", "downloading_2x", at(310, 504, "downloading_2x"), whileDownloading));
    // The digits' lower edge at y 525; the percent sign is as high as they are.
    row = ScreenRow();
    row.name = "figure";
    row.draw = Draw::figure;
    // Wide enough for the longest figure, 100%: three digits and the percent sign.
    row.where = Rect{499, 501, 3 * kDigitWidth[0] + at(0, 0, kPercentPicture).width, kDigitHeight[0]};
    row.shows = whileDownloading;
    table.rows.push_back(row);
    // Under the bar, as wide as it, between it and the caption.
    row = ScreenRow();
    row.name = "speedLine";
    row.draw = Draw::speedLine;
    row.where = Rect{60, 476, 730, 14};
    row.shows = whileDownloading;
    table.rows.push_back(row);
    table.rows.push_back(pictureRow("failure", "downError_2x", at(223, 516, "downError_2x"), whileFailed));
    // Drawn with the failure message only; its address stays behind it (and a click on it
    // counts) while a progress report after the failure shows downloading again.
    table.rows.push_back(buttonRow("openUrl", at(555, 504, "download_4x"), "download_4x", "download_hover_4x",
                                   whileFailed, Click::kept, [](Screen& s) { return s.openUrlButton(); })
                             .liveWhile(whileOpenUrlOffered)
                             .drawnWith("downError_2x"));
    // No liveWhile here: whileRetryOffered decides both drawing and clicks. Click::once keeps a
    // click already taken from starting another attempt on a later failure.
    table.rows.push_back(buttonRow("retry", at(655, 504, "retry_4x"), "retry_4x", "retry_hover_4x", whileRetryOffered,
                                   Click::once, [](Screen& s) { return s.tryAgainButton(); })
                             .onKey(Key::enter));
    return table;
}

// The number matters for background rows only: with view.background 2 the third of them, p3_2x, is
// shown. An index that matches no frame shows no background.
bool isShown(const ScreenRow& row, size_t backgroundNumber, const ScreenView& view) {
    if (row.draw == Draw::background) return view.background == static_cast<int32_t>(backgroundNumber);
    return row.shows(view);
}

}  // namespace

// Built on the first call, also when several threads make it at once, and kept until the program
// ends, so the reference may be held.
const ScreenTable& launcherScreen() {
    static const ScreenTable table = makeLauncherScreen();
    return table;
}

uint64_t rowsShown(const ScreenTable& table, const ScreenView& view) {
    uint64_t bits = 0;
    size_t backgrounds = 0;
    for (size_t i = 0; i < table.rows.size(); ++i) {
        const ScreenRow& row = table.rows[i];
        // The 1 must be 64 bits wide, since rows may go past bit 31; a row past bit 63 would make
        // the shift undefined, hence the table's limit.
        if (isShown(row, backgrounds, view)) bits |= uint64_t{1} << i;
        // Counted after the test, so the first background row is frame 0, whatever other rows
        // stand between the frames.
        if (row.draw == Draw::background) ++backgrounds;
    }
    return bits;
}

// A live condition replaces shows rather than adding to it, so a button can take clicks while it
// isn't drawn, as openUrl does when downloading shows again.
bool rowLive(const ScreenRow& row, const ScreenView& view) {
    return row.click != Click::none && (row.live ? row.live(view) : row.shows(view));
}

uint64_t rowsLive(const ScreenTable& table, const ScreenView& view) {
    uint64_t bits = 0;
    for (size_t i = 0; i < table.rows.size(); ++i) {
        if (rowLive(table.rows[i], view)) bits |= uint64_t{1} << i;
    }
    return bits;
}

// A row whose picture is not in the table yields table.pictures.size(), which is no valid index.
std::vector<size_t> backgroundPictures(const ScreenTable& table) {
    std::vector<size_t> found;
    for (const ScreenRow& row : table.rows) {
        if (row.draw == Draw::background) found.push_back(table.picture(row.picture));
    }
    return found;
}

bool drawsPicture(const ScreenTable& table, const ScreenSnapshot& shown, size_t picture) {
    if (picture >= table.pictures.size()) return false;
    const std::string_view name = table.pictures[picture].name;
    for (size_t i = 0; i < table.rows.size(); ++i) {
        const ScreenRow& row = table.rows[i];
        if ((shown.shown >> i & 1) == 0) continue;
        // The normal picture counts even while the hover picture is drawn in its place.
        if (row.picture == name) return true;
        if (row.hover == name && (shown.hovered >> i & 1) != 0) return true;
        // The figure row names no picture of its own, so every digit and the percent sign count as
        // drawn, whatever the percentage is.
        if (row.draw == Draw::figure) {
            if (name == kPercentPicture) return true;
            for (std::string_view digit : kDigitPictures) {
                if (name == digit) return true;
            }
        }
    }
    return false;
}

// A default ScreenView stands for the start. For the launcher's table that draws rows 0 and 5 to 9
// (shown is 993), and only close, row 5, is live (32).
ScreenSnapshot firstFrameSnapshot(const ScreenTable& table) {
    ScreenSnapshot first;
    const ScreenView view;
    first.status = view.status;
    first.background = view.background;
    first.shown = rowsShown(table, view);
    first.live = rowsLive(table, view);
    return first;
}

// Lists every row, shown or not. The centre is taken from the pixel rectangle before rounding, so
// it doesn't inherit the rounding of the edges.
std::string layoutLines(const ScreenTable& table, const Layout& layout) {
    std::ostringstream out;
    for (const ScreenRow& row : table.rows) {
        const PixelRect r = layout.inPixels(row.where);
        out << row.name << ' ' << std::lround(r.x + r.width / 2) << ' ' << std::lround(r.y + r.height / 2) << ' '
            << std::lround(r.x) << ' ' << std::lround(r.y) << ' ' << std::lround(r.width) << ' '
            << std::lround(r.height) << '\n';
    }
    return out.str();
}

}  // namespace ui
