// The built-in font: cut down to the screen's characters, yet rasterised by Dear ImGui
// to the same atlas as the system's whole DejaVu Sans, for every character the speed
// line draws, at each scale; and drawable after the atlas's build data is freed.
#include "ui/font.h"
#include "platform/text.h"
#include "ui/speed_line.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reads the file in binary into memory. A failed open is reported here but does not stop the test:
// the result is then an empty string, and the caller's own checks fail on it.
std::string wholeFontFile() {
    std::ifstream in(LAUNCHER_FONT_FILE, std::ios::binary);
    EXPECT_TRUE(in) << LAUNCHER_FONT_FILE;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds atlas from font file bytes with the built-in font's ranges; the bytes must
// outlive the build.
ImFont* buildFrom(ImFontAtlas& atlas, const std::string& bytes, float pixels) {
    ImFontConfig config;
    // The bytes stay with the caller's string. With the default of true the atlas would take over
    // the pointer and free it itself.
    config.FontDataOwnedByAtlas = false;
    // The returned font belongs to the atlas, so it is valid only while the atlas lives. The cast
    // is there because Dear ImGui takes a non-const pointer.
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), pixels,
                                              &config, builtInFontRanges());
    // Building here means the glyphs and metrics can be read as soon as this returns. A refused
    // font and a failed build both come back as null, so callers need one check.
    if (font == nullptr || !atlas.Build()) return nullptr;
    return font;
}

// Walks the list as pairs of first and last character, both inclusive, until a pair starts with 0.
// The pair 0x20, 0x7e would accept both the space and the tilde.
bool inRanges(char32_t c) {
    for (const ImWchar* r = builtInFontRanges(); r[0] != 0; r += 2) {
        if (c >= r[0] && c <= r[1]) return true;
    }
    return false;
}

TEST(BuiltInFont, IsAFractionOfTheWholeFontFile) {
    // The length is given because the literal begins with a NUL: without it the view would end
    // there and be empty, and so would match nothing.
    EXPECT_EQ(builtInFont().substr(0, 4), std::string_view("\x00\x01\x00\x00", 4)) << "a TrueType file";
    EXPECT_LT(builtInFont().size(), 100u * 1024);
    // Multiplying the small side avoids the rounding of a division. An unreadable whole file has
    // size 0, so this fails then as well.
    EXPECT_LT(builtInFont().size() * 5, wholeFontFile().size());
}

// Each glyph's rectangle, offsets, advance and place in the texture, and every pixel
// of the texture, as the whole font gives them.
TEST(BuiltInFont, RasterisesLikeTheWholeFontFile) {
    const std::string whole = wholeFontFile();
    const std::string cut(builtInFont());
    // These are the 14-pixel size at scales 1 and 2. Both atlases are made anew for each size, so
    // nothing packed for one affects the other.
    for (const float pixels : {14.0f, 28.0f}) {
        ImFontAtlas fromWhole;
        ImFontAtlas fromCut;
        const ImFont* expected = buildFrom(fromWhole, whole, pixels);
        const ImFont* actual = buildFrom(fromCut, cut, pixels);
        // Asserted, not expected, because both fonts are dereferenced below.
        ASSERT_NE(expected, nullptr) << pixels;
        ASSERT_NE(actual, nullptr) << pixels;
        // Both pixel buffers remain the atlases' property and are not freed here.
        unsigned char* expectedPixels = nullptr;
        unsigned char* actualPixels = nullptr;
        int expectedWidth = 0, expectedHeight = 0, actualWidth = 0, actualHeight = 0;
        fromWhole.GetTexDataAsAlpha8(&expectedPixels, &expectedWidth, &expectedHeight);
        fromCut.GetTexDataAsAlpha8(&actualPixels, &actualWidth, &actualHeight);
        // The sizes must match before memcmp, which reads width times height bytes from both
        // buffers, one byte per pixel.
        ASSERT_EQ(actualWidth, expectedWidth) << pixels;
        ASSERT_EQ(actualHeight, expectedHeight) << pixels;
        EXPECT_EQ(std::memcmp(actualPixels, expectedPixels, static_cast<size_t>(actualWidth) * actualHeight), 0)
            << pixels << " px: the atlas's pixels differ";

        EXPECT_FLOAT_EQ(actual->Ascent, expected->Ascent) << pixels;
        EXPECT_FLOAT_EQ(actual->Descent, expected->Descent) << pixels;
        EXPECT_EQ(actual->FallbackChar, expected->FallbackChar) << pixels;
        EXPECT_EQ(actual->EllipsisChar, expected->EllipsisChar) << pixels;
        // The loop below uses one index for both fonts, so the counts must agree first. The total
        // checked next is 97: 95 for U+0020 to U+007E, one character beyond ASCII, and the tab.
        ASSERT_EQ(actual->Glyphs.Size, expected->Glyphs.Size) << pixels;
        // Dear ImGui adds a tab of its own, made from the space.
        ASSERT_EQ(actual->Glyphs.Size, (0x7e - 0x20 + 1) + 1 + 1)
            << pixels << ": a glyph for each character of the ranges";
        for (int i = 0; i < actual->Glyphs.Size; ++i) {
            const ImFontGlyph& a = actual->Glyphs[i];
            const ImFontGlyph& e = expected->Glyphs[i];
            const std::string at = std::to_string(pixels) + " px, U+" + std::to_string(e.Codepoint);
            EXPECT_EQ(a.Codepoint, e.Codepoint) << at;
            EXPECT_EQ(a.Visible, e.Visible) << at;
            EXPECT_FLOAT_EQ(a.AdvanceX, e.AdvanceX) << at;
            // Fields 0 to 3 are the corners of the glyph's rectangle and 4 to 7 its texture
            // coordinates, which is how to read the number in a failure message. Equal texture
            // coordinates mean both atlases packed the glyph in the same place.
            const float actualBox[] = {a.X0, a.Y0, a.X1, a.Y1, a.U0, a.V0, a.U1, a.V1};
            const float expectedBox[] = {e.X0, e.Y0, e.X1, e.Y1, e.U0, e.V0, e.U1, e.V1};
            for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(actualBox[k], expectedBox[k]) << at << ", field " << k;
        }
    }
}

// Every text the speed line can show, from the slowest to absurd speeds and sizes.
TEST(BuiltInFont, HoldsEveryCharacterOfTheSpeedLine) {
    struct Case {
        double bytesPerSecond;
        uint64_t bytesLeft;
    };
    // Dividing bytes by speed gives the time left: 496000000 at 12.4e6 is 40 seconds, and the two
    // rows at 1e6 with 90 and 91 million bytes give 90 and 91. UINT64_MAX over 5e-300 exceeds the
    // largest double, so that quotient is infinite.
    const Case cases[] = {
        {1.0, 1},        {999.0, 1000},          {12.4e6, 496000000}, {999999.0, 0},       {1e6, 90000000},
        {1e6, 91000000}, {3e3, 1ull << 40},      {1e15, UINT64_MAX},  {1e300, UINT64_MAX}, {5e-300, UINT64_MAX},
        {0.3, 1000},     {123456789.0, 1234567},
    };
    ImFontAtlas atlas;
    ImFont* font = addBuiltInFont(atlas, 14.0f);
    ASSERT_NE(font, nullptr);
    // Glyph lookups need a built atlas, so this comes before the loop.
    ASSERT_TRUE(atlas.Build());
    for (const Case& c : cases) {
        const std::string text = speedText(c.bytesPerSecond, c.bytesLeft);
        // An empty text would let the character loop below pass without checking anything.
        ASSERT_FALSE(text.empty()) << c.bytesPerSecond;
        const std::wstring characters = platform::string_to_wstring(text);
        ASSERT_FALSE(characters.empty()) << text << ": not UTF-8";
        for (const wchar_t wide : characters) {
            const char32_t ch = static_cast<char32_t>(wide);
            // The unary plus makes the character an integer, so that hex prints its code.
            EXPECT_TRUE(inRanges(ch)) << text << ": U+" << std::hex << +ch;
            // FindGlyph would return the fallback glyph for an absent character and hide the gap;
            // this variant returns null.
            EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(ch)), nullptr)
                << text << ": U+" << std::hex << +ch;
        }
    }
}

TEST(BuiltInFont, GivesEveryCharacterOfTheSpeedLineAtEachScale) {
    for (const float scale : {1.0f, 1.25f, 1.5f, 2.0f}) {
        // With no other context current, the new one becomes current, and GetIO below refers to
        // it. Destroying it at the end of each pass keeps that true for the next scale.
        ImGuiContext* context = ImGui::CreateContext();
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        ImFont* font = addBuiltInFont(atlas, 14.0f * scale);
        ASSERT_NE(font, nullptr) << scale;
        ASSERT_TRUE(atlas.Build()) << scale;
        EXPECT_FLOAT_EQ(font->FontSize, 14.0f * scale);
        // Going through a u32string leaves out the literal's closing NUL, which a loop over the
        // array itself would also visit.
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

// Frames after the release draw the speed line as before it: same size, same vertices.
TEST(BuiltInFont, DrawsTheSameAfterItsBuildDataIsFreed) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps Dear ImGui from reading or writing a settings file in the working directory.
    io.IniFilename = nullptr;
    // No platform backend runs here, so the test supplies the display size and frame time that
    // NewFrame needs.
    io.DisplaySize = ImVec2(850, 580);
    io.DeltaTime = 1.0f / 60.0f;
    ASSERT_NE(addBuiltInFont(*io.Fonts, 28.0f), nullptr);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Also builds the atlas and leaves both an 8-bit and an RGBA copy of the pixels in it; the
    // checks after the release look for both.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);  // what the OpenGL backend uploads
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    const std::string text = speedText(12.4e6, 496000000);

    // The vertices of the text drawn in one frame.
    const auto drawn = [&text] {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(850, 580));
        ImGui::Begin("text", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBackground);
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        ImGui::GetWindowDrawList()->AddText(ImVec2(10, 20), IM_COL32_WHITE, text.c_str());
        ImGui::End();
        ImGui::Render();
        // The draw data is valid only until the next NewFrame, so it is copied out: the text's
        // size first, then four floats for each vertex.
        std::vector<float> out = {size.x, size.y};
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
                out.insert(out.end(), {v.pos.x, v.pos.y, v.uv.x, v.uv.y});
            }
        }
        return out;
    };
    const std::vector<float> before = drawn();
    // Each visible character is a quad of 4 vertices with 4 floats, so 16 floats. Half the byte
    // count is asked for, since spaces draw nothing and the middle dot takes two bytes: a 30-byte
    // text needs more than 2 + 240 floats.
    ASSERT_GT(before.size(), 2u + 4 * 4 * text.size() / 2) << "the text's quads";

    releaseFontBuildData(*io.Fonts);
    EXPECT_EQ(io.Fonts->ConfigData.Size, 0) << "the copy of the font file is freed";
    EXPECT_EQ(io.Fonts->TexPixelsAlpha8, nullptr);
    EXPECT_EQ(io.Fonts->TexPixelsRGBA32, nullptr);
    EXPECT_TRUE(io.Fonts->IsBuilt()) << "Dear ImGui's frames check this";
    // Exact float equality is meant: the same text in the same place must give identical positions
    // and texture coordinates.
    EXPECT_EQ(drawn(), before);
    EXPECT_EQ(drawn(), before) << "a later frame";
    ImGui::DestroyContext(context);
}

}  // namespace
