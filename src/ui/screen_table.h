// The screen as one table: a row for each thing it draws, in drawing order, and for a
// button where it is, its pictures, when it shows and what a click or key does. Hover, hit
// tests, drawing, the redraw snapshot and the pictures to load are all worked out from the
// rows. Adding a button is a row, its pictures (ui/picture_sizes.h) and its act. Used by the
// screen, the picture loading and the launcher's --print-layout.
#pragma once

#include "ui/layout.h"
#include "ui/picture_sizes.h"
#include "ui/redraw.h"
#include "ui/screen_state.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class Screen;

// What the rows' conditions read: what the downloader's reports have set.
struct ScreenView {
    ScreenState status = ScreenState::downloading;
    int32_t background = 0;       // the slide show's frame
    bool openUrlOffered = false;  // a failure put the package's address behind its button
    bool retryOffered = false;    // the failure came with a try again
};
using When = bool (*)(const ScreenView&);

bool always(const ScreenView&);
bool whileDownloading(const ScreenView&);
bool whileFailed(const ScreenView&);
bool whileOpenUrlOffered(const ScreenView&);
bool whileRetryOffered(const ScreenView&);  // on the failure screen only

// How a row is drawn.
enum class Draw {
    picture,     // its picture, or its hover picture while hovered, fitted into where
    background,  // a frame of the slide show (the n-th such row is frame n), while it is the one shown
    bar,         // the progress bar filling where
    figure,      // the percent figure: digits from where's left edge, their lower edge at its bottom
    speedLine,   // the speed line centred in where's width, its top at where's
};

// What makes a button act.
enum class Click {
    none,  // not a button
    kept,  // the last left click, tested again every frame until a right click replaces it
    once,  // a left click made while the button is live, used up when the act takes it
};

// A key that acts as a click on a button.
enum class Key { none, escape, enter };

struct ScreenRow {
    std::string_view name;
    Draw draw = Draw::picture;
    Rect where{};                      // layout units
    std::string_view picture;          // "" none (e.g. a button drawn in the background picture)
    std::string_view hover;            // drawn instead while the pointer is on the button; "" none
    When shows = always;               // when it is drawn (a background row: while its frame is shown)
    Click click = Click::none;         // a button when not none
    When live = nullptr;               // a button: when hover and clicks count; null: while it shows
    Key key = Key::none;               // a key that acts as a click on it
    std::function<bool(Screen&)> act;  // what a click does; true when it was taken
    std::string_view with;             // drawn only while this picture is loaded; "" always

    // For writing rows: the same row with one more property.
    ScreenRow liveWhile(When when) const;
    ScreenRow onKey(Key pressed) const;
    ScreenRow drawnWith(std::string_view otherPicture) const;
};

// Where a picture of the table is drawn with its left top corner at (x, y), at its size.
Rect at(int32_t x, int32_t y, std::string_view picture);
// A picture drawn at where while shows holds.
ScreenRow pictureRow(std::string_view name, std::string_view picture, Rect where, When shows);
// A frame of the slide show, over the whole screen.
ScreenRow backgroundRow(std::string_view picture);
// A button: its place, its pictures (normal, hover), when it shows, how a click makes it act.
ScreenRow buttonRow(std::string_view name, Rect where, std::string_view picture, std::string_view hover, When shows,
                    Click click, std::function<bool(Screen&)> act);

struct ScreenTable {
    std::vector<PictureSize> pictures;  // loaded in this order
    std::vector<ScreenRow> rows;        // drawn in this order; at most 64

    // The index of the row or picture of this name; the count when there is none.
    size_t row(std::string_view name) const;
    size_t picture(std::string_view name) const;
};

// The launcher's screen.
const ScreenTable& launcherScreen();

// Whether a row is a button that is live in a view: hover and clicks count.
bool rowLive(const ScreenRow& row, const ScreenView& view);
// The rows (bit i for row i) that a view draws, and the buttons live in it.
uint64_t rowsShown(const ScreenTable& table, const ScreenView& view);
uint64_t rowsLive(const ScreenTable& table, const ScreenView& view);
// The pictures of the slide show's frames, in order (indexes into table.pictures).
std::vector<size_t> backgroundPictures(const ScreenTable& table);
// Whether a frame of this snapshot draws the picture (an index into table.pictures), given
// it is loaded: the picture of a shown row, the hover picture of a shown row hovered.
bool drawsPicture(const ScreenTable& table, const ScreenSnapshot& shown, size_t picture);
// What the first frame shows: downloading, the first background, nothing offered or hovered.
ScreenSnapshot firstFrameSnapshot(const ScreenTable& table);

// One line for each row, in window pixels at the layout's scale: its name, the centre (where
// a click lands), and x, y, width and height, e.g. "close 811 39 796 24 30 30".
std::string layoutLines(const ScreenTable& table, const Layout& layout);

}  // namespace ui
