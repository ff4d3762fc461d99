/*
 * Lays out and paints the engine's message box entirely in software. MessageBoxFont::Open asks
 * fontconfig for a face for Japanese text and opens it with FreeType at a fixed pixel size.
 * LayOutMessageBox decodes the UTF-8 text, wraps it and places the text area and a right-aligned
 * row of buttons. DrawMessageBox turns that layout into an opaque 0xAARRGGBB buffer of width by
 * height pixels. Both must get the same font, because widths measured while laying out become pen
 * positions while drawing.
 */
#include "platform/message_box_window.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace kr {

namespace {

// The size FreeType is set to; ascent and lineHeight are read from the face at this size.
constexpr int kPixelSize = 15;
constexpr int kPadding = 16;
// Wrapping width of the text; a narrower text still yields a box of at least kMinWidth.
constexpr int kMaxTextWidth = 520;
constexpr int kMinWidth = 260;
constexpr int kButtonWidth = 88, kButtonHeight = 28, kButtonGap = 8;

constexpr uint32_t kBackground = 0xFFF3F3F3;
// Only its low 24 bits matter: draw() takes 0xRRGGBB and sets the alpha itself.
constexpr uint32_t kText = 0x000000;
constexpr uint32_t kButtonFace = 0xFFE1E1E1;
constexpr uint32_t kButtonBorder = 0xFFADADAD;
constexpr uint32_t kFocusBorder = 0xFF0078D7;

// The first face fontconfig offers for Japanese text, IPA Gothic preferred.
std::string JapaneseFontPath() {
    // Stays empty when fontconfig cannot start, the pattern cannot be parsed or the match names no
    // file; MessageBoxFont::Open treats empty as no font.
    std::string path;
    if (!FcInit()) return path;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("IPAGothic:lang=ja"));
    if (!pattern) return path;
    // Substitution fills in defaults so FcFontMatch returns the nearest face even without the
    // named family, which is why open() checks for Japanese glyphs.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
            path = reinterpret_cast<const char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return path;
}

class FreeTypeFont final : public MessageBoxFont {
public:
    // The face belongs to the library, so it is released first; the null checks cover an object
    // whose open() stopped part way.
    ~FreeTypeFont() override {
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }

    bool open(const std::string& path) {
        path_ = path;
        // On failure what was already created stays in the members and is released by the
        // destructor.
        if (FT_Init_FreeType(&library_) != 0 || FT_New_Face(library_, path.c_str(), 0, &face_) != 0) return false;
        if (FT_Set_Pixel_Sizes(face_, 0, kPixelSize) != 0) return false;
        // FreeType metrics are 26.6 fixed point; the shift drops the fraction.
        ascent_ = static_cast<int>(face_->size->metrics.ascender >> 6);
        lineHeight_ = static_cast<int>(face_->size->metrics.height >> 6);
        // A face without Japanese characters would draw boxes: refuse it.
        return hasGlyph(U'終') && hasGlyph(U'あ');
    }

    const std::string& path() const override { return path_; }
    bool hasGlyph(char32_t c) override { return FT_Get_Char_Index(face_, c) != 0; }
    int lineHeight() const override { return lineHeight_; }
    int ascent() const override { return ascent_; }

    int advance(char32_t c) override {
        if (FT_Load_Char(face_, c, FT_LOAD_DEFAULT) != 0) return 0;
        // Rounds the 26.6 advance to the nearest pixel: 8.5 px is 544, plus 32 is 576, shifted
        // gives 9. A glyph that fails to load advances 0.
        return static_cast<int>((face_->glyph->advance.x + 32) >> 6);
    }

    void draw(char32_t c, int x, int baseline, uint32_t rgb, std::vector<uint32_t>& pixels, int width,
              int height) override {
        if (FT_Load_Char(face_, c, FT_LOAD_RENDER) != 0) return;
        const FT_GlyphSlot g = face_->glyph;
        const FT_Bitmap& b = g->bitmap;
        if (b.pixel_mode != FT_PIXEL_MODE_GRAY) return;
        // Rows are placed from the baseline by bitmap_top, columns from the pen by bitmap_left;
        // pixels outside the buffer are skipped, so a glyph may hang over an edge.
        for (unsigned row = 0; row < b.rows; ++row) {
            const int py = baseline - g->bitmap_top + static_cast<int>(row);
            if (py < 0 || py >= height) continue;
            for (unsigned col = 0; col < b.width; ++col) {
                const int px = x + g->bitmap_left + static_cast<int>(col);
                if (px < 0 || px >= width) continue;
                const unsigned a = b.buffer[row * static_cast<unsigned>(b.pitch) + col];
                uint32_t& d = pixels[static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)];
                // Blends one channel by the coverage a with rounding: a of 255 gives the text
                // colour, 0 keeps the background.
                auto mix = [&](int shift) {
                    const unsigned s = (rgb >> shift) & 0xFF, t = (d >> shift) & 0xFF;
                    return ((s * a + t * (255 - a) + 127) / 255) << shift;
                };
                d = 0xFF000000u | mix(16) | mix(8) | mix(0);
            }
        }
    }

private:
    std::string path_;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    int ascent_ = 0, lineHeight_ = 0;
};

// Sums the same advances the drawing loops add to the pen, so measured and drawn widths agree.
int Width(MessageBoxFont& font, const std::u32string& text) {
    int w = 0;
    for (char32_t c : text) w += font.advance(c);
    return w;
}

// Lines of at most kMaxTextWidth pixels: at line feeds, then before the character that would
// overflow (after the last space, when the line has one).
std::vector<std::u32string> WrapText(MessageBoxFont& font, const std::u32string& text) {
    // Starts with one empty line: empty text gives one empty line, and a trailing line feed gives
    // an empty last line.
    std::vector<std::u32string> lines(1);
    int width = 0;
    for (char32_t c : text) {
        if (c == U'\r') continue;
        if (c == U'\n') {
            lines.emplace_back();
            width = 0;
            continue;
        }
        const int a = font.advance(c);
        std::u32string& line = lines.back();
        // A break needs a non-empty line, so a character wider than the limit alone still lands on
        // a line of its own.
        if (width + a > kMaxTextWidth && !line.empty()) {
            size_t space = line.rfind(U' ');
            // The word after the last space moves down and that space is dropped: "ab cd"
            // overflowing at 'e' becomes "ab" and "cde". A space at index 0 is not used, so the
            // whole line stays and c starts the next one.
            std::u32string rest = space != std::u32string::npos && space > 0 ? line.substr(space + 1) : std::u32string();
            if (space != std::u32string::npos && space > 0) line.erase(space);
            lines.push_back(rest);
            width = Width(font, lines.back());
        }
        lines.back().push_back(c);
        width += a;
    }
    return lines;
}

// Fills without clipping: the rectangle must lie inside the buffer.
void Fill(std::vector<uint32_t>& pixels, int width, const BoxRect& r, uint32_t colour) {
    for (int y = r.y; y < r.y + r.height; ++y)
        std::fill_n(pixels.begin() + y * width + r.x, r.width, colour);
}

// Four bands of `thickness` inside r, overlapping at the corners.
void Frame(std::vector<uint32_t>& pixels, int width, const BoxRect& r, int thickness, uint32_t colour) {
    Fill(pixels, width, {r.x, r.y, r.width, thickness}, colour);
    Fill(pixels, width, {r.x, r.y + r.height - thickness, r.width, thickness}, colour);
    Fill(pixels, width, {r.x, r.y, thickness, r.height}, colour);
    Fill(pixels, width, {r.x + r.width - thickness, r.y, thickness, r.height}, colour);
}

}  // namespace

std::unique_ptr<MessageBoxFont> MessageBoxFont::Open() {
    const std::string path = JapaneseFontPath();
    if (path.empty()) return nullptr;
    auto font = std::make_unique<FreeTypeFont>();
    if (!font->open(path)) return nullptr;
    return font;
}

std::u32string DecodeUtf8(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Sequence length from the lead byte (0xxxxxxx, 110xxxxx, 1110xxxx, 11110xxx); a
        // continuation byte or any other lead gives 0.
        const int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        // A truncated or malformed sequence yields one U+FFFD and moves on by a single byte, so
        // bytes C3 41 decode as U+FFFD then 'A'.
        bool ok = length > 0 && i + static_cast<size_t>(length) <= s.size();
        for (int k = 1; ok && k < length; ++k) {
            const auto t = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            ok = (t >> 6) == 2;
            c = (c << 6) | (t & 0x3F);
        }
        out.push_back(ok ? c : U'\uFFFD');
        i += ok ? static_cast<size_t>(length) : 1;
    }
    return out;
}

MessageBoxLayout LayOutMessageBox(MessageBoxFont& font, const MessageBoxContent& content) {
    MessageBoxLayout layout;
    layout.lines = WrapText(font, DecodeUtf8(content.textUtf8));
    int textWidth = 0;
    for (const auto& line : layout.lines) textWidth = std::max(textWidth, Width(font, line));
    const int buttonCount = static_cast<int>(content.buttonsUtf8.size());
    // Two buttons: 2 * 88 + 8 = 184 pixels; no buttons gives 0.
    const int buttonsWidth = buttonCount * kButtonWidth + std::max(0, buttonCount - 1) * kButtonGap;
    layout.width = std::max({kMinWidth, textWidth + 2 * kPadding, buttonsWidth + 2 * kPadding});
    const int textHeight = static_cast<int>(layout.lines.size()) * font.lineHeight();
    layout.textArea = {kPadding, kPadding, textWidth, textHeight};
    // Three lines of height 18: textHeight 54, buttonTop 16 + 54 + 16 = 86, box height 86 + 28 +
    // 16 = 130.
    const int buttonTop = kPadding + textHeight + kPadding;
    layout.height = buttonTop + kButtonHeight + kPadding;
    // The row ends one padding from the right edge; each next button starts 96 pixels further
    // right.
    int x = layout.width - kPadding - buttonsWidth;
    for (int k = 0; k < buttonCount; ++k, x += kButtonWidth + kButtonGap)
        layout.buttons.push_back({x, buttonTop, kButtonWidth, kButtonHeight});
    return layout;
}

std::vector<uint32_t> DrawMessageBox(MessageBoxFont& font, const MessageBoxContent& content,
                                     const MessageBoxLayout& layout, int focused) {
    std::vector<uint32_t> pixels(static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height), kBackground);
    // The first baseline lies one ascent below the top of the text area.
    int baseline = layout.textArea.y + font.ascent();
    for (const auto& line : layout.lines) {
        int x = layout.textArea.x;
        for (char32_t c : line) {
            font.draw(c, x, baseline, kText, pixels, layout.width, layout.height);
            x += font.advance(c);
        }
        baseline += font.lineHeight();
    }
    for (size_t k = 0; k < layout.buttons.size(); ++k) {
        const BoxRect& r = layout.buttons[k];
        Fill(pixels, layout.width, r, kButtonFace);
        // A `focused` outside the button range marks no button.
        const bool isFocused = static_cast<int>(k) == focused;
        Frame(pixels, layout.width, r, isFocused ? 2 : 1, isFocused ? kFocusBorder : kButtonBorder);
        const std::u32string label = DecodeUtf8(content.buttonsUtf8[k]);
        // Centred with integer division; a label wider than its button starts left of it and is
        // clipped only at the buffer's edges.
        const int x = r.x + (r.width - Width(font, label)) / 2;
        const int labelBaseline = r.y + (r.height - font.lineHeight()) / 2 + font.ascent();
        int pen = x;
        for (char32_t c : label) {
            font.draw(c, pen, labelBaseline, kText, pixels, layout.width, layout.height);
            pen += font.advance(c);
        }
    }
    return pixels;
}

}  // namespace kr
