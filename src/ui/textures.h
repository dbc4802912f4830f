// Pictures as OpenGL textures that Dear ImGui draws by their identifier.
// Used by the picture loading at start-up and by the drawing helpers.
#pragma once

#include <imgui.h>

#include <string>

namespace Imguihelper {

// One picture on the GPU: the GL texture name as Dear ImGui's texture identifier,
// and its size in pixels. Empty (id null) when the picture failed to load.
struct TextureHandle {
    ImTextureID id = nullptr;
    int width = 0;
    int height = 0;
    explicit operator bool() const { return id != nullptr && width > 0 && height > 0; }
};

// Main thread, with the OpenGL context current: decodes a PNG into a GL_RGBA8
// texture (no sRGB conversion, no mipmaps, linear filtering). On failure writes
// "Failed to load texture: <reason>" to standard error and returns an empty handle.
TextureHandle LoadTextureFromResource(std::string path);

}  // namespace Imguihelper
