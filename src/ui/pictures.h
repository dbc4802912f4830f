// Pictures held in memory as bytes, looked up by name and type: the set built into the
// program at build time, or one a test makes. Used by the picture loading at start-up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One picture's bytes under its resource name and type: a PNG file's ("png"), or a form
// baked at build time (ui/baked_picture.h: "baked1x", "baked2x").
struct Picture {
    std::string name;        // "p1_2x"
    std::string type;        // "png", "baked1x", "baked2x"
    std::string_view bytes;  // not owned: static data, or a buffer that outlives the set
};

class PictureSet {
public:
    PictureSet() = default;
    explicit PictureSet(std::vector<Picture> pictures) : m_pictures(std::move(pictures)) {}

    // The bytes of the picture with this name and type; empty when the set has none.
    std::string_view find(std::string_view name, std::string_view type) const {
        for (const Picture& picture : m_pictures) {
            if (picture.name == name && picture.type == type) return picture.bytes;
        }
        return {};
    }
    const std::vector<Picture>& pictures() const { return m_pictures; }

private:
    std::vector<Picture> m_pictures;
};

// The pictures of resources/ as they were at build time, baked for each scale (no PNGs).
const PictureSet& builtInPictures();
