/*
 * Builds every lookup table in one pass behind std::call_once. The per-mode byte tables are filled
 * by calling BlendFormula on every (s, d) pair, so the tables and the formula cannot disagree. The
 * range tables use plain integer arithmetic, and callers only ever receive a const reference.
 */
#include "graphics/blend_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/forbidden.h"

namespace kr {

namespace {

int Clamp255(int v) { return std::clamp(v, 0, 255); }
int Trunc(double v) { return static_cast<int>(std::trunc(v)); }

int SoftLight(int s, int d) {
    double root = std::sqrt(static_cast<double>(256 - d));
    int v = Trunc(16384.0 - root);
    // The products are shifted right arithmetically, so negative results round toward minus
    // infinity before `d` is added.
    if (s < 128) return Clamp255(((s - 128) * v >> 15) + d);
    if (d <= 32) {
        int v2 = Trunc(16384.0 - root * static_cast<double>(768 - 8 * d));
        return Clamp255(((s - 128) * v2 >> 15) + d);
    }
    return Clamp255(((s - 128) * v >> 16) + d);
}

int VividLight(int s, int d) {
    if (s == 0) return 0;
    // Division truncates here. For example, s=64, d=100 gives 255*(-27)/128 = -53, which is
    // clamped to 0.
    if (s < 128) return std::max(0, 255 * (2 * s + d - 255) / (2 * s));  // '/' truncates
    if (s < 255) return std::min(255, 255 * d / (510 - 2 * s));
    return 255;
}

}  // namespace

int BlendFormula(int mode, int s, int d) {
    switch (mode) {
        case kBlendNormal: return s;
        case kBlendAdd: return std::min(255, s + d);
        case kBlendSubtract: return std::max(0, s - d);
        // Every '/' truncates. For example, Screen with s=d=128 gives 128+128-16384/255 = 256-64 =
        // 192.
        case kBlendMultiply: return s * d / 255;
        case kBlendDivide:
            if (d == 0) return s == 0 ? 0 : 255;
            return std::min(255, s * 255 / d);
        case kBlendScreen: return s + d - s * d / 255;
        case kBlendLighten: return std::max(s, d);
        case kBlendDarken: return std::min(s, d);
        case kBlendDifference: return std::abs(s - d);
        case kBlendExclusion: return s + d - 2 * (s * d / 255);
        case kBlendOverlay:
            if (d < 128) return s * 2 * d / 255;
            if (d == 128) return s;
            return s * (512 - 2 * d) / 255 + 2 * d - 257;
        // Since `s` stays at or below 255 and s+1 is at least 1, neither divisor here can reach
        // zero.
        case kBlendColourDodge: return std::min(255, d * 256 / (256 - s));
        case kBlendColourBurn: return std::max(0, 255 - (255 - d) * 256 / (s + 1));
        case kBlendLinearBurn: return Clamp255(s + d - 255);
        case kBlendHardLight:
            if (s < 128) return d * 2 * s / 255;
            if (s == 128) return d;
            return d * (512 - 2 * s) / 255 + 2 * s - 257;
        case kBlendSoftLight: return SoftLight(s, d);
        case kBlendVividLight: return VividLight(s, d);
        case kBlendLinearLight: return Clamp255(2 * s + d - 256);
        case kBlendPinLight: return s < 128 ? std::min(d, 2 * s) : std::max(d, 2 * s - 255);
        // An unknown mode behaves like Normal.
        default: return s;
    }
}

const BlendTables& GetBlendTables() {
    static std::once_flag once;
    static std::unique_ptr<BlendTables> tables;
    // Callers that arrive during construction wait, and `tables` is set only once every table is
    // complete.
    std::call_once(once, [] {
        auto t = std::make_unique<BlendTables>();
        for (int mode = 0; mode < kBlendModeCount; ++mode)
            for (int s = 0; s < 256; ++s)
                for (int d = 0; d < 256; ++d) t->f[mode][s][d] = static_cast<uint8_t>(BlendFormula(mode, s, d));
        for (int x = 0; x <= 510; ++x) {
            t->clampedSum[x] = static_cast<uint8_t>(std::min(x, 255));
            t->clampedDifference[x] = static_cast<uint8_t>(std::max(x - 255, 0));
        }
        for (int i = 0; i < 256; ++i) t->reciprocal[0][i] = 0;
        for (int b = 1; b < 256; ++b)
            for (int i = 0; i < 256; ++i) t->reciprocal[b][i] = static_cast<uint16_t>(i * 256 / b);
        for (int r = 0; r <= 256; ++r) {
            for (int j = 0; j < 512; ++j) {
                // Truncation is toward zero. For example, r=1, j=0 gives -255/256 = 0, while
                // r=256, j=0 gives -255.
                t->signedScale256[r][j] = static_cast<int16_t>(r * (j - 255) / 256);
                t->signedScale255[r][j] = static_cast<int16_t>(r * (j - 255) / 255);
            }
        }
        for (int k = 0; k < 256; ++k)
            t->sharpen[k] = static_cast<uint8_t>(Clamp255(Trunc((k - 128) * 1.25 + 128)));
        tables = std::move(t);
    });
    return *tables;
}

}  // namespace kr
