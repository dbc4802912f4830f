// The baked form of a picture: a 12-byte header and the RGBA rows as one zlib stream.
#include "ui/baked_picture.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>

namespace Imguihelper {

namespace {

constexpr char kMagic[4] = {'L', 'P', 'X', 'B'};
constexpr size_t kHeaderSize = 12;
// Larger sides are no picture of this program, only a corrupt header.
constexpr uint32_t kLargestSide = 16384;
// Deflate shrinks at most 1032 to 1: a stream too short for its pixels is corrupt, and
// found so before the pixels are allocated.
constexpr size_t kLargestRatio = 1032;

void putSize(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

uint32_t sizeAt(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

DecodedPicture failure(const char* why) {
    DecodedPicture picture;
    picture.error = why;
    return picture;
}

}  // namespace

std::string EncodeBaked(const DecodedPicture& picture) {
    if (!picture || picture.width <= 0 || picture.height <= 0) return {};
    const uLong rawSize = static_cast<uLong>(picture.width) * picture.height * 4;
    uLongf packedSize = compressBound(rawSize);
    std::string out(kMagic, sizeof kMagic);
    putSize(out, static_cast<uint32_t>(picture.width));
    putSize(out, static_cast<uint32_t>(picture.height));
    out.resize(kHeaderSize + packedSize);
    if (compress2(reinterpret_cast<Bytef*>(&out[kHeaderSize]), &packedSize, picture.pixels.get(), rawSize,
                  Z_BEST_COMPRESSION) != Z_OK) {
        return {};
    }
    out.resize(kHeaderSize + packedSize);
    return out;
}

DecodedPicture DecodeBaked(std::string_view bytes) {
    if (bytes.size() < kHeaderSize) return failure("baked picture too short");
    if (bytes.compare(0, sizeof kMagic, std::string_view(kMagic, sizeof kMagic)) != 0) {
        return failure("not a baked picture");
    }
    const uint32_t width = sizeAt(bytes, 4);
    const uint32_t height = sizeAt(bytes, 8);
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) {
        return failure("baked picture of an impossible size");
    }
    const std::string_view packed = bytes.substr(kHeaderSize);
    const size_t rawSize = static_cast<size_t>(width) * height * 4;
    if (rawSize / kLargestRatio > packed.size()) return failure("baked picture cut short");

    // Allocated as stb_image allocates (malloc), so DecodedPicture's deleter frees it.
    DecodedPicture picture;
    picture.pixels.reset(static_cast<unsigned char*>(std::malloc(rawSize)));
    if (!picture) return failure("no memory for a baked picture");
    uLongf unpacked = rawSize;
    uLong read = packed.size();
    const int status =
        uncompress2(picture.pixels.get(), &unpacked, reinterpret_cast<const Bytef*>(packed.data()), &read);
    if (status != Z_OK || unpacked != rawSize || read != packed.size()) {
        return failure(status == Z_OK ? "baked picture of the wrong length" : "baked picture corrupt");
    }
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    return picture;
}

}  // namespace Imguihelper
