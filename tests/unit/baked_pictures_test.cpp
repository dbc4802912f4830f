// The pictures baked at build time: each form holds exactly the pixels the program made at
// run time from the PNG (decoded, then scaled), and a damaged form is an error, not a crash.
#include "build_paths.h"
#include "support/stub_command.h"
#include "ui/baked_picture.h"
#include "ui/picture_sizes.h"
#include "ui/pictures.h"
#include "ui/textures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Imguihelper::DecodedPicture;

// Counts the bytes that differ, at four bytes a pixel, so a failure shows how much is wrong. The
// length comes from a alone: b must hold at least as many bytes, which is why callers assert equal
// width and height first.
size_t differingBytes(const DecodedPicture& a, const DecodedPicture& b) {
    const size_t size = static_cast<size_t>(a.width) * a.height * 4;
    size_t differing = 0;
    for (size_t i = 0; i < size; ++i) differing += a.pixels.get()[i] != b.pixels.get()[i];
    return differing;
}

TEST(BakedPicturesTest, EveryFormHoldsWhatTheRunTimePathMadeFromThePng) {
    for (const PictureSize& size : kPictureSizes) {
        const std::string name(size.name);
        const std::string png =
            testsupport::readFile(std::string(build_paths::kSourceDir) + "/resources/" + name + ".png");
        // ASSERT rather than EXPECT, here and for the two pictures below: without a file or pixels
        // there is nothing left to compare.
        ASSERT_FALSE(png.empty()) << name;
        for (const int scale : {1, 2}) {
            // What the program did with a built-in PNG before the pictures were baked.
            const DecodedPicture expected =
                Imguihelper::ScaledDown(Imguihelper::DecodePicture(png), size.width * scale, size.height * scale);
            ASSERT_TRUE(expected) << name;
            const DecodedPicture baked = Imguihelper::DecodeBaked(builtInPictures().find(name, bakedType(scale)));
            ASSERT_TRUE(baked) << name << " at " << scale << ": " << baked.error;
            // Both sides must match before differingBytes walks the two buffers with one length.
            ASSERT_EQ(baked.width, expected.width) << name << " at " << scale;
            ASSERT_EQ(baked.height, expected.height) << name << " at " << scale;
            EXPECT_EQ(differingBytes(baked, expected), 0u) << name << " at " << scale;
        }
    }
}

// A small picture, each byte its own value.
DecodedPicture fixture(int width, int height) {
    DecodedPicture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.reset(static_cast<unsigned char*>(std::malloc(static_cast<size_t>(width) * height * 4)));
    // 37 is odd, so the values repeat only after 256 bytes; the 60 bytes of a 5 x 3 picture all
    // differ, and a swapped or shifted byte shows up.
    for (int i = 0; i < width * height * 4; ++i) picture.pixels.get()[i] = static_cast<unsigned char>(37 * i + 11);
    return picture;
}

// Overwrites four bytes from offset at, lowest byte first: 16384 (0x4000) becomes 00 40 00 00. The
// string is taken by value, so the caller's good form stays whole; at + 3 must lie inside it.
std::string withSize(std::string bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

TEST(BakedPicturesTest, AFormComesBackAsItWasBakedAndADamagedOneIsAnError) {
    const DecodedPicture original = fixture(5, 3);
    const std::string good = Imguihelper::EncodeBaked(original);
    // The header takes 12 bytes: magic at 0, width at 4, height at 8. The cases below cut and flip
    // bytes behind it, so there must be a stream.
    ASSERT_GT(good.size(), 12u);
    // A picture too large for any stream shorter than 1/1032 of its pixels.
    const std::string huge = withSize(withSize(good, 4, 16384), 8, 16384);
    std::string flipped = good;
    // Flips one bit in the middle of the stream and leaves the header valid, so only a check of
    // the stream itself can notice.
    flipped[12 + (good.size() - 12) / 2] ^= 0x40;
    std::string badMagic = good;
    badMagic[0] = 'X';

    // Each damaged row spoils one thing in a good form. Width 6 makes the header claim 72 bytes of
    // pixels instead of 60, width 4 only 48.
    const struct {
        const char* what;
        std::string bytes;
        bool decodes;
    } cases[] = {
        {"as baked", good, true},
        {"empty", "", false},
        {"shorter than its header", good.substr(0, 11), false},
        {"header alone", good.substr(0, 12), false},
        {"another magic", badMagic, false},
        {"no width", withSize(good, 4, 0), false},
        {"no height", withSize(good, 8, 0), false},
        {"a side too long", withSize(good, 4, 16385), false},
        {"far more pixels than the stream can hold", huge, false},
        {"a pixel more than the stream holds", withSize(good, 4, 6), false},
        {"a pixel less than the stream holds", withSize(good, 4, 4), false},
        {"stream cut short", good.substr(0, good.size() - 3), false},
        {"a byte of the stream changed", flipped, false},
        {"bytes after the stream", good + "tail", false},
    };
    for (const auto& c : cases) {
        const DecodedPicture picture = Imguihelper::DecodeBaked(c.bytes);
        EXPECT_EQ(static_cast<bool>(picture), c.decodes) << c.what;
        // A refused form must also give a reason and a size of 0 x 0, so that no caller sees
        // dimensions without pixels.
        if (!c.decodes) {
            EXPECT_FALSE(picture.error.empty()) << c.what;
            EXPECT_EQ(picture.width, 0) << c.what;
            EXPECT_EQ(picture.height, 0) << c.what;
            continue;
        }
        ASSERT_EQ(picture.width, original.width);
        ASSERT_EQ(picture.height, original.height);
        EXPECT_EQ(differingBytes(picture, original), 0u);
    }
    // Read a strip at a time (as a texture is filled), each form gives the same rows or
    // fails in the same cases; a damaged end is found with the last strip.
    for (const auto& c : cases) {
        // For three rows: one at a time, a short last strip (2 then 1), an exact fit, and a strip
        // larger than the picture.
        for (const int strip : {1, 2, 3, 64}) {
            Imguihelper::BakedRows rows(c.bytes);
            std::string read;
            // A refused form may report width 0; max keeps the buffer from being empty, so read
            // still gets a real address.
            std::vector<unsigned char> buffer(static_cast<size_t>(strip) * std::max(rows.width(), 1) * 4);
            for (int got; (got = rows.read(buffer.data(), strip)) > 0;) {
                read.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got) * rows.width() * 4);
            }
            // Rows read before the damage may be right, so both an empty error and the full byte
            // count are needed. With a width of 0 both counts are 0 and the error alone decides.
            const bool whole =
                rows.error().empty() && read.size() == static_cast<size_t>(rows.width()) * rows.height() * 4;
            EXPECT_EQ(whole, c.decodes) << c.what << ", strips of " << strip << ": " << rows.error();
            if (c.decodes) {
                EXPECT_EQ(read, std::string(reinterpret_cast<const char*>(original.pixels.get()), 5 * 3 * 4))
                    << c.what << ", strips of " << strip;
            }
        }
    }
    EXPECT_EQ(Imguihelper::EncodeBaked(DecodedPicture()), "") << "nothing to bake";
}

}  // namespace
