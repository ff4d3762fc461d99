// The SSE2 pixel routines: the baseline vector set of x86-64.
#include <cstring>

#include "graphics/pixel_routines.h"
#include "graphics/pixel_routines_generic.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/forbidden.h"

namespace kr {

#if defined(__SSE2__)

namespace {
namespace simd_sse2 {

#define KR_SIMD

using Vec = __m128i;
// kAllMask is what MoveMask8 returns for a vector whose 16 bytes are all set.
constexpr size_t kVecBytes = 16;
constexpr int kAllMask = 0xFFFF;

// These wrappers carry the same names as the AVX2 ones, so the included shared body compiles
// unchanged at either width.
inline Vec Zero() { return _mm_setzero_si128(); }
inline Vec Set8(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
inline Vec Set16(int16_t v) { return _mm_set1_epi16(v); }
inline Vec Set32(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
inline Vec Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
inline Vec Xor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
inline Vec Add8(Vec a, Vec b) { return _mm_add_epi8(a, b); }
inline Vec Add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
inline Vec Sub16(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
inline Vec Mullo16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
inline Vec Mulhi16(Vec a, Vec b) { return _mm_mulhi_epi16(a, b); }
template <int N> inline Vec Srli16(Vec a) { return _mm_srli_epi16(a, N); }
template <int N> inline Vec Srai16(Vec a) { return _mm_srai_epi16(a, N); }
template <int N> inline Vec Slli16(Vec a) { return _mm_slli_epi16(a, N); }
inline Vec UnpackLo8(Vec a, Vec b) { return _mm_unpacklo_epi8(a, b); }
inline Vec UnpackHi8(Vec a, Vec b) { return _mm_unpackhi_epi8(a, b); }
inline Vec Pack16u(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
// Shuffle control 0xFF copies the fourth 16-bit word of each group of four, the unpacked alpha,
// into all four words of its pixel.
inline Vec BroadcastAlpha16(Vec v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF); }
inline Vec AddsU8(Vec a, Vec b) { return _mm_adds_epu8(a, b); }
inline Vec SubsU8(Vec a, Vec b) { return _mm_subs_epu8(a, b); }
inline Vec MaxU8(Vec a, Vec b) { return _mm_max_epu8(a, b); }
inline Vec MinU8(Vec a, Vec b) { return _mm_min_epu8(a, b); }
inline Vec Cmpeq32(Vec a, Vec b) { return _mm_cmpeq_epi32(a, b); }
inline int MoveMask8(Vec a) { return _mm_movemask_epi8(a); }

// Mask weights of 4 pixels on the 16-bit lanes of the unpacked halves: blue, green and red
// get the weight, alpha 0; a weight <= 1 becomes 0. False when every weight is <= 1.
inline bool MaskWeights(const uint8_t* mask, const int32_t* weights, Vec& lo, Vec& hi) {
    int16_t w[4];
    bool any = false;
    for (int k = 0; k < 4; ++k) {
        // The weight is looked up by the blue byte of each mask pixel, the first of its four
        // bytes.
        int32_t v = weights[mask[k * 4]];
        w[k] = static_cast<int16_t>(v > 1 ? v : 0);
        any |= v > 1;
    }
    if (!any) return false;
    // _mm_set_epi16 lists lanes from high to low, so each pixel gets blue, green and red = w and
    // alpha = 0. lo matches pixels 0 and 1 of the low unpacked half; hi matches pixels 2 and 3.
    lo = _mm_set_epi16(0, w[1], w[1], w[1], 0, w[0], w[0], w[0]);
    hi = _mm_set_epi16(0, w[3], w[3], w[3], 0, w[2], w[2], w[2]);
    return true;
}

#include "graphics/pixel_simd_body.h"

#undef KR_SIMD

}  // namespace simd_sse2
}  // namespace

// First pass of the bilinear scaler: each output pixel mixes the source pixel at its column
// and the one after it; the channels of the two are interleaved so that one multiply-add with
// the weight pair (256 - f, f) gives each sum.
inline __m128i WeightPair(uint8_t f) { return _mm_set1_epi32(static_cast<int>((256u - f) | uint32_t{f} << 16)); }

// The loop makes two output pixels per pass; an odd last pixel is left to the scalar routine.
void BilinearRowSse2(uint8_t* dst, const uint8_t* src, const int32_t* columns, const uint8_t* fractions, int count) {
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        // Each 8-byte load brings in the pixel at the column and the one after it.
        __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + static_cast<size_t>(columns[i]) * 4));
        __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + static_cast<size_t>(columns[i + 1]) * 4));
        // Shifting by 4 bytes brings q to the bottom; the byte unpack then interleaves the
        // channels as p0 q0 p1 q1 and so on. Zero-extending makes each 32-bit lane a (p, q) pair
        // for one channel.
        __m128i x0 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(p0, _mm_srli_si128(p0, 4)), zero);
        __m128i x1 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(p1, _mm_srli_si128(p1, 4)), zero);
        // madd gives p * (256 - f) + q * f per channel. The largest sum is 65280, so after >> 8 it
        // is at most 255 and neither pack clamps. Example: p = 100, q = 200, f = 64 gives 125, the
        // same as the scalar routine.
        __m128i r0 = _mm_srli_epi32(_mm_madd_epi16(x0, WeightPair(fractions[i])), 8);
        __m128i r1 = _mm_srli_epi32(_mm_madd_epi16(x1, WeightPair(fractions[i + 1])), 8);
        __m128i r = _mm_packs_epi32(r0, r1);
        // The 8 stored bytes are exactly the two output pixels.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(i) * 4), _mm_packus_epi16(r, r));
    }
    if (i < count) ScalarRoutines().bilinearRow(dst + i * 4, src, columns + i, fractions + i, count - i);
}

// The tables are built on the first call and reused after that.
const PixelRoutines& Sse2Routines() {
    static const RowBlendTable table = simd_sse2::MakeVectorTable();
    static const PixelRoutineSet set = simd_sse2::MakeVectorSet("sse2");
    // The fields are positional: level, routine set, blend table, horizontal pass, vertical pass.
    static const PixelRoutines routines = {PixelLevel::Sse2, &set, &table, BilinearRowSse2, simd_sse2::LerpRows};
    return routines;
}

#else

// When the build lacks SSE2, a request for the SSE2 set yields the scalar routines.
const PixelRoutines& Sse2Routines() { return ScalarRoutines(); }

#endif

}  // namespace kr
