#pragma once
// The pixel routine set (24 row routines in a fixed slot order) and the row blend table (one
// routine per blend mode and case). Three implementations exist: the scalar reference, SSE2
// and AVX2; the faster ones give exactly the reference's bytes. One is chosen at start-up.
//
// Pixels are 4 bytes, blue, green, red, alpha. Byte counts are whole pixels (a multiple of 4).
// Source and destination rows may be unaligned; they never overlap unless stated.
#include <cstddef>
#include <cstdint>

#include "graphics/blend_tables.h"

namespace kr {

// dst, src, opacity 0..256 (ignored by routines that have no opacity), byte count.
using BlendRowFn = void (*)(uint8_t* dst, const uint8_t* src, int opacity, size_t bytes);
// dst, src, mask row (its blue bytes are read), 256-entry mask weight table, byte count.
using MaskRowFn = void (*)(uint8_t* dst, const uint8_t* src, const uint8_t* mask, const int32_t* weights,
                           size_t bytes);

// The 24 slots in their fixed order.
struct PixelRoutineSet {
    const char* name;
    void (*zeroFill)(uint8_t* dst, size_t bytes);                                // 1
    void (*fillBytes)(uint8_t* dst, uint8_t value, size_t bytes);                // 2
    void (*fillWords)(uint8_t* dst, uint32_t value, size_t bytes);               // 3
    void (*copyBytes)(uint8_t* dst, const uint8_t* src, size_t bytes);           // 4 (may overlap)
    BlendRowFn opaqueLerp;           // 5  mode 0, opaque source, opacity < 256
    BlendRowFn alphaBlend;           // 6  mode 0, alpha source, opacity 256
    BlendRowFn alphaBlendOpacity;    // 7  mode 0, alpha source, opacity < 256
    MaskRowFn maskedLerp;            // 8  mode 0, opaque source, mask, opacity 256
    // 9: dst = f + (((g - f) * a) >> 8) per byte, a = t + 1 below 256, else 256.
    void (*crossFade)(uint8_t* dst, const uint8_t* first, const uint8_t* second, int t, size_t bytes);
    BlendRowFn saturatingAdd;        // 10 mode 1, opacity 256
    BlendRowFn addOpacity;           // 11 mode 1, opacity < 256
    BlendRowFn saturatingSubtract;   // 12 mode 2, opacity 256 (source minus destination)
    BlendRowFn multiply;             // 13 mode 3, opacity 256
    BlendRowFn screen;               // 14 mode 5, opacity 256
    BlendRowFn screenOpacity;        // 15 mode 5, opacity < 256
    BlendRowFn maximum;              // 16 mode 6, opacity 256
    BlendRowFn minimum;              // 17 mode 7, opacity 256
    BlendRowFn linearBurn;           // 18 mode 13, opacity 256
    BlendRowFn linearLight;          // 19 mode 17, opacity 256
    // 20: 2 x 2 box average; `dstBytes` output bytes from two source rows `srcStride` apart.
    void (*boxAverage2)(uint8_t* dst, const uint8_t* src, size_t srcStride, size_t dstBytes);
    // 21-24: layer-onto-layer drawing (source alpha over destination alpha).
    BlendRowFn drawOnto;             // 21 opacity 256
    BlendRowFn drawOntoOpacity;      // 22 opacity < 256
    // 23-24: as 21-22 after scaling the destination alpha by the destination opacity f.
    void (*drawOntoDestOpacity)(uint8_t* dst, const uint8_t* src, int opacity, int destOpacity, size_t bytes);
    void (*drawOntoDestOpacityBoth)(uint8_t* dst, const uint8_t* src, int opacity, int destOpacity,
                                    size_t bytes);
};

// One routine per blend mode and case; [mode][opacity >> 8] for the opacity-selected cases.
struct RowBlendTable {
    BlendRowFn opaque[kBlendModeCount][2];     // job 101
    MaskRowFn opaqueMask[kBlendModeCount][2];  // job 102 (only mode 0 differs between the two)
    BlendRowFn alpha[kBlendModeCount][2];      // job 103
    MaskRowFn alphaMask[kBlendModeCount];      // job 104
};

enum class PixelLevel : uint8_t { Scalar = 0, Sse2 = 1, Avx2 = 2 };

struct PixelRoutines {
    PixelLevel level;
    const PixelRoutineSet* set;
    const RowBlendTable* blend;
    // The bilinear scaler's two passes. Horizontal: output pixel i is, per byte,
    // (p * (256 - f) + q * f) >> 8 with p the source pixel columns[i], q the one after it and
    // f = fractions[i] (q is read even when f is 0: the pixel after the last one read must lie
    // inside the buffer). Vertical: the same between two rows with one fraction.
    void (*bilinearRow)(uint8_t* dst, const uint8_t* src, const int32_t* columns, const uint8_t* fractions,
                        int count);
    void (*lerpRows)(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int fraction, size_t bytes);
};

// The routines of one level (a level the build lacks gives the next lower one).
const PixelRoutines& RoutinesForLevel(PixelLevel level);
// The best level this processor runs, at most `limit`.
PixelLevel BestPixelLevel(PixelLevel limit);
const char* PixelLevelName(PixelLevel level);

// Internal: the tables of each implementation.
const PixelRoutines& ScalarRoutines();
const PixelRoutines& Sse2Routines();
const PixelRoutines& Avx2Routines();

}  // namespace kr
