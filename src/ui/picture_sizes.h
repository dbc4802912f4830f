// The screen's pictures: one row each, its resource name and the size it is drawn at on the
// 850 × 580 screen. Adding a picture is its file in resources/ and its row here; the screen's
// rows (ui/screen_table.h) say where and when it is drawn. Used by the picture loading, the
// screen, the drawing helpers and the build's picture baker.
#pragma once

#include <cstddef>
#include <string_view>

// Size of each digit picture on screen, indexed by the digit.
inline constexpr int kDigitWidth[10] = {12, 12, 12, 12, 12, 12, 12, 12, 12, 12};
inline constexpr int kDigitHeight[10] = {24, 24, 24, 24, 24, 24, 24, 24, 24, 24};

struct PictureSize {
    std::string_view name;  // the resource name, e.g. "p1_2x" (resources/p1_2x.png)
    int width;
    int height;
};

// Every picture built into the program, in the order they are loaded: the build bakes each
// at this size and twice it.
inline constexpr PictureSize kPictureSizes[] = {
    {"p1_2x", 850, 580},
    {"p2_2x", 850, 580},
    {"p3_2x", 850, 580},
    {"p4_2x", 850, 580},
    {"p5_2x", 850, 580},
    {"downloading_2x", 173, 16},
    {"downError_2x", 272, 16},
    {"download_4x", 88, 40},
    {"download_hover_4x", 88, 40},
    {"retry_4x", 88, 40},
    {"retry_hover_4x", 88, 40},
    {"close_hover_4x", 30, 30},
    {"0_2x", kDigitWidth[0], kDigitHeight[0]},
    {"1_2x", kDigitWidth[1], kDigitHeight[1]},
    {"2_2x", kDigitWidth[2], kDigitHeight[2]},
    {"3_2x", kDigitWidth[3], kDigitHeight[3]},
    {"4_2x", kDigitWidth[4], kDigitHeight[4]},
    {"5_2x", kDigitWidth[5], kDigitHeight[5]},
    {"6_2x", kDigitWidth[6], kDigitHeight[6]},
    {"7_2x", kDigitWidth[7], kDigitHeight[7]},
    {"8_2x", kDigitWidth[8], kDigitHeight[8]},
    {"9_2x", kDigitWidth[9], kDigitHeight[9]},
    {"percent_2x", 21, 24},
};

inline constexpr size_t kPictureCount = sizeof kPictureSizes / sizeof kPictureSizes[0];

// The digits' pictures, indexed by the digit, and the percent sign: what the figure draws.
inline constexpr std::string_view kDigitPictures[10] = {"0_2x", "1_2x", "2_2x", "3_2x", "4_2x",
                                                        "5_2x", "6_2x", "7_2x", "8_2x", "9_2x"};
inline constexpr std::string_view kPercentPicture = "percent_2x";

// The entry of this name, or null when no built-in picture has it.
constexpr const PictureSize* findPictureSize(std::string_view name) {
    for (const PictureSize& size : kPictureSizes) {
        if (size.name == name) return &size;
    }
    return nullptr;
}
