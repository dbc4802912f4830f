// Built-in pictures baked at build time: RGBA pixels already at the size they are drawn,
// zlib-compressed. Written by tools/picture_baker, read by the picture loading at start-up.
#pragma once

#include "ui/textures.h"

#include <string>
#include <string_view>

// A baked form is "LPXB", the width and the height (32-bit little-endian each), then the
// width × height × 4 bytes of RGBA rows as one zlib stream. In a PictureSet it is the
// type kBaked1x (drawn size) or kBaked2x (twice the drawn size) under the picture's name.
inline constexpr std::string_view kBaked1x = "baked1x";
inline constexpr std::string_view kBaked2x = "baked2x";

// The baked form of a framebuffer scale: 1 is the drawn size; 2 and others (0: none
// known) the full-resolution form, which the screen scales as it scales any picture.
constexpr std::string_view bakedType(int scale) { return scale == 1 ? kBaked1x : kBaked2x; }

namespace Imguihelper {

// Any thread: the baked form of a decoded picture (empty for a picture without pixels).
std::string EncodeBaked(const DecodedPicture& picture);

// Any thread: the pixels of a baked form, as stb_image would have given them. A form that
// is short, malformed or corrupt gives a picture without pixels and the reason.
DecodedPicture DecodeBaked(std::string_view bytes);

}  // namespace Imguihelper
