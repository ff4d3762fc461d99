#pragma once
// The per-byte row blend routines of every blend mode, one template per case, written straight
// from the formulas. They are the scalar reference; the vector sets reuse them for the modes
// they do not vectorise. `>>` on a negative int is an arithmetic shift (floor division).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "graphics/blend_tables.h"

namespace kr::pixel_generic {

template <size_t M>
inline int F(const BlendTables& t, int s, int d) {
    if constexpr (M == kBlendNormal) {
        return s;
    } else {
        return t.f[M][s][d];
    }
}

// Case 1: opaque source, opacity 256; every byte, alpha included.
template <size_t M>
void OpaqueFull(uint8_t* dst, const uint8_t* src, int, size_t bytes) {
    if constexpr (M == kBlendNormal) {
        std::copy_n(src, bytes, dst);
    } else {
        const BlendTables& t = GetBlendTables();
        for (size_t i = 0; i < bytes; ++i) {
            int s = src[i], d = dst[i];
            if constexpr (M == kBlendMultiply) {
                dst[i] = static_cast<uint8_t>((d * (s + 1)) >> 8);
            } else if constexpr (M == kBlendScreen) {
                dst[i] = static_cast<uint8_t>(d + s - ((d * (s + 1)) >> 8));
            } else {
                dst[i] = static_cast<uint8_t>(F<M>(t, s, d));
            }
        }
    }
}

// Case 2: opaque source, opacity a < 256; every byte, alpha included.
template <size_t M>
void OpaqueOpacity(uint8_t* dst, const uint8_t* src, int a, size_t bytes) {
    const BlendTables& t = GetBlendTables();
    for (size_t i = 0; i < bytes; ++i) {
        int s = src[i], d = dst[i];
        int r;
        if constexpr (M == kBlendNormal) {
            if (a < 128) {
                r = d + (((s - d) * a) >> 8);
            } else if (a == 128) {
                r = (d >> 1) + (s >> 1);
            } else {
                r = s + (((d - s) * (256 - a)) >> 8);
            }
        } else if constexpr (M == kBlendAdd) {
            r = std::min(255, d + ((s * a) >> 8));
        } else if constexpr (M == kBlendDifference) {
            r = d + t.signedScale256[a][F<M>(t, s, d) - d + 255];
        } else {
            r = d + (((F<M>(t, s, d) - d) * a) >> 8);
        }
        dst[i] = static_cast<uint8_t>(r);
    }
}

// Case 3: source with alpha, opacity 256.
template <size_t M>
void AlphaFull(uint8_t* dst, const uint8_t* src, int, size_t bytes) {
    const BlendTables& t = GetBlendTables();
    for (size_t i = 0; i < bytes; i += 4) {
        int sa = src[i + 3];
        if constexpr (M == kBlendNormal) {
            for (int c = 0; c < 4; ++c)
                dst[i + c] = static_cast<uint8_t>((dst[i + c] * (256 - sa) + src[i + c] * (sa + 1)) >> 8);
        } else {
            int b = sa + 1;
            for (int c = 0; c < 3; ++c) {
                int s = src[i + c], d = dst[i + c];
                dst[i + c] = static_cast<uint8_t>(d + (((F<M>(t, s, d) - d) * b) >> 8));
            }
        }
    }
}

// Case 4: source with alpha, opacity a < 256.
template <size_t M>
void AlphaOpacity(uint8_t* dst, const uint8_t* src, int a, size_t bytes) {
    const BlendTables& t = GetBlendTables();
    for (size_t i = 0; i < bytes; i += 4) {
        int sa = src[i + 3];
        if constexpr (M == kBlendNormal) {
            int k = (a * sa) >> 8;
            for (int c = 0; c < 4; ++c)
                dst[i + c] = static_cast<uint8_t>((dst[i + c] * (256 - k) + src[i + c] * (k + 1)) >> 8);
        } else {
            int f = (a * (sa + 1)) >> 8;
            for (int c = 0; c < 3; ++c) {
                int s = src[i + c], d = dst[i + c];
                dst[i + c] = static_cast<uint8_t>(d + (((F<M>(t, s, d) - d) * f) >> 8));
            }
        }
    }
}

// Case 5: opaque source with mask; blue, green, red. `Full`: the opacity-256 entry.
template <size_t M, bool Full>
void OpaqueMask(uint8_t* dst, const uint8_t* src, const uint8_t* mask, const int32_t* weights, size_t bytes) {
    const BlendTables& t = GetBlendTables();
    for (size_t i = 0; i < bytes; i += 4) {
        int w = weights[mask[i]];
        if (w <= 1) continue;
        for (int c = 0; c < 3; ++c) {
            int s = src[i + c], d = dst[i + c];
            if constexpr (M == kBlendNormal && Full) {
                dst[i + c] = static_cast<uint8_t>(d - (((d - s) * w) >> 8));
            } else {
                dst[i + c] = static_cast<uint8_t>(d + (((F<M>(t, s, d) - d) * w) >> 8));
            }
        }
    }
}

// Case 6: source with alpha and mask; blue, green, red.
template <size_t M>
void AlphaMask(uint8_t* dst, const uint8_t* src, const uint8_t* mask, const int32_t* weights, size_t bytes) {
    const BlendTables& t = GetBlendTables();
    for (size_t i = 0; i < bytes; i += 4) {
        int w = weights[mask[i]];
        if (w <= 1) continue;
        int sa = src[i + 3];
        int w2 = M == kBlendNormal ? w * sa : w * (sa + 1);
        for (int c = 0; c < 3; ++c) {
            int s = src[i + c], d = dst[i + c];
            dst[i + c] = static_cast<uint8_t>(d + (((F<M>(t, s, d) - d) * w2) >> 16));
        }
    }
}

}  // namespace kr::pixel_generic
