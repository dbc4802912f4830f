// The built-in font: the system's DejaVu Sans byte for byte, and usable by Dear ImGui
// from memory for every character the screen's text line draws, at any scale.
#include "ui/font.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(BuiltInFont, IsTheFontFileTheBuildWasGiven) {
    std::ifstream in(LAUNCHER_FONT_FILE, std::ios::binary);
    ASSERT_TRUE(in) << LAUNCHER_FONT_FILE;
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(builtInFont(), file);
}

TEST(BuiltInFont, GivesEveryCharacterOfTheSpeedLineAtEachScale) {
    for (const float scale : {1.0f, 1.25f, 1.5f, 2.0f}) {
        ImGuiContext* context = ImGui::CreateContext();
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        ImFont* font = addBuiltInFont(atlas, 14.0f * scale);
        ASSERT_NE(font, nullptr) << scale;
        ASSERT_TRUE(atlas.Build()) << scale;
        EXPECT_FLOAT_EQ(font->FontSize, 14.0f * scale);
        for (const char32_t c : std::u32string(U"0123456789. MB/s\u00b7aboutminleft")) {
            EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << scale << " U+" << std::hex << +c;
        }
        // The context's end frees the atlas; the font's bytes are static and must stay.
        ImGui::DestroyContext(context);
    }
    EXPECT_EQ(static_cast<unsigned char>(builtInFont()[0]), 0x00);
    EXPECT_EQ(static_cast<unsigned char>(builtInFont()[1]), 0x01);
}

TEST(BuiltInFont, RefusesASizeOfNothing) {
    ImGuiContext* context = ImGui::CreateContext();
    EXPECT_EQ(addBuiltInFont(*ImGui::GetIO().Fonts, 0.0f), nullptr);
    ImGui::DestroyContext(context);
}

}  // namespace
