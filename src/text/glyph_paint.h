#pragma once
// Painting one rasterised character into 32-bit layer pixels: the tables, the two-colour
// gradient with its rotation, the sampling of the 1-bit glyph canvas (4 x 4 supersampled when
// antialiased), the four rotations and the replace and blend writes. Pure functions over plain
// buffers, so that every formula can be checked on a small fake canvas.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kr::text {

// ---- Tables ---------------------------------------------------------------------------------

// Side of the square glyph canvas for cell width 0..256: a multiple of 32 that exceeds four
// times the width by more than 32.
constexpr int32_t CanvasSide(int32_t width) { return ((4 * width + 32) & ~31) + 32; }

// Ink counts of a canvas byte (a cleared bit is ink): high byte of the entry for the left
// nibble, low byte for the right one.
constexpr std::array<uint16_t, 256> MakeCoverageTable() {
    std::array<uint16_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        int high = 4 - __builtin_popcount(static_cast<unsigned>(b >> 4));
        int low = 4 - __builtin_popcount(static_cast<unsigned>(b & 15));
        t[static_cast<size_t>(b)] = static_cast<uint16_t>(high * 256 + low);
    }
    return t;
}
inline constexpr std::array<uint16_t, 256> kCoverageTable = MakeCoverageTable();

// Alpha of an antialiased pixel by its ink count out of 16.
constexpr std::array<uint8_t, 32> MakeWeightTable() {
    std::array<uint8_t, 32> t{};
    for (int n = 0; n < 32; ++n) t[static_cast<size_t>(n)] = static_cast<uint8_t>(18 * n < 255 ? 18 * n : 255);
    return t;
}
inline constexpr std::array<uint8_t, 32> kWeightTable = MakeWeightTable();

// ---- Colours --------------------------------------------------------------------------------

// Corner colours (0xRRGGBB) of a cell: top-left, top-right, bottom-left, bottom-right.
struct Corners {
    int32_t tl, tr, bl, br;
};

// Gradient code 0..8 given on screen, as the cell sees it under rotation 0..3 (other
// rotations draw unrotated).
int GradientForRotation(int gradient, int rotate);
// The corners for colours A and B (B = -1: A) and a gradient code in cell terms; codes
// outside 0..8 are solid.
Corners CornerColours(int32_t a, int32_t b, int gradient);
// The colour of cell pixel (row i, column j) of a cell of width x height (both at least 1).
// A cell of one row uses its top colours, one of one column its left colour.
int32_t CellColour(const Corners& c, int32_t i, int32_t j, int32_t width, int32_t height);

// ---- Painting -------------------------------------------------------------------------------

// A rasterised character: side x side bits, rows top-down, side / 8 bytes a row, the leftmost
// pixel in bit 7; a cleared bit is ink.
struct CanvasView {
    const uint8_t* bits = nullptr;
    int32_t side = 0;
};

// Layer pixels: bytes blue, green, red, alpha; stride width * 4.
struct PixelTarget {
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
};

struct PaintStyle {
    int32_t colourA = 0xFFFFFF, colourB = -1;
    int gradient = 0, rotate = 0;
    int32_t width = 0, height = 0;  // the cell
    bool antialias = false;
    bool blend = false;
};

// The layer area a pass at (x, y) covers (rotations 1 and 3 swap the sides).
struct PassArea {
    int64_t left, top, right, bottom;
};
PassArea AreaOfPass(const PaintStyle& style, int64_t x, int64_t y);

// One pass of the character with the cell's top-left corner at (x, y). Nothing is painted
// unless the whole (rotated) cell lies inside the target, or when the cell is empty. True when
// the pass painted.
bool PaintPass(const CanvasView& canvas, const PaintStyle& style, const PixelTarget& target, int64_t x, int64_t y);

// The offsets of the passes that thickening by `spread` draws: 1 pass for 0, 9 for 1..10, 3
// (without the centre) for 11 and more.
struct SpreadPasses {
    std::array<std::array<int32_t, 2>, 9> offset{};
    int count = 0;
};
SpreadPasses PassesForSpread(int64_t spread);

}  // namespace kr::text
