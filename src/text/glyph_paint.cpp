#include "text/glyph_paint.h"

#include <algorithm>
#include <cstring>

#include "core/forbidden.h"

namespace kr::text {
namespace {

// Gradient codes 1..8 in cell terms, for rotations 1, 2 and 3.
constexpr int kGradientByRotation[3][9] = {
    {0, 3, 4, 2, 1, 8, 5, 6, 7},
    {0, 2, 1, 4, 3, 7, 8, 5, 6},
    {0, 4, 3, 1, 2, 6, 7, 8, 5},
};

constexpr int32_t Channel(int32_t colour, int shift) { return (colour >> shift) & 0xFF; }

// Per channel: a + (b - a) * num / den, truncating toward zero.
int32_t Mix(int32_t a, int32_t b, int64_t num, int64_t den) {
    int32_t out = 0;
    for (int shift : {0, 8, 16}) {
        int64_t ca = Channel(a, shift), cb = Channel(b, shift);
        out |= static_cast<int32_t>(ca + (cb - ca) * num / den) << shift;
    }
    return out;
}

// The colour at row i of an edge running from `top` to `bottom` over `height` rows.
int32_t EdgeColour(int32_t top, int32_t bottom, int32_t i, int32_t height) {
    return height > 1 ? Mix(top, bottom, i, height - 1) : top;
}

bool Rotated(int rotate) { return rotate == 1 || rotate == 3; }

// Layer position of cell pixel (i, j).
void Place(int rotate, int32_t width, int32_t height, int32_t i, int32_t j, int64_t& px, int64_t& py) {
    switch (rotate) {
        case 1: px = height - 1 - i, py = j; return;
        case 2: px = width - 1 - j, py = height - 1 - i; return;
        case 3: px = i, py = width - 1 - j; return;
        default: px = j, py = i; return;
    }
}

inline void WriteOpaque(uint8_t* p, int32_t colour) {
    p[0] = static_cast<uint8_t>(colour);
    p[1] = static_cast<uint8_t>(colour >> 8);
    p[2] = static_cast<uint8_t>(colour >> 16);
    p[3] = 255;
}

inline void WriteBlended(uint8_t* p, int32_t colour, int weight) {
    const int w = weight + 1;
    const int a = p[3];
    const int alpha = (a + w - (a * w) / 256 - 1) & 0xFF;
    const int d = alpha + 1;
    for (int c = 0; c < 3; ++c) {
        const int dst = p[c], src = Channel(colour, 8 * c);
        p[c] = static_cast<uint8_t>(dst + (src - dst) * w / d);
    }
    p[3] = static_cast<uint8_t>(alpha);
}

inline void WriteWeighted(uint8_t* p, int32_t colour, int weight, bool blend) {
    if (blend) return WriteBlended(p, colour, weight);
    p[0] = static_cast<uint8_t>(colour);
    p[1] = static_cast<uint8_t>(colour >> 8);
    p[2] = static_cast<uint8_t>(colour >> 16);
    p[3] = static_cast<uint8_t>(weight);
}

// Ink count (0..16) of cell column j over the four canvas rows from `row`.
// Ink counts (0..16) of the cell columns 2n and 2n + 1 over the four canvas rows from `row`:
// one byte of each row covers both, left count in the high byte of the sum.
inline uint32_t InkPair(const uint8_t* row, size_t stride, int32_t n) {
    const uint8_t* b = row + n;
    return static_cast<uint32_t>(kCoverageTable[b[0]]) + kCoverageTable[b[stride]] + kCoverageTable[b[2 * stride]] +
           kCoverageTable[b[3 * stride]];
}

// The common row: antialiased, replacing, one colour, unrotated. Pixels are written whole
// (bytes blue, green, red, alpha are the little-endian 0xAARRGGBB).
void ReplaceRow(uint8_t* p, const uint8_t* row, size_t stride, int32_t columns, uint32_t colour) {
    for (int32_t j = 0; j < columns; j += 2) {
        const uint32_t pair = InkPair(row, stride, j >> 1);
        const uint32_t first = colour | static_cast<uint32_t>(kWeightTable[pair >> 8]) << 24;
        std::memcpy(p + 4 * j, &first, 4);
        if (j + 1 == columns) break;
        const uint32_t second = colour | static_cast<uint32_t>(kWeightTable[pair & 0xFF]) << 24;
        std::memcpy(p + 4 * (j + 1), &second, 4);
    }
}

// Layer position of cell pixel (i, 0) and the step in bytes from column j to j + 1.
void RowStart(int rotate, int32_t width, int32_t height, int32_t i, size_t stride, int64_t& px, int64_t& py,
              ptrdiff_t& step) {
    Place(rotate, width, height, i, 0, px, py);
    const auto s = static_cast<ptrdiff_t>(stride);
    step = rotate == 1 ? s : rotate == 2 ? -4 : rotate == 3 ? -s : 4;
}

}  // namespace

int GradientForRotation(int gradient, int rotate) {
    if (gradient < 1 || gradient > 8 || rotate < 1 || rotate > 3) return gradient;
    return kGradientByRotation[rotate - 1][gradient];
}

Corners CornerColours(int32_t a, int32_t b, int gradient) {
    if (b == -1) b = a;
    const int32_t m = Mix(a, b, 1, 2);
    switch (gradient) {
        case 1: return {a, a, b, b};
        case 2: return {b, b, a, a};
        case 3: return {a, b, a, b};
        case 4: return {b, a, b, a};
        case 5: return {a, m, m, b};
        case 6: return {m, a, b, m};
        case 7: return {b, m, m, a};
        case 8: return {m, b, a, m};
        default: return {a, a, a, a};
    }
}

int32_t CellColour(const Corners& c, int32_t i, int32_t j, int32_t width, int32_t height) {
    const int32_t left = EdgeColour(c.tl, c.bl, i, height), right = EdgeColour(c.tr, c.br, i, height);
    return width > 1 ? Mix(left, right, j, width - 1) : left;
}

PassArea AreaOfPass(const PaintStyle& style, int64_t x, int64_t y) {
    const int64_t w = Rotated(style.rotate) ? style.height : style.width;
    const int64_t h = Rotated(style.rotate) ? style.width : style.height;
    return {x, y, x + w - 1, y + h - 1};
}

bool PaintPass(const CanvasView& canvas, const PaintStyle& style, const PixelTarget& target, int64_t x, int64_t y) {
    const int32_t width = style.width, height = style.height;
    if (width <= 0 || height <= 0 || !canvas.bits || canvas.side <= 0 || !target.pixels) return false;
    const PassArea area = AreaOfPass(style, x, y);
    if (area.left < 0 || area.top < 0 || area.right >= target.width || area.bottom >= target.height) return false;
    // A cell far wider than tall has no row mapping: nothing to draw.
    const int64_t ratio = static_cast<int64_t>(height) * 100 / width;
    if (ratio <= 0) return false;

    const int rotate = style.rotate >= 0 && style.rotate <= 3 ? style.rotate : 0;
    const Corners corners =
        CornerColours(style.colourA, style.colourB, GradientForRotation(style.gradient, rotate));
    const bool solid = corners.tl == corners.tr && corners.tl == corners.bl && corners.tl == corners.br;
    const size_t stride = static_cast<size_t>(canvas.side) / 8;
    const size_t targetStride = static_cast<size_t>(target.width) * 4;
    const int32_t columns = std::min<int32_t>(width, style.antialias ? canvas.side / 4 : canvas.side);
    const int64_t step = style.antialias ? 400 : 100;
    const int32_t rowsNeeded = style.antialias ? 4 : 1;

    for (int32_t i = 0; i < height; ++i) {
        const int64_t source = i * step / ratio;
        if (source + rowsNeeded > canvas.side) continue;  // past the canvas: left untouched
        const uint8_t* row = canvas.bits + static_cast<size_t>(source) * stride;
        // Colours of the row's two edges; a row of one colour needs no per-pixel mixing.
        const int32_t left = solid ? corners.tl : EdgeColour(corners.tl, corners.bl, i, height);
        const int32_t right = solid ? corners.tl : EdgeColour(corners.tr, corners.br, i, height);
        int64_t px = 0, py = 0;
        ptrdiff_t next = 0;
        RowStart(rotate, width, height, i, targetStride, px, py, next);
        uint8_t* p = target.pixels + static_cast<size_t>(y + py) * targetStride + static_cast<size_t>(x + px) * 4;
        const bool oneColour = left == right || width == 1;
        if (style.antialias && !style.blend && oneColour && next == 4) {
            ReplaceRow(p, row, stride, columns, static_cast<uint32_t>(left) & 0xFFFFFFu);
            continue;
        }
        uint32_t pair = 0;
        for (int32_t j = 0; j < columns; ++j, p += next) {
            const int32_t colour = oneColour ? left : Mix(left, right, j, width - 1);
            if (style.antialias) {
                if (!(j & 1)) pair = InkPair(row, stride, j >> 1);
                const uint32_t count = (j & 1) ? pair & 0xFF : pair >> 8;
                WriteWeighted(p, colour, kWeightTable[count], style.blend);
                continue;
            }
            const bool ink = !(row[j >> 3] & (0x80 >> (j & 7)));
            if (ink) WriteOpaque(p, colour);
            else if (!style.blend) WriteOpaque(p, 0);
        }
    }
    return true;
}

SpreadPasses PassesForSpread(int64_t spread) {
    SpreadPasses out;
    if (spread <= 0) {
        out.offset[0] = {0, 0};
        out.count = 1;
    } else if (spread <= 10) {
        const int32_t s = static_cast<int32_t>(spread);
        for (int32_t dx : {s, 0, -s})
            for (int32_t dy : {-s, 0, s}) out.offset[static_cast<size_t>(out.count++)] = {dx, dy};
    } else {
        const int32_t d = static_cast<int32_t>(spread > 1000000 ? 1000000 : spread - 10);
        out.offset[0] = {d, 0};
        out.offset[1] = {0, d};
        out.offset[2] = {d, d};
        out.count = 3;
    }
    return out;
}

}  // namespace kr::text
