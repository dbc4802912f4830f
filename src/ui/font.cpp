// The built-in font, given to Dear ImGui from memory.
#include "ui/font.h"

#include <climits>

const ImWchar* builtInFontRanges() {
    static const ImWchar kRanges[] = {
        0x0020, 0x007E,  // Basic Latin: digits, letters, '.', '/', ' '
        0x00B7, 0x00B7,  // the middle dot between speed and time left
        0,
    };
    return kRanges;
}

ImFont* addBuiltInFont(ImFontAtlas& atlas, float pixels) {
    const std::string_view bytes = builtInFont();
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX) || !(pixels > 0)) return nullptr;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // static data: the atlas must not free it
    // Dear ImGui's signature takes the bytes as writable, but only reads them.
    return atlas.AddFontFromMemoryTTF(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), pixels, &config,
                                      builtInFontRanges());
}

void releaseFontBuildData(ImFontAtlas& atlas) {
    // Dear ImGui 1.86 draws from the fonts' glyphs and the texture alone: the font
    // file's copy (input data) and the pixels already in the texture are not read again.
    atlas.ClearInputData();
    atlas.ClearTexData();
}
