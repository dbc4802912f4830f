// PNG decoding with stb_image and upload into an OpenGL texture.
#include "ui/textures.h"

#include <GL/gl.h>
#include <stb_image.h>

#include <cstdint>
#include <iostream>
#include <memory>

namespace Imguihelper {

namespace {

TextureHandle failed(const std::string& reason) {
    std::cerr << "Failed to load texture: " << reason << std::endl;
    return {};
}

}  // namespace

TextureHandle LoadTextureFromResource(std::string path) {
    if (path.empty()) return failed("no such resource");

    int width = 0, height = 0, channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(path.c_str(), &width, &height, &channels, 4),
                                                     stbi_image_free);
    if (!pixels) {
        const char* why = stbi_failure_reason();
        return failed(path + ": " + (why ? why : "cannot decode"));
    }

    // Errors left over from earlier calls must not be taken for ours.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (texture == 0) return failed(path + ": no OpenGL texture could be made");

    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.get());
    GLenum error = glGetError();
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (error != GL_NO_ERROR) {
        glDeleteTextures(1, &texture);
        return failed(path + ": OpenGL error " + std::to_string(error));
    }

    TextureHandle handle;
    handle.id = reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture));
    handle.width = width;
    handle.height = height;
    return handle;
}

}  // namespace Imguihelper
