// PNG decoding with stb_image and upload into an OpenGL texture.
#include "ui/textures.h"

#include <GL/gl.h>
#include <stb_image.h>
#include <stb_image_resize.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace Imguihelper {

// Turns encoded pictures into RGBA pixels in memory, and RGBA pixels into OpenGL textures, with
// failures handed back as text. Decoding and scaling touch no OpenGL; both decoders end in
// decoded, and the two loaders pass its result straight on to UploadPicture. UploadPicture and
// NewTexture share makeTexture, and pixel uploads run inside onTexture, which puts the caller's 2D
// binding back. The GL name travels in TextureHandle as a pointer-sized identifier and is cast
// back for uploads and deletion. A handle does not free its texture when it goes out of scope, so
// its holder must call DeleteTexture.
void PixelsFree::operator()(unsigned char* pixels) const { stbi_image_free(pixels); }

namespace {

MadeTexture failed(const std::string& reason) { return MadeTexture{TextureHandle(), reason}; }

// Takes ownership of pixels, which may be null; the size is copied only on success, so a failed
// picture stays 0 × 0.
DecodedPicture decoded(stbi_uc* pixels, int width, int height) {
    DecodedPicture picture;
    picture.pixels.reset(pixels);
    if (pixels) {
        picture.width = width;
        picture.height = height;
    } else {
        // The reason may be null, and a std::string must not be assigned a null pointer.
        const char* why = stbi_failure_reason();
        picture.error = why ? why : "cannot decode";
    }
    return picture;
}

// Runs fill with texture bound (rows packed 4-byte aligned) and the earlier binding put
// back after; the OpenGL error fill left. Errors left over from earlier calls are cleared
// first, so that they are not taken for its own.
template <typename Fill>
GLenum onTexture(GLuint texture, Fill fill) {
    // Bounded, because without a usable context glGetError may go on reporting errors for ever.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {}
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture);
    // RGBA rows are a multiple of 4 bytes (3 pixels make 12), so this alignment adds no padding.
    // It stays set after the call.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    fill();
    // Read before the old binding is restored, so that an error from the restoring is not blamed
    // on fill.
    const GLenum error = glGetError();
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return error;
}

// A GL_RGBA8 texture of width × height from pixels (null: contents to come).
MadeTexture makeTexture(int width, int height, const unsigned char* pixels, const std::string& what) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (texture == 0) return failed(what + ": no OpenGL texture could be made");
    const GLenum error = onTexture(texture, [&] {
        // Needed, not just cosmetic: the default minifying filter expects mipmaps, and with level
        // 0 alone the texture would be incomplete and not sample properly.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Clamping keeps linear filtering from blending the opposite edge into the border pixels.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    });
    if (error != GL_NO_ERROR) {
        // The name has not reached a handle yet, so it would leak if it were not deleted here.
        glDeleteTextures(1, &texture);
        return failed(what + ": OpenGL error " + std::to_string(error));
    }

    MadeTexture made;
    // The name is not 0 here, so the identifier is not null and the handle counts as filled.
    made.handle.id = reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture));
    made.handle.width = width;
    made.handle.height = height;
    return made;
}

}  // namespace

MadeTexture UploadPicture(const DecodedPicture& picture, const std::string& what) {
    if (!picture) return failed(what + ": " + picture.error);
    if (picture.width <= 0 || picture.height <= 0) return failed(what + ": no pixels");
    return makeTexture(picture.width, picture.height, picture.pixels.get(), what);
}

MadeTexture NewTexture(int width, int height, const std::string& what) {
    if (width <= 0 || height <= 0) return failed(what + ": no pixels");
    return makeTexture(width, height, nullptr, what);
}

std::string UploadRows(TextureHandle& handle, int first, int count, const unsigned char* rows,
                       const std::string& what) {
    // The strip may end exactly at the last row: with a height of 100, first 96 and count 4 pass,
    // count 5 does not. A refused strip costs the whole texture, so a caller must stop uploading
    // after the first failure.
    if (!handle || first < 0 || count <= 0 || first + count > handle.height) {
        DeleteTexture(handle);
        return what + ": rows outside the picture";
    }
    const GLenum error = onTexture(static_cast<GLuint>(reinterpret_cast<uintptr_t>(handle.id)), [&] {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, handle.width, count, GL_RGBA, GL_UNSIGNED_BYTE, rows);
    });
    if (error != GL_NO_ERROR) {
        DeleteTexture(handle);
        return what + ": OpenGL error " + std::to_string(error);
    }
    return std::string();
}

// Emptying the handle makes a second call harmless, but other copies of the handle still hold the
// deleted name.
void DeleteTexture(TextureHandle& handle) {
    if (handle.id != nullptr) {
        const GLuint texture = static_cast<GLuint>(reinterpret_cast<uintptr_t>(handle.id));
        glDeleteTextures(1, &texture);
    }
    handle = {};
}

DecodedPicture DecodePicture(std::string_view bytes) {
    // stb_image takes the length as an int, so a longer buffer cannot be passed on.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) {
        DecodedPicture none;
        none.error = bytes.empty() ? "no bytes" : "too large";
        return none;
    }
    int width = 0, height = 0, channels = 0;
    // The final 4 asks for RGBA whatever the file holds; channels receives the file's own count
    // and is not used.
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                            static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    return decoded(pixels, width, height);
}

DecodedPicture DecodePictureFile(const std::string& path) {
    int width = 0, height = 0, channels = 0;
    // Decoded first, in a statement of its own: the size is known only afterwards.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    return decoded(pixels, width, height);
}

DecodedPicture ScaledDown(DecodedPicture picture, int width, int height) {
    // One side over the limit is enough to scale. The result has exactly the given size, so
    // keeping the proportions is up to the caller: 400 × 100 needs 200 × 50.
    if (!picture || width <= 0 || height <= 0 || (picture.width <= width && picture.height <= height)) return picture;
    // Allocated as stb_image allocates (malloc), so one deleter frees both.
    auto* pixels = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(width) * height * 4));
    // Here and after a failed resize the picture comes back unscaled, still usable, so callers
    // must read its size from the result.
    if (pixels == nullptr) return picture;
    // The zero strides mean tightly packed rows.
    if (stbir_resize_uint8(picture.pixels.get(), picture.width, picture.height, 0, pixels, width, height, 0, 4) != 1) {
        std::free(pixels);
        return picture;
    }
    // Frees the larger pixels, which the resize had to read until now.
    picture.pixels.reset(pixels);
    picture.width = width;
    picture.height = height;
    return picture;
}

MadeTexture LoadTextureFromResource(std::string path) {
    if (path.empty()) return failed("no such resource");
    // The decoded pixels live until the end of this statement; OpenGL has copied them by then.
    return UploadPicture(DecodePictureFile(path), path);
}

MadeTexture LoadTextureFromMemory(std::string_view bytes, const std::string& what) {
    return UploadPicture(DecodePicture(bytes), what);
}

}  // namespace Imguihelper
