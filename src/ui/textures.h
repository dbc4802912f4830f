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

// A texture made, or why not: failure is what the failure line "Failed to load texture: "
// goes on with ("<what>: <reason>"), empty when the texture was made (the handle then
// is not empty).
struct MadeTexture {
    TextureHandle handle;
    std::string failure;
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

// Main thread, with the OpenGL context current: a decoded picture into a GL_RGBA8 texture,
// or the failure "<what>: <reason>" and an empty handle.
MadeTexture UploadPicture(const DecodedPicture& picture, const std::string& what);

// Main thread, with the OpenGL context current: a GL_RGBA8 texture of width × height (as
// UploadPicture makes one) whose pixels UploadRows then gives a strip at a time. Empty,
// with the failure, when it cannot be made.
MadeTexture NewTexture(int width, int height, const std::string& what);
// Main thread: count rows of RGBA pixels (width × 4 bytes each) into the texture from row
// first; "" when they went in. On an OpenGL error or rows outside the texture: the
// texture deleted, the handle empty, and the failure.
std::string UploadRows(TextureHandle& handle, int first, int count, const unsigned char* rows, const std::string& what);

// Main thread, with the OpenGL context current: frees the handle's texture, if any, and
// leaves the handle empty.
void DeleteTexture(TextureHandle& handle);

// Main thread, with the OpenGL context current: decodes a PNG into a GL_RGBA8
// texture (no sRGB conversion, no mipmaps, linear filtering), or the failure
// ("no such resource" for no path, else "<path>: <reason>") and an empty handle.
MadeTexture LoadTextureFromResource(std::string path);
// The same for a PNG held in memory; what names it in the failure.
MadeTexture LoadTextureFromMemory(std::string_view bytes, const std::string& what);

}  // namespace Imguihelper
