// The built-in font, given to Dear ImGui from memory.
#include "ui/font.h"

#include <imgui.h>

#include <climits>

ImFont* addBuiltInFont(ImFontAtlas& atlas, float pixels) {
    const std::string_view bytes = builtInFont();
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX) || !(pixels > 0)) return nullptr;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // static data: the atlas must not free it
    // Dear ImGui's signature takes the bytes as writable, but only reads them.
    return atlas.AddFontFromMemoryTTF(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), pixels, &config);
}
