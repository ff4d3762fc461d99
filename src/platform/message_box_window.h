#pragma once
// The engine's own message box: a small window drawn with FreeType and the IPA Gothic font
// found through fontconfig, so that Japanese texts read correctly on any desktop (the X11
// message box of SDL needs Japanese X fonts that most desktops lack). Buttons answer to the
// mouse, Enter and Space (the focused button), Escape (the cancelling button), and the arrow
// and Tab keys (focus).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

struct BoxRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

struct MessageBoxContent {
    std::string captionUtf8;
    std::string textUtf8;
    std::vector<std::string> buttonsUtf8;  // left to right
    int defaultButton = 0;                 // focused at first
    int cancelButton = 0;                  // Escape and the window's close box
};

// The face used for message boxes. Open() is null when fontconfig finds no face that has
// Japanese characters or FreeType cannot open it.
class MessageBoxFont {
public:
    static std::unique_ptr<MessageBoxFont> Open();
    virtual ~MessageBoxFont() = default;
    // The font file in use.
    virtual const std::string& path() const = 0;
    // Whether the face has a glyph of its own for code point `c` (not the missing-glyph box).
    virtual bool hasGlyph(char32_t c) = 0;
    // The advance of `c` in pixels.
    virtual int advance(char32_t c) = 0;
    virtual int lineHeight() const = 0;
    virtual int ascent() const = 0;
    // Blends the glyph of `c` in colour 0xRRGGBB onto 0xAARRGGBB pixels at pen (x, baseline).
    virtual void draw(char32_t c, int x, int baseline, uint32_t rgb, std::vector<uint32_t>& pixels, int width,
                      int height) = 0;
};

// Where everything of a box goes: its size, the text lines and the buttons.
struct MessageBoxLayout {
    int width = 0, height = 0;
    std::vector<std::u32string> lines;
    BoxRect textArea;
    std::vector<BoxRect> buttons;
};
MessageBoxLayout LayOutMessageBox(MessageBoxFont& font, const MessageBoxContent& content);

// The box's client area as 0xAARRGGBB pixels, with button `focused` marked.
std::vector<uint32_t> DrawMessageBox(MessageBoxFont& font, const MessageBoxContent& content,
                                     const MessageBoxLayout& layout, int focused);

// UTF-8 into code points; malformed bytes become U+FFFD.
std::u32string DecodeUtf8(std::string_view utf8);

}  // namespace kr
