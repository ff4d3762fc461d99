#pragma once
// The blending lookup tables: built once per process, read-only afterwards, shared by every
// engine instance and every pixel-routine set.
#include <array>
#include <cstdint>

namespace kr {

// Blend modes as scripts number them.
enum BlendMode : int {
    kBlendNormal = 0,
    kBlendAdd = 1,
    kBlendSubtract = 2,
    kBlendMultiply = 3,
    kBlendDivide = 4,
    kBlendScreen = 5,
    kBlendLighten = 6,
    kBlendDarken = 7,
    kBlendDifference = 8,
    kBlendExclusion = 9,
    kBlendOverlay = 10,
    kBlendColourDodge = 11,
    kBlendColourBurn = 12,
    kBlendLinearBurn = 13,
    kBlendHardLight = 14,
    kBlendSoftLight = 15,
    kBlendVividLight = 16,
    kBlendLinearLight = 17,
    kBlendPinLight = 18,
};
constexpr int kBlendModeCount = 19;

struct BlendTables {
    // F(s, d) of every blend mode as a byte table indexed [mode][s][d]; mode 0 gives s.
    uint8_t f[kBlendModeCount][256][256];
    // min(x, 255) and max(x - 255, 0) for x = 0..510.
    uint8_t clampedSum[511];
    uint8_t clampedDifference[511];
    // trunc(i * 256 / b) for b = 1..255 (row 0 stays 0).
    uint16_t reciprocal[256][256];
    // trunc(r * (j - 255) / 256) and trunc(r * (j - 255) / 255), r = 0..256, j = 0..511.
    int16_t signedScale256[257][512];
    int16_t signedScale255[257][512];
    // The sharpening curve of the bilinear scaler's fractions.
    uint8_t sharpen[256];
};

// The tables, built on first use (thread-safe).
const BlendTables& GetBlendTables();

// The per-byte rule of each table-driven mode, computed directly (tests compare it with the
// tables; the tables are built from it).
int BlendFormula(int mode, int s, int d);

}  // namespace kr
