// The face list from the installed fonts with the Windows aliases, measuring characters, the
// glyph cache, and drawing through DrawCharacter and DrawString into a layer.
#include <gtest/gtest.h>

#include "graphics/layer_fixture.h"
#include "platform/system.h"
#include "text/glyph.h"
#include "text/text_state.h"

namespace kr {
namespace {

// Names go through Utf8ToCp932 because the font calls take CP932 text, and measure passes one size
// as both width and height.
struct FontFixture : test::LayerFixture {
    FontFixture() : LayerFixture(320, 240) {
        InitMessageText(engine);
        InitFonts(engine);
    }
    int face(const char* utf8) { return FindFace(engine, Utf8ToCp932(utf8)); }
    CharacterMeasure measure(const char* utf8, int32_t width = 20, uint8_t antialias = 1, bool bold = false) {
        return MeasureCharacter(engine, Utf8ToCp932(utf8), width, width, bold, antialias);
    }
};

// Pitch 0 is expected for the fixed faces and 1 for the P faces. Every slot starts on the gothic
// alias, which shares its file with IPAGothic. DejaVu Sans is checked only where it is installed.
TEST(Fonts, WindowsFacesAreAliasesOfTheIpaFaces) {
    FontFixture f;
    struct Alias {
        const char* name;
        uint8_t pitch;
    } aliases[] = {{"ＭＳ ゴシック", 0}, {"ＭＳ Ｐゴシック", 1}, {"ＭＳ 明朝", 0}, {"ＭＳ Ｐ明朝", 1}};
    for (const Alias& a : aliases) {
        const int i = f.face(a.name);
        ASSERT_GE(i, 0) << a.name;
        EXPECT_EQ(f.engine.text.faces[static_cast<size_t>(i)].pitch, a.pitch) << a.name;
        EXPECT_EQ(f.engine.text.faces[static_cast<size_t>(i)].nonJapanese, 0) << a.name;
    }
    const int gothic = f.face("ＭＳ ゴシック");
    for (const TextSlot& slot : f.engine.text.slots) EXPECT_EQ(slot.face, gothic);
    // The installed faces are listed under their own names too.
    const int ipa = f.face("IPAGothic");
    ASSERT_GE(ipa, 0);
    EXPECT_EQ(f.engine.text.faces[static_cast<size_t>(ipa)].file, f.engine.text.faces[static_cast<size_t>(gothic)].file);
    const int dejavu = f.face("DejaVu Sans");
    if (dejavu >= 0) {
        EXPECT_EQ(f.engine.text.faces[static_cast<size_t>(dejavu)].nonJapanese, 1);
        EXPECT_GE(f.engine.text.faces[static_cast<size_t>(dejavu)].boldFace, 0) << "DejaVu Sans Bold is its bold face";
    }
}

// On the fixed face a double-byte character advances the full width and a single-byte one half of
// it, rounded down (21 / 2 = 10). On the proportional face the advance follows the ink, so i is
// narrower than W.
TEST(Fonts, FixedPitchMeasuresByCellProportionalByInk) {
    FontFixture f;
    for (uint8_t aa : {0, 1}) {
        EXPECT_EQ(f.measure("あ", 20, aa).advance, 20);
        EXPECT_EQ(f.measure("A", 20, aa).advance, 10);
        EXPECT_EQ(f.measure("A", 21, aa).advance, 10);
        EXPECT_EQ(f.measure("あ", 20, aa).height, 20);
    }
    f.engine.text.slots[0].face = f.face("ＭＳ Ｐゴシック");
    const CharacterMeasure i = f.measure("i"), w = f.measure("W"), space = f.measure(" ");
    EXPECT_LT(i.advance, w.advance);
    EXPECT_LE(w.advance, 20);
    EXPECT_EQ(space.advance, 4) << "no ink: min(width, 4)";
    EXPECT_EQ(space.height, 4);
    EXPECT_GT(f.measure("あ").height, 4);
}

// The page holds eight two-byte characters, of which two are distinct, so stepping by 2 bytes
// gives 2 cache misses. The same character in bold adds a third.
TEST(Fonts, ACharacterIsRasterisedOnce) {
    FontFixture f;
    const std::string page = Utf8ToCp932("ああいいああいい");
    TreeItem* item = f.solid("t", 1, 200, 40, 0);
    CharacterStyle style;
    for (size_t at = 0; at < page.size(); at += 2) DrawCharacter(f.engine, page.substr(at, 2), style, 0, 0, 0, item);
    EXPECT_EQ(f.engine.text.glyphs.misses, 2u);
    style.bold = true;
    DrawCharacter(f.engine, page.substr(0, 2), style, 0, 0, 0, item);
    EXPECT_EQ(f.engine.text.glyphs.misses, 3u) << "bold is another glyph";
}

TEST(Fonts, BoldInksMoreAndALeadByteAtTheEndIsOneCharacter) {
    FontFixture f;
    // Each call draws on a fresh 40x40 layer and sums every alpha byte (offsets 3, 7 and so on) as
    // the amount of ink.
    auto ink = [&](bool bold) {
        TreeItem* item = f.solid(bold ? "b" : "n", 1, 40, 40, 0);
        CharacterStyle style;
        style.bold = bold;
        style.width = style.height = 32;
        DrawCharacter(f.engine, Utf8ToCp932("田"), style, 0, 0, 0, item);
        int sum = 0;
        const Layer& l = *LayerOf(item);
        for (size_t k = 3; k < l.stride() * static_cast<size_t>(l.height); k += 4) sum += l.pixels.data()[k];
        return sum;
    };
    EXPECT_GT(ink(true), ink(false));
    // A lone lead byte counts as one byte, at the start or after another character, while a full
    // pair counts as two.
    EXPECT_EQ(CharacterLength(std::string("\x82")), 1u);
    EXPECT_EQ(CharacterLength(std::string("\x82\xA0")), 2u);
    EXPECT_EQ(CharacterLength(std::string("a\x82")), 1u);
}

// DrawString draws with slot 2 but leaves currentSlot at 0. alphaUsed is cleared first, so the
// check shows that DrawString set it.
TEST(Fonts, DrawStringAdvancesAndDirtiesOnlyWhatItPainted) {
    FontFixture f;
    TreeItem* item = f.solid("t", 1, 100, 30, 0);
    Layer& l = *LayerOf(item);
    l.alphaUsed = 0;
    f.engine.text.slots[2].colour = 0x00FF00;
    f.engine.text.slots[2].antialias = 0;
    f.engine.text.currentSlot = 0;
    DrawString(f.engine, item, 0, 0, Utf8ToCp932("あA"), 2, 0);
    EXPECT_EQ(f.engine.text.currentSlot, 0);
    EXPECT_EQ(f.engine.text.slots[2].lastAdvance, 10) << "the last character was one-byte";
    EXPECT_TRUE(l.alphaUsed);
    // Not antialiased, replace: both 20 x 20 cells (at x 0 and 20) are opaque, the rest stays
    // transparent.
    auto px = [&](int x, int y) { return l.row(y)[x * 4 + 3]; };
    EXPECT_EQ(px(0, 0), 255);
    EXPECT_EQ(px(39, 19), 255);
    EXPECT_EQ(px(40, 0), 0);
    EXPECT_EQ(px(0, 20), 0);
    // 0x00FF00 lands in byte 1 of each pixel, the green byte in blue, green, red, alpha order.
    bool green = false;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) green |= l.row(y)[x * 4 + 1] == 255;
    EXPECT_TRUE(green) << "ink in the slot's colour";
}

}  // namespace
}  // namespace kr
