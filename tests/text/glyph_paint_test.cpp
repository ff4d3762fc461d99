// The glyph painting formulas on small cells over a fixed fake canvas, against a reference
// written directly from the formulas (no font involved).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "text/glyph_paint.h"

namespace kr::text {
namespace {

// The listed sides match the smallest multiple of 32 above 4w + 32: for w 20, 112 goes to 128.
// Coverage packs a byte's ink (zero) bits as the left nibble's count times 256 plus the right
// nibble's count. Weight is 18 per inked sub-pixel, capped at 255.
TEST(GlyphTables, SideCoverageAndWeight) {
    EXPECT_EQ(CanvasSide(20), 128);
    EXPECT_EQ(CanvasSide(0), 64);
    EXPECT_EQ(CanvasSide(32), 192);
    EXPECT_EQ(CanvasSide(256), 1088);
    for (int w = 0; w <= 256; ++w) {
        EXPECT_EQ(CanvasSide(w) % 32, 0);
        EXPECT_GT(CanvasSide(w), 4 * w + 32);
    }
    EXPECT_EQ(kCoverageTable[0x00], 4 * 256 + 4);
    EXPECT_EQ(kCoverageTable[0xFF], 0);
    EXPECT_EQ(kCoverageTable[0xF0], 4);        // right nibble all ink
    EXPECT_EQ(kCoverageTable[0x5F], 2 * 256);  // two ink pixels on the left
    EXPECT_EQ(kWeightTable[0], 0);
    EXPECT_EQ(kWeightTable[1], 18);
    EXPECT_EQ(kWeightTable[14], 252);
    EXPECT_EQ(kWeightTable[15], 255);
    EXPECT_EQ(kWeightTable[16], 255);
}

// Row r gives the code drawn for gradient g under rotation r, and 0 stays 0 in every row.
TEST(GlyphColours, GradientCodesFollowTheRotation) {
    const int expected[4][9] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8},
        {0, 3, 4, 2, 1, 8, 5, 6, 7},
        {0, 2, 1, 4, 3, 7, 8, 5, 6},
        {0, 4, 3, 1, 2, 6, 7, 8, 5},
    };
    for (int r = 0; r < 4; ++r)
        for (int g = 0; g <= 8; ++g) EXPECT_EQ(GradientForRotation(g, r), expected[r][g]) << r << " " << g;
    EXPECT_EQ(GradientForRotation(5, 6), 5) << "undefined rotations draw unrotated";
}

// Worked midpoint: blue 12 + (0 - 12) / 2 = 6 and green 11 - 5 = 6, since -11 / 2 truncates to -5.
// Gradients 5 to 8 put A and B on opposite corners and m on the other two.
TEST(GlyphColours, CornersWithTheTruncatedMidpoint) {
    const int32_t a = 0x0A0B0C, b = 0x000000;
    const int32_t m = 0x050606;  // per channel a + (b - a) / 2, truncated toward zero
    struct Case {
        int g;
        Corners c;
    } cases[] = {
        {0, {a, a, a, a}}, {1, {a, a, b, b}}, {2, {b, b, a, a}}, {3, {a, b, a, b}}, {4, {b, a, b, a}},
        {5, {a, m, m, b}}, {6, {m, a, b, m}}, {7, {b, m, m, a}}, {8, {m, b, a, m}},
    };
    for (const Case& c : cases) {
        Corners got = CornerColours(a, b, c.g);
        EXPECT_EQ(got.tl, c.c.tl) << c.g;
        EXPECT_EQ(got.tr, c.c.tr) << c.g;
        EXPECT_EQ(got.bl, c.c.bl) << c.g;
        EXPECT_EQ(got.br, c.c.br) << c.g;
    }
    Corners solid = CornerColours(0x123456, -1, 1);
    EXPECT_EQ(solid.bl, 0x123456) << "colour B -1 is colour A";
}

TEST(GlyphColours, InterpolationAndOneRowOrColumnCells) {
    const Corners c{0x000000, 0x0000FF, 0x00FF00, 0xFF0000};
    EXPECT_EQ(CellColour(c, 0, 0, 4, 4), 0x000000);
    EXPECT_EQ(CellColour(c, 0, 3, 4, 4), 0x0000FF);
    EXPECT_EQ(CellColour(c, 3, 0, 4, 4), 0x00FF00);
    EXPECT_EQ(CellColour(c, 3, 3, 4, 4), 0xFF0000);
    // Row 1 of 4: left = 0x00FF00 * 1/3 = 0x005500, right: blue 0xFF - 0xFF/3 = 0xAA, red 0x55.
    EXPECT_EQ(CellColour(c, 1, 0, 4, 4), 0x005500);
    EXPECT_EQ(CellColour(c, 1, 3, 4, 4), 0x5500AA);
    // With one row the h - 1 divisor would be zero, so the top colours are used; with one column
    // the left edge is used.
    EXPECT_EQ(CellColour(c, 2, 0, 4, 1), 0x000000) << "one row: the top colours";
    EXPECT_EQ(CellColour(c, 0, 2, 1, 4), 0x000000) << "one column: the left colour";
}

// ---- Reference painter, written from the formulas ------------------------------------

int32_t Ch(int32_t c, int k) { return (c >> (8 * k)) & 0xFF; }

// For each channel the gradient sets the corners. The left and right edges are then interpolated
// down the rows and the result across the columns, using 64-bit division that truncates toward
// zero. i and j are unrotated cell coordinates.
int32_t RefColour(int32_t a, int32_t b, int g, int rotate, int32_t i, int32_t j, int32_t w, int32_t h) {
    if (b == -1) b = a;
    static const int map[4][9] = {{0, 1, 2, 3, 4, 5, 6, 7, 8},
                                  {0, 3, 4, 2, 1, 8, 5, 6, 7},
                                  {0, 2, 1, 4, 3, 7, 8, 5, 6},
                                  {0, 4, 3, 1, 2, 6, 7, 8, 5}};
    g = map[rotate][g];
    int32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        const int64_t A = Ch(a, k), B = Ch(b, k), M = A + (B - A) / 2;
        int64_t tl = A, tr = A, bl = A, br = A;
        switch (g) {
            case 1: bl = br = B; break;
            case 2: tl = tr = B; break;
            case 3: tr = br = B; break;
            case 4: tl = bl = B; break;
            case 5: tr = bl = M, br = B; break;
            case 6: tl = br = M, bl = B; break;
            case 7: tl = B, tr = bl = M; break;
            case 8: tl = br = M, tr = B; break;
        }
        const int64_t left = h > 1 ? tl + (bl - tl) * i / (h - 1) : tl;
        const int64_t right = h > 1 ? tr + (br - tr) * i / (h - 1) : tr;
        const int64_t v = w > 1 ? left + (right - left) * j / (w - 1) : left;
        out |= static_cast<int32_t>(v) << (8 * k);
    }
    return out;
}

// Rows are stored one after another at side / 8 bytes each, and the high bit is the leftmost
// column. A set bit is paper and a clear bit is ink.
bool Bit(const std::vector<uint8_t>& canvas, int side, int row, int col) {
    return canvas[static_cast<size_t>(row) * (side / 8) + col / 8] & (0x80 >> (col % 8));
}

// ew x eh is the cell's extent after rotation, and nothing is painted unless all of it fits from
// (x, y). ratio is 0 once w exceeds 100h, which also stops painting.
void RefPaint(const std::vector<uint8_t>& canvas, int side, const PaintStyle& s, std::vector<uint8_t>& px, int lw,
              int lh, int x, int y) {
    const int w = s.width, h = s.height;
    const bool turned = s.rotate == 1 || s.rotate == 3;
    const int ew = turned ? h : w, eh = turned ? w : h;
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + ew - 1 >= lw || y + eh - 1 >= lh) return;
    const int ratio = h * 100 / w;
    if (ratio == 0) return;
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            int weight = 0;
            bool ink = false;
            if (s.antialias) {
                // Cell row i samples four canvas rows from i * 400 / ratio and columns 4j to 4j +
                // 3; a square cell (ratio 100) reads rows 4i to 4i + 3. A block that reaches past
                // the canvas leaves its layer pixel untouched.
                const int r0 = i * 400 / ratio;
                if (r0 + 3 >= side || j / 2 >= side / 8) continue;
                int n = 0;
                for (int r = r0; r < r0 + 4; ++r)
                    for (int c = 4 * j; c < 4 * j + 4; ++c) n += Bit(canvas, side, r, c) ? 0 : 1;
                weight = std::min(18 * n, 255);
            } else {
                const int r = i * 100 / ratio;
                if (r >= side || j >= side) continue;
                ink = !Bit(canvas, side, r, j);
            }
            int lx = x + j, ly = y + i;
            // Rotations 1 and 3 turn cell rows into layer columns, and rotation 2 mirrors both
            // axes.
            if (s.rotate == 1) lx = x + h - 1 - i, ly = y + j;
            if (s.rotate == 2) lx = x + w - 1 - j, ly = y + h - 1 - i;
            if (s.rotate == 3) lx = x + i, ly = y + w - 1 - j;
            uint8_t* p = px.data() + (static_cast<size_t>(ly) * lw + lx) * 4;
            const int32_t colour = RefColour(s.colourA, s.colourB, s.gradient, s.rotate, i, j, w, h);
            // Channel 0 (blue, the low byte) goes to p[0]. Without antialiasing, ink becomes the
            // opaque colour, and paper becomes opaque black in replace mode and stays as it was in
            // blend mode.
            if (!s.antialias) {
                if (ink) p[0] = Ch(colour, 0), p[1] = Ch(colour, 1), p[2] = Ch(colour, 2), p[3] = 255;
                else if (!s.blend) p[0] = p[1] = p[2] = 0, p[3] = 255;
            } else if (!s.blend) {
                p[0] = Ch(colour, 0), p[1] = Ch(colour, 1), p[2] = Ch(colour, 2), p[3] = weight;
            } else {
                // In blend mode wt runs from 1 to 256, and each channel moves toward the colour by
                // wt / (a' + 1).
                const int wt = weight + 1, a = p[3];
                const int a2 = (a + wt - (a * wt) / 256 - 1) & 0xFF;
                for (int k = 0; k < 3; ++k) p[k] = p[k] + (Ch(colour, k) - p[k]) * wt / (a2 + 1);
                p[3] = a2;
            }
        }
    }
}

// A canvas whose bits come from a fixed generator, with stretches of solid ink and paper.
std::vector<uint8_t> FakeCanvas(int side, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> c(static_cast<size_t>(side) * side / 8);
    for (size_t k = 0; k < c.size(); ++k) {
        const uint32_t r = gen();
        // Two bits of r pick the byte: 0 is all ink, 1 is all paper, and 2 or 3 is the random byte
        // r >> 8.
        c[k] = (r & 3) == 0 ? 0x00 : (r & 3) == 1 ? 0xFF : static_cast<uint8_t>(r >> 8);
    }
    return c;
}

std::vector<uint8_t> Background(int w, int h, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (auto& b : px) b = static_cast<uint8_t>(gen());
    return px;
}

// The loops cover 7 * 4 * 9 * 4 = 1008 runs; mode bit 0 is antialias and bit 1 is blend, and
// gradient 4 uses colour B -1. At (2, 3) on 14x13 even a 9-pixel extent fits. The antialiased 2x9
// cell on the 8-sided canvas (ratio 450) skips rows 6 to 8.
TEST(GlyphPaint, EveryModeMatchesTheFormulas) {
    struct Cell {
        int w, h, side;
    } cells[] = {{4, 4, 32}, {3, 5, 32}, {5, 3, 32}, {1, 3, 32}, {3, 1, 32}, {6, 6, 16}, {2, 9, 8}};
    const int lw = 14, lh = 13;
    int checked = 0;
    for (const Cell& cell : cells)
        for (int rotate = 0; rotate < 4; ++rotate)
            for (int gradient = 0; gradient <= 8; ++gradient)
                for (int mode = 0; mode < 4; ++mode) {
                    PaintStyle s;
                    s.colourA = 0x10E080;
                    s.colourB = gradient == 4 ? -1 : 0xF02008;
                    s.gradient = gradient;
                    s.rotate = rotate;
                    s.width = cell.w;
                    s.height = cell.h;
                    s.antialias = mode & 1;
                    s.blend = mode & 2;
                    const auto canvas = FakeCanvas(cell.side, static_cast<uint32_t>(cell.w * 7 + cell.h + gradient));
                    auto expected = Background(lw, lh, static_cast<uint32_t>(rotate * 11 + mode));
                    auto got = expected;
                    RefPaint(canvas, cell.side, s, expected, lw, lh, 2, 3);
                    // PaintPass takes the canvas as {bits, side} and the layer as {pixels, width,
                    // height}, and returns whether the cell fitted.
                    const bool painted = PaintPass({canvas.data(), cell.side}, s, {got.data(), lw, lh}, 2, 3);
                    EXPECT_TRUE(painted);
                    ASSERT_EQ(got, expected) << "cell " << cell.w << "x" << cell.h << " side " << cell.side
                                             << " rotate " << rotate << " gradient " << gradient << " mode " << mode;
                    ++checked;
                }
    EXPECT_EQ(checked, 7 * 4 * 9 * 4);
}

TEST(GlyphPaint, AntialiasedBlendOfOnePixelByHand) {
    // One cell pixel with 8 of 16 sub-pixels inked (weight 144) over a half-transparent pixel.
    std::vector<uint8_t> canvas(4 * 32 / 8, 0xFF);
    // A 32-sided canvas has 4 bytes per row, and 0x0F clears columns 0 to 3 in rows 0 and 1.
    for (int r = 0; r < 2; ++r) canvas[static_cast<size_t>(r) * 4] = 0x0F;  // left nibble ink
    PaintStyle s;
    s.colourA = 0xFF0000;  // red
    s.gradient = 0;
    s.width = s.height = 1;
    s.antialias = true;
    s.blend = true;
    uint8_t px[4] = {200, 100, 0, 128};  // blue, green, red, alpha
    ASSERT_TRUE(PaintPass({canvas.data(), 32}, s, {px, 1, 1}, 0, 0));
    // w = 145; a' = 128 + 145 - 128 * 145 / 256 - 1 = 200; d = 201.
    EXPECT_EQ(px[3], 200);
    // For blue, -200 * 145 / 201 truncates to -144, which leaves 56; red becomes 255 * 145 / 201 =
    // 183.
    EXPECT_EQ(px[0], 200 + (0 - 200) * 145 / 201);
    EXPECT_EQ(px[1], 100 + (0 - 100) * 145 / 201);
    EXPECT_EQ(px[2], 0 + (255 - 0) * 145 / 201);
}

// On all-paper cells, antialiased replace writes alpha 0, and plain replace writes 0, 0, 0, 255,
// which reads back little-endian as 0xFF000000.
TEST(GlyphPaint, ReplaceModesLeaveTransparentOrOpaqueBlackOutsideInk) {
    std::vector<uint8_t> paper(static_cast<size_t>(32) * 32 / 8, 0xFF);
    PaintStyle s;
    s.width = s.height = 2;
    s.colourA = 0xFFFFFF;
    std::vector<uint8_t> px(2 * 2 * 4, 0x77);
    s.antialias = true;
    ASSERT_TRUE(PaintPass({paper.data(), 32}, s, {px.data(), 2, 2}, 0, 0));
    for (size_t k = 3; k < px.size(); k += 4) EXPECT_EQ(px[k], 0) << "antialiased: alpha 0 where no ink";
    s.antialias = false;
    ASSERT_TRUE(PaintPass({paper.data(), 32}, s, {px.data(), 2, 2}, 0, 0));
    for (size_t k = 0; k < px.size(); k += 4) EXPECT_EQ(px[k] | px[k + 1] << 8 | px[k + 2] << 16 | px[k + 3] << 24, 0xFF000000u);
}

TEST(GlyphPaint, CellsThatDoNotFitOrAreEmptyPaintNothing) {
    const auto canvas = FakeCanvas(32, 1);
    const auto before = Background(10, 8, 2);
    struct Case {
        int w, h, rotate, x, y;
        const char* why;
    } cases[] = {
        {4, 4, 0, 7, 0, "x = layer width - width + 1"},
        {4, 4, 0, 0, 5, "y one row too low"},
        {4, 4, 0, -1, 0, "left of the layer"},
        {3, 6, 0, 0, 3, "a tall cell too low"},
        {6, 3, 1, 0, 3, "rotated: the cell's width runs down"},
        {0, 4, 0, 0, 0, "width 0"},
        {4, 0, 0, 0, 0, "height 0"},
        {9, 0, 0, 0, 0, "height 0, wide"},
    };
    // With x = 7 the last column is 7 + 4 - 1 = 10, off a 10-wide layer. The rotated 6x3 cell
    // spans 6 rows from y 3 and reaches row 8 of 8. Empty cells are rejected before ratio divides
    // by the width.
    for (const Case& c : cases) {
        PaintStyle s;
        s.width = c.w;
        s.height = c.h;
        s.rotate = c.rotate;
        auto px = before;
        EXPECT_FALSE(PaintPass({canvas.data(), 32}, s, {px.data(), 10, 8}, c.x, c.y)) << c.why;
        EXPECT_EQ(px, before) << c.why;
    }
    // A cell far wider than tall has no row mapping (ratio 0).
    auto wide = Background(300, 4, 3);
    const auto wideBefore = wide;
    std::vector<uint8_t> big(static_cast<size_t>(1088) * 1088 / 8, 0);
    PaintStyle s;
    s.width = 256;
    s.height = 1;
    // 100 / 256 = 0 makes PaintPass refuse, although the layer holds the cell.
    EXPECT_FALSE(PaintPass({big.data(), 1088}, s, {wide.data(), 300, 4}, 0, 0));
    EXPECT_EQ(wide, wideBefore);
}

// On the all-ink 8x8 canvas, cell row i samples rows i to i + 3, so only rows 0 to 4 fit, each
// with weight min(16 * 18, 255) = 255.
TEST(GlyphPaint, SamplingStopsAtTheCanvasEdge) {
    // A tall stretched cell on a small canvas: rows whose source rows lie past it stay as they were.
    std::vector<uint8_t> ink(static_cast<size_t>(8) * 8 / 8, 0x00);
    PaintStyle s;
    s.width = 2;
    s.height = 8;  // ratio 400: cell row i reads rows from i, four of them
    s.antialias = true;
    s.colourA = 0x00FF00;
    auto px = Background(2, 8, 5);
    const auto before = px;
    ASSERT_TRUE(PaintPass({ink.data(), 8}, s, {px.data(), 2, 8}, 0, 0));
    for (int row = 0; row < 8; ++row) {
        const bool inside = row + 4 <= 8;
        const uint8_t* p = px.data() + row * 2 * 4;
        if (inside) EXPECT_EQ(p[3], 255) << row;
        else EXPECT_EQ(0, std::memcmp(p, before.data() + row * 2 * 4, 8)) << row;
    }
}

// A spread of 0 or below is a single pass at (0, 0), and 1 gives the 3x3 offsets in this order.
TEST(GlyphPaint, SpreadPasses) {
    auto offsets = [](int64_t s) {
        std::vector<std::array<int32_t, 2>> v;
        SpreadPasses p = PassesForSpread(s);
        for (int k = 0; k < p.count; ++k) v.push_back(p.offset[static_cast<size_t>(k)]);
        return v;
    };
    using V = std::vector<std::array<int32_t, 2>>;
    EXPECT_EQ(offsets(0), (V{{0, 0}}));
    EXPECT_EQ(offsets(-3), (V{{0, 0}}));
    EXPECT_EQ(offsets(1), (V{{1, -1}, {1, 0}, {1, 1}, {0, -1}, {0, 0}, {0, 1}, {-1, -1}, {-1, 0}, {-1, 1}}));
    EXPECT_EQ(offsets(12), (V{{2, 0}, {0, 2}, {2, 2}}));
}

}  // namespace
}  // namespace kr::text
