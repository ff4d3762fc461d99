// The pixel routines: the blend rules on examples, and every vector routine against the scalar
// reference over dense sweeps of source, destination, opacity, alpha and mask, for every row
// length from 1 to 17 pixels and unaligned rows.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "graphics/blend_tables.h"
#include "graphics/compositor.h"
#include "graphics/pixel_routines.h"

namespace kr {
namespace {

// BestPixelLevel, capped at Avx2, says what the machine supports; the list holds each vector level
// up to that and is empty when there are none, so the vector tests then compare nothing.
std::vector<PixelLevel> VectorLevels() {
    std::vector<PixelLevel> levels;
    if (BestPixelLevel(PixelLevel::Avx2) >= PixelLevel::Sse2) levels.push_back(PixelLevel::Sse2);
    if (BestPixelLevel(PixelLevel::Avx2) >= PixelLevel::Avx2) levels.push_back(PixelLevel::Avx2);
    return levels;
}

std::vector<PixelLevel> AllLevels() {
    // Scalar comes first, so the example tests also check the reference routines.
    std::vector<PixelLevel> levels{PixelLevel::Scalar};
    for (PixelLevel l : VectorLevels()) levels.push_back(l);
    return levels;
}

// Packs the channels with blue in the low byte and alpha in the high byte.
uint32_t Pixel(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    return static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(r) << 16 |
           static_cast<uint32_t>(a) << 24;
}

// One pixel blended by the routine of the given case, as the compositor picks it.
uint32_t BlendOne(const PixelRoutines& r, int mode, bool alpha, int opacity, uint32_t s, uint32_t d,
                  const int32_t* weights = nullptr, uint8_t maskByte = 0) {
    // A one-pixel row of 4 bytes; the mask byte sits in the first of its four bytes, the same
    // layout DenseRows uses.
    uint8_t dst[4], src[4], mask[4] = {maskByte, 0, 0, 0};
    std::memcpy(dst, &d, 4);
    std::memcpy(src, &s, 4);
    if (weights) {
        // opacity >> 8 picks the table column, 1 only at 256 and 0 for 0 to 255; the alpha-mask
        // routines have no opacity column.
        MaskRowFn fn = alpha ? r.blend->alphaMask[mode] : r.blend->opaqueMask[mode][opacity >> 8];
        fn(dst, src, mask, weights, 4);
    } else {
        BlendRowFn fn = alpha ? r.blend->alpha[mode][opacity >> 8] : r.blend->opaque[mode][opacity >> 8];
        // The last argument is a byte count, not a pixel count.
        fn(dst, src, opacity, 4);
    }
    uint32_t out;
    std::memcpy(&out, dst, 4);
    return out;
}

TEST(PixelRoutines, BlendExamples) {
    struct Case {
        const char* what;
        int mode;
        bool alpha;
        int opacity;
        uint32_t s, d, expected;
    };
    const Case cases[] = {
        {"normal, opacity 128: 50 + 100", 0, false, 128, Pixel(201, 201, 201, 201), Pixel(100, 100, 100, 100),
         Pixel(150, 150, 150, 150)},
        {"normal, alpha 0 leaves the destination", 0, true, 256, Pixel(10, 20, 30, 0), Pixel(1, 2, 3, 4),
         Pixel(1, 2, 3, 4)},
        {"normal, alpha 255 gives the source and alpha 255", 0, true, 256, Pixel(10, 20, 30, 255),
         Pixel(200, 201, 202, 7), Pixel(10, 20, 30, 255)},
        {"subtract is source minus destination", 2, false, 256, Pixel(10, 200, 0, 0), Pixel(200, 10, 0, 0),
         Pixel(0, 190, 0, 0)},
        {"divide by a zero destination", 4, false, 256, Pixel(1, 255, 0, 77), Pixel(0, 0, 0, 0),
         Pixel(255, 255, 0, 255)},
        {"linear light: 2 x 128 + 100 - 256", 17, false, 256, Pixel(128, 128, 128, 128), Pixel(100, 100, 100, 100),
         Pixel(100, 100, 100, 100)},
        {"add saturates", 1, false, 256, Pixel(200, 1, 0, 0), Pixel(100, 1, 0, 0), Pixel(255, 2, 0, 0)},
        {"multiply at 256 is d * (s + 1) >> 8", 3, false, 256, Pixel(255, 0, 128, 0), Pixel(200, 200, 200, 0),
         Pixel(200, 0, 100, 0)},
        {"alpha blends keep the destination alpha outside mode 0", 1, true, 256, Pixel(10, 10, 10, 255),
         Pixel(10, 10, 10, 33), Pixel(20, 20, 20, 33)},
    };
    // Every case runs on every level, so all sets must agree on the exact bytes.
    for (PixelLevel level : AllLevels()) {
        const PixelRoutines& r = RoutinesForLevel(level);
        for (const Case& c : cases)
            EXPECT_EQ(BlendOne(r, c.mode, c.alpha, c.opacity, c.s, c.d), c.expected)
                << c.what << " (" << PixelLevelName(level) << ")";
    }
}

TEST(PixelRoutines, MaskWeights) {
    std::array<int32_t, 256> w{};
    // Hard edge, progress 128: bytes from 128 up at full weight, the others not at all.
    BuildMaskWeights(128, 256, 256, w);
    EXPECT_EQ(w[127], 0);
    EXPECT_EQ(w[128], 256);
    EXPECT_EQ(w[255], 256);
    // Softness 0: the mask does not matter; the progress acts as an opacity.
    BuildMaskWeights(100, 0, 256, w);
    // At softness 0 every byte gets progress + 1, here 101.
    EXPECT_EQ(w[0], 101);
    EXPECT_EQ(w[255], 101);
    BuildMaskWeights(300, 0, 256, w);
    // A progress past 255 still gives full weight, 256.
    EXPECT_EQ(w[7], 256);
    // The opacity scales every weight; weights below the soft edge go negative.
    BuildMaskWeights(0, 128, 128, w);
    // Worked: 255 * 128 >> 1 = 16320, minus 128 * 128 gives -64, plus 1 gives -63, and -63 * 128
    // >> 8 = -32, so even the top mask byte gets a negative weight here.
    EXPECT_EQ(w[255], ((std::min(255, (255 * 128 >> 1) - 128 * 128) + 1) * 128) >> 8);
    EXPECT_LT(w[0], 0);

    for (PixelLevel level : AllLevels()) {
        const PixelRoutines& r = RoutinesForLevel(level);
        BuildMaskWeights(128, 256, 256, w);
        uint32_t s = Pixel(10, 20, 30, 40), d = Pixel(200, 210, 220, 230);
        // Mask byte 128 has weight 256: the colour becomes the source, but the alpha byte keeps
        // the destination's 230.
        EXPECT_EQ(BlendOne(r, 0, false, 256, s, d, w.data(), 128), Pixel(10, 20, 30, 230)) << PixelLevelName(level);
        // Mask byte 127 has weight 0 and leaves the pixel unchanged.
        EXPECT_EQ(BlendOne(r, 0, false, 256, s, d, w.data(), 127), d) << PixelLevelName(level);
        // With per-pixel alpha the weight is w * sa / 65536: an opaque source pixel under a
        // full-weight mask byte stops one short of the source.
        EXPECT_EQ(BlendOne(r, 0, true, 256, Pixel(255, 255, 255, 255), Pixel(0, 0, 0, 9), w.data(), 200),
                  Pixel(254, 254, 254, 9))
            << PixelLevelName(level);
    }
}

// --- Vector sets against the scalar reference ----------------------------------------------

struct Rows {
    // Three parallel rows of equal length; only the first byte of each 4 in the mask is set.
    std::vector<uint8_t> src, dst, mask;
};

// n pixels whose first three channels run through every (source, destination) pair among
// them, with alpha and the fourth channel from a generator.
Rows DenseRows(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Rows r;
    r.src.resize(n * 4);
    r.dst.resize(n * 4);
    r.mask.resize(n * 4);
    // With n = 65536, k's low byte and high byte together run through every (source, destination)
    // pair: channel 0 takes them one way and channel 1 the other.
    for (size_t k = 0; k < n; ++k) {
        uint8_t lo = static_cast<uint8_t>(k), hi = static_cast<uint8_t>(k >> 8);
        r.src[k * 4 + 0] = lo;
        r.dst[k * 4 + 0] = hi;
        r.src[k * 4 + 1] = hi;
        r.dst[k * 4 + 1] = lo;
        // Channel 2 pairs lo ^ hi with a random destination.
        r.src[k * 4 + 2] = static_cast<uint8_t>(lo ^ hi);
        r.dst[k * 4 + 2] = static_cast<uint8_t>(rng());
        // Runs of equal alpha let the vector code meet wholly opaque and transparent blocks.
        uint32_t a = rng();
        // Blocks of 8 pixels cycle through alpha 255, alpha 0, then two blocks of random alpha.
        r.src[k * 4 + 3] = (k / 8) % 4 == 0 ? 255 : (k / 8) % 4 == 1 ? 0 : static_cast<uint8_t>(a);
        r.dst[k * 4 + 3] = static_cast<uint8_t>(a >> 8);
        r.mask[k * 4] = static_cast<uint8_t>(rng());
    }
    return r;
}

std::string Where(const char* what, int mode, int opacity, PixelLevel level) {
    return std::string(what) + " mode " + std::to_string(mode) + " opacity " + std::to_string(opacity) + " (" +
           PixelLevelName(level) + ")";
}

// ASSERT stops at the first differing byte, so a failure prints one line, with the pixel index as
// byte / 4.
void ExpectSameRow(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, const std::string& where) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << where << " at byte " << i << " (pixel " << i / 4 << ")";
}

TEST(PixelRoutines, VectorBlendsMatchScalarOverEveryOpacity) {
    const PixelRoutines& ref = ScalarRoutines();
    const Rows rows = DenseRows(65536, 1);
    const std::vector<PixelLevel> levels = VectorLevels();
    for (int mode = 0; mode < kBlendModeCount; ++mode) {
        for (int alpha = 0; alpha < 2; ++alpha) {
            // full 0 sweeps opacity 0 to 255 through column 0; full 1 tries only 256.
            for (int full = 0; full < 2; ++full) {
                BlendRowFn want = alpha ? ref.blend->alpha[mode][full] : ref.blend->opaque[mode][full];
                const int first = full ? 256 : 0, last = full ? 256 : 255;
                for (int a = first; a <= last; ++a) {
                    std::vector<uint8_t> expected;
                    for (PixelLevel level : levels) {
                        const PixelRoutines& vec = RoutinesForLevel(level);
                        BlendRowFn got = alpha ? vec.blend->alpha[mode][full] : vec.blend->opaque[mode][full];
                        // When a vector set reuses the scalar function pointer there is nothing to
                        // compare.
                        if (got == want) continue;  // the same routine in both sets
                        // The scalar result is computed once per opacity and shared by all levels,
                        // and not at all if every level reuses the scalar routine; an empty vector
                        // marks it as not yet computed.
                        if (expected.empty()) {
                            expected = rows.dst;
                            want(expected.data(), rows.src.data(), a, expected.size());
                        }
                        std::vector<uint8_t> d = rows.dst;
                        got(d.data(), rows.src.data(), a, d.size());
                        ExpectSameRow(d, expected, Where(alpha ? "alpha" : "opaque", mode, a, level));
                    }
                }
            }
        }
    }
}

TEST(PixelRoutines, VectorAlphaBlendsMatchScalarForEverySourceDestinationAndAlpha) {
    // Every (s, d, sa) triple: one row per source alpha.
    const PixelRoutines& ref = ScalarRoutines();
    // As in DenseRows, each pixel's low and high byte give every (s, d) pair in both orders; the
    // destination alpha is the low byte.
    std::vector<uint8_t> src(65536 * 4), dst(65536 * 4);
    for (size_t k = 0; k < 65536; ++k) {
        for (int c = 0; c < 3; ++c) {
            src[k * 4 + c] = static_cast<uint8_t>(c == 1 ? k >> 8 : k);
            dst[k * 4 + c] = static_cast<uint8_t>(c == 1 ? k : k >> 8);
        }
        dst[k * 4 + 3] = static_cast<uint8_t>(k);
    }
    for (int opacity : {256, 128, 1}) {
        // Opacity 256 uses column 1; 128 and 1 use column 0.
        const int full = opacity >> 8;
        for (int sa = 0; sa < 256; ++sa) {
            // The whole row gets one source alpha, so 256 rows cover every (s, d, sa) triple.
            for (size_t k = 0; k < 65536; ++k) src[k * 4 + 3] = static_cast<uint8_t>(sa);
            std::vector<uint8_t> expected = dst;
            ref.blend->alpha[0][full](expected.data(), src.data(), opacity, expected.size());
            for (PixelLevel level : VectorLevels()) {
                std::vector<uint8_t> d = dst;
                RoutinesForLevel(level).blend->alpha[0][full](d.data(), src.data(), opacity, d.size());
                ExpectSameRow(d, expected, Where("alpha", 0, opacity, level) + ", source alpha " + std::to_string(sa));
            }
        }
    }
}

TEST(PixelRoutines, VectorMaskBlendsMatchScalar) {
    const PixelRoutines& ref = ScalarRoutines();
    const Rows rows = DenseRows(65536, 2);
    std::array<int32_t, 256> weights{};
    // Softness values -5 and 1000 lie outside 0 to 256, to check that out-of-range input builds
    // the same weights for all sets.
    for (int p : {0, 1, 128, 200, 255, 256})
        for (int c : {0, 37, 255, 256, -5, 1000})
            for (int a : {1, 128, 255, 256}) {
                BuildMaskWeights(p, c, a, weights);
                for (int mode = 0; mode < kBlendModeCount; ++mode) {
                    // Kinds 0 and 1 are the two opacity columns of the opaque-mask routines and
                    // kind 2 is the alpha-mask routine; all three use the same weights.
                    for (int kind = 0; kind < 3; ++kind) {
                        MaskRowFn want = kind == 2 ? ref.blend->alphaMask[mode] : ref.blend->opaqueMask[mode][kind];
                        std::vector<uint8_t> expected;
                        for (PixelLevel level : VectorLevels()) {
                            const PixelRoutines& vec = RoutinesForLevel(level);
                            MaskRowFn got = kind == 2 ? vec.blend->alphaMask[mode] : vec.blend->opaqueMask[mode][kind];
                            if (want == got) continue;
                            if (expected.empty()) {
                                expected = rows.dst;
                                want(expected.data(), rows.src.data(), rows.mask.data(), weights.data(), expected.size());
                            }
                            std::vector<uint8_t> d = rows.dst;
                            got(d.data(), rows.src.data(), rows.mask.data(), weights.data(), d.size());
                            ExpectSameRow(d, expected,
                                          Where(kind == 2 ? "alpha mask" : "mask", mode, a, level) + " p " +
                                              std::to_string(p) + " c " + std::to_string(c));
                        }
                    }
                }
            }
}

TEST(PixelRoutines, VectorSlotsMatchScalar) {
    const PixelRoutines& ref = ScalarRoutines();
    const Rows rows = DenseRows(65536, 3);
    for (PixelLevel level : VectorLevels()) {
        const PixelRoutines& vec = RoutinesForLevel(level);
        // Includes the ends 0, 255 and 256 and an out-of-range 300.
        for (int t : {0, 1, 2, 63, 64, 127, 128, 129, 200, 254, 255, 256, 300}) {
            std::vector<uint8_t> d1(rows.dst.size()), d2(rows.dst.size());
            // crossFade writes a fresh output from two source rows, here src and dst.
            ref.set->crossFade(d1.data(), rows.src.data(), rows.dst.data(), t, d1.size());
            vec.set->crossFade(d2.data(), rows.src.data(), rows.dst.data(), t, d2.size());
            ExpectSameRow(d2, d1, Where("cross-fade", 0, t, level));
        }
        // Every row-lerp fraction, 0 to 255.
        for (int fy = 0; fy < 256; ++fy) {
            std::vector<uint8_t> d1(rows.dst.size()), d2(rows.dst.size());
            ref.lerpRows(d1.data(), rows.src.data(), rows.dst.data(), fy, d1.size());
            vec.lerpRows(d2.data(), rows.src.data(), rows.dst.data(), fy, d2.size());
            ExpectSameRow(d2, d1, Where("row lerp", 0, fy, level));
        }
        // Horizontal bilinear pass: every fraction, columns in and out of order.
        std::vector<int32_t> columns(4096);
        std::vector<uint8_t> fractions(4096);
        std::mt19937 rng(4);
        for (size_t i = 0; i < columns.size(); ++i) {
            // The columns are random, so neighbouring outputs read unordered source pixels; the
            // fractions run through every byte value 16 times.
            columns[i] = static_cast<int32_t>(rng() % 65535);
            fractions[i] = static_cast<uint8_t>(i);
        }
        std::vector<uint8_t> d1(columns.size() * 4), d2(columns.size() * 4);
        ref.bilinearRow(d1.data(), rows.src.data(), columns.data(), fractions.data(), static_cast<int>(columns.size()));
        vec.bilinearRow(d2.data(), rows.src.data(), columns.data(), fractions.data(), static_cast<int>(columns.size()));
        ExpectSameRow(d2, d1, Where("bilinear row", 0, 0, level));
        for (uint32_t value : {0u, 0xFF000000u, 0x12345678u}) {
            // The buffers are pre-filled with 7 and only 996 of the 1000 bytes are filled, so
            // comparing all 1000 bytes also checks that nothing is written past the count.
            std::vector<uint8_t> f1(1000, 7), f2(1000, 7);
            ref.set->fillWords(f1.data(), value, 996);
            vec.set->fillWords(f2.data(), value, 996);
            ExpectSameRow(f2, f1, Where("fill words", 0, 0, level));
        }
    }
}

// Every routine of a set, called the way the tests below need: dst, src (also the second
// cross-fade source), mask, weights, bytes.
using AnyRoutine = std::function<void(uint8_t*, const uint8_t*, const uint8_t*, const int32_t*, size_t)>;

// Wraps every routine of one set in a single signature so the tests can loop over them; cross-fade
// takes the mask argument as its second source, and row lerp uses opacity & 255 as its fraction,
// so 256 becomes 0.
std::vector<std::pair<std::string, AnyRoutine>> EveryRoutine(const PixelRoutines& r, int opacity) {
    std::vector<std::pair<std::string, AnyRoutine>> all;
    const int full = opacity >> 8;
    for (int mode = 0; mode < kBlendModeCount; ++mode) {
        BlendRowFn o = r.blend->opaque[mode][full], a = r.blend->alpha[mode][full];
        MaskRowFn om = r.blend->opaqueMask[mode][full], am = r.blend->alphaMask[mode];
        std::string m = std::to_string(mode);
        all.push_back({"opaque " + m, [=](uint8_t* d, const uint8_t* s, const uint8_t*, const int32_t*, size_t n) { o(d, s, opacity, n); }});
        all.push_back({"alpha " + m, [=](uint8_t* d, const uint8_t* s, const uint8_t*, const int32_t*, size_t n) { a(d, s, opacity, n); }});
        all.push_back({"mask " + m, [=](uint8_t* d, const uint8_t* s, const uint8_t* k, const int32_t* w, size_t n) { om(d, s, k, w, n); }});
        all.push_back({"alpha mask " + m, [=](uint8_t* d, const uint8_t* s, const uint8_t* k, const int32_t* w, size_t n) { am(d, s, k, w, n); }});
    }
    const PixelRoutineSet& set = *r.set;
    all.push_back({"cross-fade", [=](uint8_t* d, const uint8_t* s, const uint8_t* k, const int32_t*, size_t n) { set.crossFade(d, s, k, opacity, n); }});
    all.push_back({"fill words", [=](uint8_t* d, const uint8_t*, const uint8_t*, const int32_t*, size_t n) { set.fillWords(d, 0x80FF0102u, n); }});
    // 32 columns at (i * 7) % 19 give indexes 0 to 18 out of order, enough for rows up to 32
    // pixels; the tests below go up to 17.
    static const std::vector<int32_t> columns = [] {
        std::vector<int32_t> c(32);
        for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<int32_t>((i * 7) % 19);
        return c;
    }();
    static const std::vector<uint8_t> fractions = [] {
        std::vector<uint8_t> f(32);
        // i * 37 wraps modulo 256, spreading the fractions.
        for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 37);
        return f;
    }();
    all.push_back({"bilinear row", [=](uint8_t* d, const uint8_t* s, const uint8_t*, const int32_t*, size_t n) {
                       // The routine takes pixels, so the byte count is divided by 4.
                       r.bilinearRow(d, s, columns.data(), fractions.data(), static_cast<int>(n / 4));
                   }});
    all.push_back({"row lerp", [=](uint8_t* d, const uint8_t* s, const uint8_t* k, const int32_t*, size_t n) { r.lerpRows(d, s, k, opacity & 255, n); }});
    return all;
}

TEST(PixelRoutines, EveryRowLengthAndAlignmentGivesTheScalarBytes) {
    const Rows rows = DenseRows(4096, 5);
    std::array<int32_t, 256> weights{};
    BuildMaskWeights(150, 40, 200, weights);
    // 64 bytes of 0xA5 on each side; comparing the whole buffer catches writes outside the row.
    constexpr size_t kGuard = 64;
    for (PixelLevel level : VectorLevels()) {
        for (int opacity : {77, 128, 256}) {
            auto want = EveryRoutine(ScalarRoutines(), opacity);
            auto got = EveryRoutine(RoutinesForLevel(level), opacity);
            for (size_t i = 0; i < want.size(); ++i) {
                for (size_t width = 1; width <= 17; ++width) {
                    for (size_t offset : {0, 1, 2, 3, 4, 7, 13}) {
                        const size_t bytes = width * 4;
                        // Source, mask and destination at unaligned places inside guarded buffers.
                        std::vector<uint8_t> d1(bytes + 2 * kGuard, 0xA5), d2;
                        // Each offset copies a different part of the destination data.
                        std::memcpy(d1.data() + kGuard + offset, rows.dst.data() + offset * 40, bytes);
                        d2 = d1;
                        // The source is shifted 3 bytes and the mask 1 byte off pixel alignment,
                        // and both also move with the offset, so the three pointers are misaligned
                        // differently.
                        const uint8_t* s = rows.src.data() + 3 + offset * 9 * 4;
                        const uint8_t* k = rows.mask.data() + 1 + offset * 4 * 4;
                        want[i].second(d1.data() + kGuard + offset, s, k, weights.data(), bytes);
                        got[i].second(d2.data() + kGuard + offset, s, k, weights.data(), bytes);
                        ExpectSameRow(d2, d1,
                                      want[i].first + ", width " + std::to_string(width) + ", offset " +
                                          std::to_string(offset) + ", opacity " + std::to_string(opacity) + " (" +
                                          PixelLevelName(level) + ")");
                    }
                }
            }
        }
    }
}

// A 9-pixel row and a 64-pixel row, with pixel 8 compared between them, at opacity 99 through
// column 0.
TEST(PixelRoutines, OddRowEndsBlendLikeTheRest) {
    // The last pixel of an odd-width row gets what it gets inside a longer row.
    for (PixelLevel level : AllLevels()) {
        const PixelRoutines& r = RoutinesForLevel(level);
        const Rows rows = DenseRows(64, 6);
        for (int mode = 0; mode < kBlendModeCount; ++mode) {
            std::vector<uint8_t> longRow = rows.dst, shortRow = rows.dst;
            // The counts are bytes: 64 pixels and 9 pixels.
            r.blend->alpha[mode][0](longRow.data(), rows.src.data(), 99, 64 * 4);
            r.blend->alpha[mode][0](shortRow.data(), rows.src.data(), 99, 9 * 4);
            EXPECT_EQ(std::memcmp(longRow.data() + 8 * 4, shortRow.data() + 8 * 4, 4), 0)
                << "mode " << mode << " (" << PixelLevelName(level) << ")";
        }
    }
}

TEST(BlendTables, FormulaCornerCases) {
    // Indexed as f[mode][s][d], as the cases below show.
    const BlendTables& t = GetBlendTables();
    // The tables follow the rules; these corners are where the rules carry their quirks.
    EXPECT_EQ(t.f[kBlendOverlay][77][128], 77);       // d = 128 passes the source through
    EXPECT_EQ(t.f[kBlendOverlay][0][255], 253);        // 2d - 257 on the upper half
    EXPECT_EQ(t.f[kBlendHardLight][128][33], 33);
    EXPECT_EQ(t.f[kBlendColourDodge][255][1], 255);    // divides by 256 - s, not 255 - s
    // 100 * 256 / (256 - 128) = 200.
    EXPECT_EQ(t.f[kBlendColourDodge][128][100], 200);
    EXPECT_EQ(t.f[kBlendLinearLight][128][127], 127);  // subtracts 256, not 255
    EXPECT_EQ(t.f[kBlendVividLight][0][200], 0);
    EXPECT_EQ(t.f[kBlendVividLight][255][0], 255);
    EXPECT_EQ(t.f[kBlendVividLight][64][255], 255);
    // 145 is 2 * 200 - 255, which lies above d = 10.
    EXPECT_EQ(t.f[kBlendPinLight][200][10], 145);
    EXPECT_EQ(t.f[kBlendSoftLight][128][99], 99);      // s = 128 leaves d
    EXPECT_EQ(t.f[kBlendDivide][0][0], 0);
    // The table index is offset by 255, so 10 - 200 + 255 = 65; a negative difference gives 0.
    EXPECT_EQ(t.clampedDifference[10 - 200 + 255], 0);
    EXPECT_EQ(t.signedScale256[128][0], -127);         // trunc(128 * -255 / 256)
    // The table entry at [255][255] is 256.
    EXPECT_EQ(t.reciprocal[255][255], 256);
    EXPECT_EQ(t.sharpen[0], 0);
    // The sharpen table keeps 0, 128 and 255 fixed.
    EXPECT_EQ(t.sharpen[128], 128);
    EXPECT_EQ(t.sharpen[255], 255);
    EXPECT_EQ(t.sharpen[200], 218);
}

}  // namespace
}  // namespace kr
