#pragma once
// Fonts and characters: the face list, the text style slots, measuring a Shift-JIS character
// and painting it into a layer. Everything that draws text (the layer drawing command, the
// message text) goes through DrawCharacter.
#include <cstdint>
#include <string_view>

#include "text/glyph_paint.h"

namespace kr {

struct Engine;
struct TreeItem;
struct TextSlot;

// Builds the face list from the installed faces and the Windows alias table, then picks the
// default face (start-up).
void BuildFaceList(Engine& engine);
// The index of the first face named exactly `name` (Shift-JIS), or -1.
int FindFace(const Engine& engine, std::string_view name);
// The slot commands work on: the current slot (0 outside commands).
TextSlot& CurrentSlot(Engine& engine);

// Bytes of the character at the start of `text`: 2 for a lead byte followed by another byte,
// else 1 (0 for an empty text).
size_t CharacterLength(std::string_view text);

struct CharacterMeasure {
    int32_t advance = 0, height = 0;
};
// Rasterises the character at the start of `text` with the current slot's face and returns its
// advance and height (also remembered by the slot). 0 and 0 after a reported failure.
CharacterMeasure MeasureCharacter(Engine& engine, std::string_view text, int32_t width, int32_t height, bool bold,
                                  uint8_t antialias);

struct CharacterStyle {
    int32_t colourA = 0xFFFFFF, colourB = -1;
    int gradient = 0, rotate = 0;
    int32_t width = 20, height = 20;
    bool bold = false;
    uint8_t antialias = 1;  // only 1 means on
    bool blend = false;
};
// Measures the character, then paints it into `layer` with the cell's top-left corner at
// (x, y) (several passes when `spread` is above 0). Returns the advance, painted or not.
int32_t DrawCharacter(Engine& engine, std::string_view text, const CharacterStyle& style, int64_t spread, int64_t x,
                      int64_t y, TreeItem* layer);
// Draws `text` on one line from (x, y) with slot `slot`'s settings; slot 0 is current after.
void DrawString(Engine& engine, TreeItem* layer, int64_t x, int64_t y, std::string_view text, int slot,
                int64_t spread);

// Frees the faces and the glyph cache (shutdown).
void ReleaseFonts(Engine& engine);

}  // namespace kr
