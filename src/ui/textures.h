// Pictures as OpenGL textures that Dear ImGui draws by their identifier.
// Used by the picture loading at start-up and by the drawing helpers.
#pragma once

#include <imgui.h>

#include <memory>
#include <string>
#include <string_view>

namespace Imguihelper {

// One picture on the GPU: the GL texture name as Dear ImGui's texture identifier,
// and its size in pixels. Empty (id null) when the picture failed to load.
struct TextureHandle {
    ImTextureID id = nullptr;
    int width = 0;
    int height = 0;
    explicit operator bool() const { return id != nullptr && width > 0 && height > 0; }
};

struct PixelsFree {
    void operator()(unsigned char* pixels) const;
};

// A picture decoded into 8-bit RGBA rows (width * 4 bytes each), freed with the object.
// Without pixels, error says why the decoder could not read it.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::unique_ptr<unsigned char, PixelsFree> pixels;
    std::string error;
    explicit operator bool() const { return pixels != nullptr; }
};

// Any thread, no OpenGL needed: decodes an encoded picture (PNG) held in memory, or a file.
DecodedPicture DecodePicture(std::string_view bytes);
DecodedPicture DecodePictureFile(const std::string& path);

// Any thread: the picture scaled to width × height (linear filter, alpha kept); a picture
// already that size or smaller, or an empty one, comes back as it is.
DecodedPicture ScaledDown(DecodedPicture picture, int width, int height);

// Main thread, with the OpenGL context current: a decoded picture into a GL_RGBA8 texture.
// On failure writes "Failed to load texture: <what>: <reason>" and returns an empty handle.
TextureHandle UploadPicture(const DecodedPicture& picture, const std::string& what);

// Main thread, with the OpenGL context current: a GL_RGBA8 texture of width × height (as
// UploadPicture makes one) whose pixels UploadRows then gives a strip at a time. Empty,
// with the failure line, when it cannot be made.
TextureHandle NewTexture(int width, int height, const std::string& what);
// Main thread: count rows of RGBA pixels (width × 4 bytes each) into the texture from row
// first. On an OpenGL error or rows outside the texture: the failure line, the texture
// deleted, the handle empty, false.
bool UploadRows(TextureHandle& handle, int first, int count, const unsigned char* rows, const std::string& what);

// Main thread, with the OpenGL context current: frees the handle's texture, if any, and
// leaves the handle empty.
void DeleteTexture(TextureHandle& handle);

// Main thread, with the OpenGL context current: decodes a PNG into a GL_RGBA8
// texture (no sRGB conversion, no mipmaps, linear filtering). On failure writes
// "Failed to load texture: <reason>" to standard error and returns an empty handle.
TextureHandle LoadTextureFromResource(std::string path);
// The same for a PNG held in memory; what names it in the failure line.
TextureHandle LoadTextureFromMemory(std::string_view bytes, const std::string& what);

}  // namespace Imguihelper
