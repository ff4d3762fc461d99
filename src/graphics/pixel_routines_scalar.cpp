// The scalar reference of every pixel routine: each byte computed straight from the formula.
// The vector sets are checked against these.
#include <algorithm>
#include <cstring>
#include <utility>

#include "graphics/pixel_routines.h"
#include "graphics/pixel_routines_generic.h"
#include "core/forbidden.h"

namespace kr {

namespace {

using namespace pixel_generic;

void ZeroFill(uint8_t* dst, size_t bytes) { std::memset(dst, 0, bytes); }
void FillBytes(uint8_t* dst, uint8_t value, size_t bytes) { std::memset(dst, value, bytes); }
// Only whole 4-byte words are written; a trailing 1 to 3 bytes keep their old values. The value is
// laid down in the machine's byte order.
void FillWords(uint8_t* dst, uint32_t value, size_t bytes) {
    for (size_t i = 0; i + 4 <= bytes; i += 4) std::memcpy(dst + i, &value, 4);
}
// memmove rather than memcpy, because this slot allows source and destination to overlap.
void CopyBytes(uint8_t* dst, const uint8_t* src, size_t bytes) { std::memmove(dst, src, bytes); }

void CrossFade(uint8_t* dst, const uint8_t* first, const uint8_t* second, int t, size_t bytes) {
    // t = 255 or 256 gives a = 256, which yields exactly `second`. t = 127 gives a = 128: first 0,
    // second 200 gives 100.
    int a = t < 256 ? t + 1 : 256;
    // A negative difference floors. First 200, second 0, a = 128 gives 200 + (-25600 >> 8) = 100.
    for (size_t i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>(first[i] + (((second[i] - first[i]) * a) >> 8));
}

// Output pixel o averages source pixels 2o and 2o + 1 in this row and the row below. Both rows
// must therefore hold 2 * dstBytes bytes. Example: 4, 8, 12 and 16 give 40 >> 2 = 10, truncated.
void BoxAverage2(uint8_t* dst, const uint8_t* src, size_t srcStride, size_t dstBytes) {
    const uint8_t* below = src + srcStride;
    for (size_t o = 0; o < dstBytes; o += 4) {
        size_t i = o * 2;
        for (int c = 0; c < 4; ++c)
            dst[o + c] = static_cast<uint8_t>((src[i + c] + src[i + 4 + c] + below[i + c] + below[i + 4 + c]) >> 2);
    }
}

// Product P[x][y] = trunc(x * y / 255) and reciprocal R[b][i] of the layer-drawing routines.
int Product(int x, int y) { return GetBlendTables().signedScale255[x][y + 255]; }
int Reciprocal(int b, int i) { return GetBlendTables().reciprocal[b][i]; }

// The new alpha is da + sa - trunc(da * sa / 255). For example, da = 0 gives na = sa, and da = sa
// = 255 gives na = 255. Each colour then moves toward the source by the weight read from the
// reciprocal table at (na, sa).
void DrawOntoPixel(uint8_t* d, const uint8_t* s, int da) {
    int sa = s[3];
    int na = (da + sa - Product(da, sa)) & 255;
    int w = Reciprocal(na, sa);
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(d[c] + (((s[c] - d[c]) * w) >> 8));
    d[3] = static_cast<uint8_t>(na);
}

void DrawOnto(uint8_t* dst, const uint8_t* src, int, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 4) DrawOntoPixel(dst + i, src + i, dst[i + 3]);
}

void DrawOntoOpacity(uint8_t* dst, const uint8_t* src, int o, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 4) {
        uint8_t* d = dst + i;
        const uint8_t* s = src + i;
        int sa = s[3], da = d[3];
        // The shifted term is ceil(o * (P - sa) / 256). At o = 256 it equals P - sa exactly, so na
        // reduces to DrawOntoPixel's da + sa - P.
        int na = (da - ((o * (Product(da, sa) - sa) + 255) >> 8)) & 255;
        int w = Reciprocal(na, sa);
        // Opacity and weight are applied together, so the shift is 16 rather than 8.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(d[c] + (((s[c] - d[c]) * o * w) >> 16));
        d[3] = static_cast<uint8_t>(na);
    }
}

void DrawOntoDestOpacity(uint8_t* dst, const uint8_t* src, int, int f, size_t bytes) {
    // The destination alpha is scaled before blending. f = 256 keeps it, and f = 128 turns 200
    // into 100. The stored alpha is the one computed from the scaled value.
    for (size_t i = 0; i < bytes; i += 4) DrawOntoPixel(dst + i, src + i, (f * dst[i + 3]) >> 8);
}

void DrawOntoDestOpacityBoth(uint8_t* dst, const uint8_t* src, int o, int f, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 4) {
        uint8_t* d = dst + i;
        const uint8_t* s = src + i;
        int sa = s[3];
        int da = (f * d[3]) >> 8;
        // The coverage added on top of the scaled da is sa reduced by (sa + 1) * da / 256, then
        // scaled by the opacity o.
        int na = (da + ((o * (sa - (((sa + 1) * da) >> 8))) >> 8)) & 255;
        // Here the colour weight is divided directly by na + 1, which is never 0, instead of being
        // read from the reciprocal table.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(d[c] + ((((s[c] - d[c]) * o) >> 8) * sa) / (na + 1));
        d[3] = static_cast<uint8_t>(na);
    }
}

// Bilinear passes: horizontal interpolation of one source row at the given columns, then the
// vertical interpolation of two such rows.
void BilinearRow(uint8_t* dst, const uint8_t* src, const int32_t* columns, const uint8_t* fractions, int count) {
    // Example: p = 100, q = 200, f = 64 gives (100 * 192 + 200 * 64) >> 8 = 125.
    for (int i = 0; i < count; ++i) {
        const uint8_t* p = src + static_cast<size_t>(columns[i]) * 4;
        int f = fractions[i];
        for (int c = 0; c < 4; ++c) dst[i * 4 + c] = static_cast<uint8_t>((p[c] * (256 - f) + p[4 + c] * f) >> 8);
    }
}

void LerpRows(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, int fy, size_t bytes) {
    // fy = 0 gives `top` exactly and fy = 256 gives `bottom` exactly.
    for (size_t i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>((top[i] * (256 - fy) + bottom[i] * fy) >> 8);
}

// Each mode expands to one entry per case. In each pair, index 0 is the opacity < 256 routine and
// index 1 the full one, matching the [opacity >> 8] lookup.
template <size_t... M>
constexpr RowBlendTable MakeTable(std::index_sequence<M...>) {
    return RowBlendTable{
        {{OpaqueOpacity<M>, OpaqueFull<M>}...},
        {{OpaqueMask<M, false>, OpaqueMask<M, true>}...},
        {{AlphaOpacity<M>, AlphaFull<M>}...},
        {AlphaMask<M>...},
    };
}

const RowBlendTable kScalarTable = MakeTable(std::make_index_sequence<kBlendModeCount>());

// The initialisers are positional, so their order must follow PixelRoutineSet's slots exactly.
const PixelRoutineSet kScalarSet = {
    "scalar",
    ZeroFill,
    FillBytes,
    FillWords,
    CopyBytes,
    OpaqueOpacity<kBlendNormal>,
    AlphaFull<kBlendNormal>,
    AlphaOpacity<kBlendNormal>,
    OpaqueMask<kBlendNormal, true>,
    CrossFade,
    OpaqueFull<kBlendAdd>,
    OpaqueOpacity<kBlendAdd>,
    OpaqueFull<kBlendSubtract>,
    OpaqueFull<kBlendMultiply>,
    OpaqueFull<kBlendScreen>,
    OpaqueOpacity<kBlendScreen>,
    OpaqueFull<kBlendLighten>,
    OpaqueFull<kBlendDarken>,
    OpaqueFull<kBlendLinearBurn>,
    OpaqueFull<kBlendLinearLight>,
    BoxAverage2,
    DrawOnto,
    DrawOntoOpacity,
    DrawOntoDestOpacity,
    DrawOntoDestOpacityBoth,
};

const PixelRoutines kScalar = {PixelLevel::Scalar, &kScalarSet, &kScalarTable, BilinearRow, LerpRows};

}  // namespace

const PixelRoutines& ScalarRoutines() { return kScalar; }

const char* PixelLevelName(PixelLevel level) {
    switch (level) {
        case PixelLevel::Avx2: return "avx2";
        case PixelLevel::Sse2: return "sse2";
        default: return "scalar";
    }
}

// Off x86 the result stays Scalar. AVX2 is tested after SSE2 so that it wins. std::min caps the
// result at `limit` because the enum values rise from Scalar to Avx2.
PixelLevel BestPixelLevel(PixelLevel limit) {
    PixelLevel best = PixelLevel::Scalar;
#if defined(__x86_64__) || defined(__i386__)
    // __builtin_cpu_init fills in the processor data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) best = PixelLevel::Sse2;
    if (__builtin_cpu_supports("avx2")) best = PixelLevel::Avx2;
#endif
    return std::min(best, limit);
}

const PixelRoutines& RoutinesForLevel(PixelLevel level) {
    switch (level) {
        case PixelLevel::Avx2: return Avx2Routines();
        case PixelLevel::Sse2: return Sse2Routines();
        default: return ScalarRoutines();
    }
}

}  // namespace kr
