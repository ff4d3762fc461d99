// The AVX2 pixel routines. Every function carries the avx2 target attribute, so the build
// needs no special flags; the set is installed only when the processor reports AVX2.
#include <cstring>

#include "graphics/pixel_routines.h"
#include "graphics/pixel_routines_generic.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KR_HAVE_AVX2_SET 1
#endif

#include "core/forbidden.h"

namespace kr {

#if defined(KR_HAVE_AVX2_SET)

namespace {
namespace simd_avx2 {

#define KR_SIMD __attribute__((target("avx2")))

using Vec = __m256i;
constexpr size_t kVecBytes = 32;
constexpr int kAllMask = -1;

KR_SIMD inline Vec Zero() { return _mm256_setzero_si256(); }
KR_SIMD inline Vec Set8(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }
KR_SIMD inline Vec Set16(int16_t v) { return _mm256_set1_epi16(v); }
KR_SIMD inline Vec Set32(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
KR_SIMD inline Vec Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KR_SIMD inline void Store(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
KR_SIMD inline Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
KR_SIMD inline Vec Xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
KR_SIMD inline Vec Add8(Vec a, Vec b) { return _mm256_add_epi8(a, b); }
KR_SIMD inline Vec Add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
KR_SIMD inline Vec Sub16(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
KR_SIMD inline Vec Mullo16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
KR_SIMD inline Vec Mulhi16(Vec a, Vec b) { return _mm256_mulhi_epi16(a, b); }
template <int N> KR_SIMD inline Vec Srli16(Vec a) { return _mm256_srli_epi16(a, N); }
template <int N> KR_SIMD inline Vec Srai16(Vec a) { return _mm256_srai_epi16(a, N); }
template <int N> KR_SIMD inline Vec Slli16(Vec a) { return _mm256_slli_epi16(a, N); }
// Unpacking and packing work within each 128-bit lane; used in pairs they keep byte order.
KR_SIMD inline Vec UnpackLo8(Vec a, Vec b) { return _mm256_unpacklo_epi8(a, b); }
KR_SIMD inline Vec UnpackHi8(Vec a, Vec b) { return _mm256_unpackhi_epi8(a, b); }
KR_SIMD inline Vec Pack16u(Vec a, Vec b) { return _mm256_packus_epi16(a, b); }
KR_SIMD inline Vec BroadcastAlpha16(Vec v) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF);
}
KR_SIMD inline Vec AddsU8(Vec a, Vec b) { return _mm256_adds_epu8(a, b); }
KR_SIMD inline Vec SubsU8(Vec a, Vec b) { return _mm256_subs_epu8(a, b); }
KR_SIMD inline Vec MaxU8(Vec a, Vec b) { return _mm256_max_epu8(a, b); }
KR_SIMD inline Vec MinU8(Vec a, Vec b) { return _mm256_min_epu8(a, b); }
KR_SIMD inline Vec Cmpeq32(Vec a, Vec b) { return _mm256_cmpeq_epi32(a, b); }
KR_SIMD inline int MoveMask8(Vec a) { return _mm256_movemask_epi8(a); }

// Mask weights of 8 pixels on the 16-bit lanes of the unpacked halves. The low half holds
// pixels 0, 1 (first lane) and 4, 5 (second lane); the high half 2, 3 and 6, 7.
KR_SIMD inline bool MaskWeights(const uint8_t* mask, const int32_t* weights, Vec& lo, Vec& hi) {
    int16_t w[8];
    bool any = false;
    for (int k = 0; k < 8; ++k) {
        int32_t v = weights[mask[k * 4]];
        w[k] = static_cast<int16_t>(v > 1 ? v : 0);
        any |= v > 1;
    }
    if (!any) return false;
    lo = _mm256_set_epi16(0, w[5], w[5], w[5], 0, w[4], w[4], w[4], 0, w[1], w[1], w[1], 0, w[0], w[0], w[0]);
    hi = _mm256_set_epi16(0, w[7], w[7], w[7], 0, w[6], w[6], w[6], 0, w[3], w[3], w[3], 0, w[2], w[2], w[2]);
    return true;
}

#include "graphics/pixel_simd_body.h"

// First pass of the bilinear scaler, four output pixels at a time: each output pixel's two
// source pixels are loaded together, their channels interleaved, and one multiply-add with the
// weight pair (256 - f, f) gives each channel's sum.
KR_SIMD void BilinearRow(uint8_t* dst, const uint8_t* src, const int32_t* columns, const uint8_t* fractions,
                         int count) {
    const __m256i zero = _mm256_setzero_si256();
    // Within each 8-byte pixel pair: a0 b0 a1 b1 a2 b2 a3 b3 (a: the left pixel, b: the right).
    const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2,
                                                6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        // Lane 0 holds the pairs of pixels i and i + 1, lane 1 those of i + 2 and i + 3.
        __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + static_cast<size_t>(columns[i]) * 4));
        __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + static_cast<size_t>(columns[i + 1]) * 4));
        __m128i p2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + static_cast<size_t>(columns[i + 2]) * 4));
        __m128i p3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + static_cast<size_t>(columns[i + 3]) * 4));
        __m256i v = _mm256_set_m128i(_mm_unpacklo_epi64(p2, p3), _mm_unpacklo_epi64(p0, p1));
        v = _mm256_shuffle_epi8(v, interleave);
        // Weight pairs of the four pixels, spread so that each pixel's four channels get its pair.
        int32_t four;
        std::memcpy(&four, fractions + i, 4);
        __m128i f = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
        __m128i pairs = _mm_or_si128(_mm_sub_epi32(_mm_set1_epi32(256), f), _mm_slli_epi32(f, 16));
        __m256i both = _mm256_broadcastsi128_si256(pairs);
        __m256i w02 = _mm256_permutevar8x32_epi32(both, _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2));
        __m256i w13 = _mm256_permutevar8x32_epi32(both, _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3));
        __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(v, zero), w02);
        __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(v, zero), w13);
        __m256i r = _mm256_packs_epi32(_mm256_srli_epi32(lo, 8), _mm256_srli_epi32(hi, 8));
        r = _mm256_packus_epi16(r, r);
        r = _mm256_permute4x64_epi64(r, 0x08);  // the low 8 bytes of each lane, in order
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(i) * 4), _mm256_castsi256_si128(r));
    }
    if (i < count) ScalarRoutines().bilinearRow(dst + static_cast<size_t>(i) * 4, src, columns + i, fractions + i, count - i);
}

#undef KR_SIMD

}  // namespace simd_avx2
}  // namespace

const PixelRoutines& Avx2Routines() {
    static const RowBlendTable table = simd_avx2::MakeVectorTable();
    static const PixelRoutineSet set = simd_avx2::MakeVectorSet("avx2");
    static const PixelRoutines routines = {PixelLevel::Avx2, &set, &table, simd_avx2::BilinearRow,
                                           simd_avx2::LerpRows};
    return routines;
}

#else

const PixelRoutines& Avx2Routines() { return Sse2Routines(); }

#endif

}  // namespace kr
