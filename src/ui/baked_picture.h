// Built-in pictures baked at build time: RGBA pixels already at the size they are drawn,
// zlib-compressed. Written by tools/picture_baker, read by the picture loading at start-up.
#pragma once

#include "ui/textures.h"

#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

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

// Main thread, with the OpenGL context current: a baked form into a GL_RGBA8 texture a
// strip of rows at a time, so that the whole picture is never in memory beside its
// texture. A texture in reuse of the form's size is refilled instead of a new one made
// (a texture is not freed while a frame may still draw it); otherwise it is deleted.
// Failures as UploadPicture's, with DecodeBaked's reasons; reuse is then deleted too.
MadeTexture UploadBaked(std::string_view bytes, const std::string& what, TextureHandle reuse = {});

// A baked form's rows, read a strip at a time. Any thread; one object per reading.
class BakedRows {
public:
    // Checks the header; error() says what is wrong with it.
    explicit BakedRows(std::string_view bytes);
    ~BakedRows();
    BakedRows(const BakedRows&) = delete;
    BakedRows& operator=(const BakedRows&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    // Empty while the form reads well.
    const std::string& error() const { return m_error; }
    // The next rows (at most count) into out, which holds count × width × 4 bytes; how
    // many came. After the last row it checks that the stream ends there; 0 with an error.
    int read(unsigned char* out, int count);

private:
    std::string m_error;
    int m_width = 0;
    int m_height = 0;
    int m_rowsRead = 0;
    std::string_view m_packed;
    std::unique_ptr<z_stream_s> m_stream;  // open from a good header to the destructor
};

}  // namespace Imguihelper
