// Layer-to-layer drawing, cross-fades, rule transitions, difference pictures, trims and margins
// against small references written straight from their formulas.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "graphics/effects/effects_engine.h"
#include "graphics/effects/transitions.h"
#include "graphics/effects/trim_margin.h"
#include "graphics/effects_pic.h"
#include "graphics/graphics_state.h"
#include "graphics/pixel_routines.h"
#include "graphics/pixel_workers.h"
#include "platform/platform.h"

namespace kr::effects {
namespace {

using namespace fixture;

// The low byte of bgra goes to channel 0 and the high byte to channel 3: 0xFF336699 gives bytes
// 0x99, 0x66, 0x33, 0xFF.
Pic Fill(int w, int h, uint32_t bgra) {
    Pic p(w, h);
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 4; ++c) p.px[i * 4 + c] = static_cast<uint8_t>(bgra >> (8 * c));
    return p;
}

int Sat(int v) { return std::clamp(v, 0, 255); }

// Reference of the drawing operations, pixel by pixel over the overlap of `src` placed at (x, y).
// P[x][y] = trunc(x y / 255), R[b][i] = trunc(i 256 / b) (0 for b = 0); results kept to 0..255.
Pic DrawRef(const Pic& src, int o, Pic dst, int64_t x, int64_t y, bool destinationOpacity, int f) {
    // P is a product of two bytes rescaled to 0..255, truncated; R is the share of i in b scaled
    // to 256, with b = 0 giving 0 instead of dividing by zero.
    auto P = [](int a, int b) { return a * b / 255; };
    auto R = [](int b, int i) { return b == 0 ? 0 : i * 256 / b; };
    for (int64_t sy = 0; sy < src.h; ++sy) {
        for (int64_t sx = 0; sx < src.w; ++sx) {
            // 128-bit sums keep places near the int64 limits from overflowing when the source
            // offset is added.
            const __int128 dx = static_cast<__int128>(x) + sx, dy = static_cast<__int128>(y) + sy;
            if (dx < 0 || dy < 0 || dx >= dst.w || dy >= dst.h) continue;
            const uint8_t* s = src.at(sx, sy);
            uint8_t* d = dst.at(static_cast<int64_t>(dx), static_cast<int64_t>(dy));
            const int sa = s[3];
            // With destination opacity the destination alpha is first scaled by f / 256: f = 256
            // leaves it, f = 0 treats the destination as transparent.
            int da = destinationOpacity ? (f * d[3]) >> 8 : d[3];
            int na;
            // Full opacity: the usual union of the two alphas, and each colour moves toward the
            // source by the source's share of the new alpha. sa = 255 over da = 0 gives na = 255
            // and a share of 256, so the source colour is copied exactly.
            if (o >= 256) {
                na = Sat(da + sa - P(da, sa));
                const int w = R(na, sa);
                for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(Sat(d[c] + (((s[c] - d[c]) * w) >> 8)));
            } else if (!destinationOpacity) {
                // Partial opacity: alpha gains o / 256 of what full opacity would add, rounded
                // with the + 255. The colour step multiplies three factors that can reach about
                // 255 * 255 * 65280, so it is done in 64 bits.
                na = Sat(da - ((o * (P(da, sa) - sa) + 255) >> 8));
                const int64_t w = R(na, sa);
                for (int c = 0; c < 3; ++c)
                    d[c] = static_cast<uint8_t>(Sat(d[c] + static_cast<int>((int64_t{s[c] - d[c]} * o * w) >> 16)));
            } else {
                // Destination-opacity mix: alpha grows by an o-scaled share of sa not already
                // covered by da, and each colour moves by its o-scaled difference times sa over na
                // + 1.
                na = Sat(da + ((o * (sa - (((sa + 1) * da) >> 8))) >> 8));
                for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(Sat(d[c] + ((((s[c] - d[c]) * o) >> 8) * sa) / (na + 1)));
            }
            // Alpha is written last; the colour loops cover only channels 0..2 and use the earlier
            // da.
            d[3] = static_cast<uint8_t>(na);
        }
    }
    return dst;
}

TEST(EffectsDrawing, DrawOntoMatchesTheFormulas) {
    const Pic src = Noise(5, 4, 1);
    const Pic dst = Noise(7, 6, 2);
    struct Place {
        int64_t x, y;
    };
    // The places cover inside, crossing each edge, fully left of the picture (-5 with a 5-wide
    // source), just past the right edge and the int64 extremes, where nothing overlaps.
    for (Place p : {Place{0, 0}, Place{3, 3}, Place{-2, -1}, Place{-5, 0}, Place{7, 0}, Place{INT64_MIN, INT64_MAX}}) {
        // 256 takes the full-opacity formula; 255, 128 and 1 take the partial ones.
        for (int o : {256, 255, 128, 1}) {
            SCOPED_TRACE(testing::Message() << "at " << p.x << "," << p.y << " opacity " << o);
            Pic out = dst;
            EffectResult r = DrawLayerOnto(src.cview(), o, out.view(), p.x, p.y);
            ASSERT_EQ(r.status, EffectStatus::Ok);
            EXPECT_EQ(r.alpha, AlphaChange::Set);
            EXPECT_EQ(out, DrawRef(src, o, dst, p.x, p.y, false, 256));
            for (int f : {256, 200, 0}) {
                Pic out2 = dst;
                r = DrawLayerOntoWithDestinationOpacity(src.cview(), o, out2.view(), f, p.x, p.y);
                ASSERT_EQ(r.status, EffectStatus::Ok);
                EXPECT_EQ(out2, DrawRef(src, o, dst, p.x, p.y, true, f)) << "destination opacity " << f;
            }
        }
    }
}

TEST(EffectsDrawing, EdgeCases) {
    // An opaque source at opacity 256 copies its colours and gives alpha 255.
    Pic dst = Noise(3, 3, 3);
    const Pic opaque = Fill(3, 3, 0xFF336699);
    ASSERT_EQ(DrawLayerOnto(opaque.cview(), 256, dst.view(), 0, 0).status, EffectStatus::Ok);
    EXPECT_EQ(dst, opaque);
    // A fully transparent source pixel leaves the destination's colour.
    const Pic before = Noise(3, 3, 4);
    const Pic clear = Fill(3, 3, 0x00FFFFFF);
    for (int o : {256, 100}) {
        Pic d = before;
        DrawLayerOnto(clear.cview(), o, d.view(), 0, 0);
        // Only the three colour bytes of each pixel are compared, since the alpha changes.
        for (int i = 0; i < 9; ++i) EXPECT_TRUE(std::equal(d.px.begin() + i * 4, d.px.begin() + i * 4 + 3, before.px.begin() + i * 4));
    }
    // A negative x is clipped at the left edge: only the overlap is touched, and it is reported.
    Pic d = Fill(4, 2, 0xFF000000);
    EffectResult r = DrawLayerOnto(opaque.cview(), 256, d.view(), -2, 0);
    // The rectangle is inclusive: at x = -2 the 3-wide source covers only column 0, over both rows
    // of the 2-high destination.
    EXPECT_EQ(r.dirty, (LayerRect{0, 0, 0, 1}));
    // Column 0 takes the source's blue byte 0x99; column 1 keeps the black fill.
    EXPECT_EQ(d.at(0, 0)[0], 0x99);
    EXPECT_EQ(d.at(1, 0)[0], 0x00);
    // Opacity 0 draws nothing and leaves the alpha flag alone.
    r = DrawLayerOnto(opaque.cview(), 0, d.view(), 0, 0);
    EXPECT_EQ(r.alpha, AlphaChange::Keep);
    EXPECT_FALSE(r.drawn);
    // Where rounding carries a colour past 0 the result stops at 0 (unclamped it would wrap to 255).
    Pic one = Fill(1, 1, 0x00FFFFFF);
    const Pic black = Fill(1, 1, 0xFF000000);
    // Black at 128 over transparent white: na = -((128 * -255 + 255) >> 8) = 127, the share is 255
    // * 256 / 127 = 514, and the blue step -255 * 128 * 514 >> 16 = -256 takes 255 to -1, clamped
    // to 0.
    DrawLayerOnto(black.cview(), 128, one.view(), 0, 0);
    EXPECT_EQ(one.at(0, 0)[0], 0);
    EXPECT_EQ(one.at(0, 0)[3], 127);
    // No pixels: nothing.
    EXPECT_EQ(DrawLayerOnto(ConstPixelView(), 256, d.view(), 0, 0).status, EffectStatus::NoPixels);
    EXPECT_EQ(DrawLayerOnto(opaque.cview(), 256, PixelView{}, 0, 0).status, EffectStatus::NoPixels);
    // A picture drawn onto itself at an offset reads the original.
    Pic self = Noise(4, 4, 5);
    // The expected picture is computed first; DrawRef takes its destination by value, so it works
    // on an untouched copy.
    const Pic want = DrawRef(self, 256, self, 1, 1, false, 256);
    DrawLayerOnto(self.cview(), 256, self.view(), 1, 1);
    EXPECT_EQ(self, want);
}

// f + (((g - f) * a) >> 8) per byte, a = t + 1 below 256, 256 from there; kept to 0..255.
Pic CrossfadeRef(const Pic& f, const Pic& g, Pic dst, int64_t x, int64_t y, int64_t t) {
    // a is t + 1 below 256 and 256 from there on: t = 255 or larger gives the second picture
    // exactly, t = -1 gives the first, and more negative t moves away from the second and is
    // clamped. 128 bits keep INT64_MIN + 1 times a byte difference from overflowing.
    const __int128 a = t < 256 ? static_cast<__int128>(t) + 1 : 256;
    // The overlap is bounded by the smaller of the two sources in each direction.
    const int w = std::min(f.w, g.w), h = std::min(f.h, g.h);
    for (int sy = 0; sy < h; ++sy)
        for (int sx = 0; sx < w; ++sx) {
            if (x + sx < 0 || y + sy < 0 || x + sx >= dst.w || y + sy >= dst.h) continue;
            for (int c = 0; c < 4; ++c) {
                // The shift of a negative product rounds toward negative infinity.
                __int128 v = f.at(sx, sy)[c] + (((g.at(sx, sy)[c] - f.at(sx, sy)[c]) * a) >> 8);
                dst.at(x + sx, y + sy)[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    return dst;
}

class EffectsTransitions : public testing::Test {
protected:
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};
};

TEST_F(EffectsTransitions, CrossfadeAtStartMiddleAndEnd) {
    const Pic first = Noise(6, 5, 6), second = Noise(6, 5, 7), dst = Noise(8, 7, 8);
    for (PixelLevel level : {PixelLevel::Scalar, BestPixelLevel(PixelLevel::Avx2)}) {
        const PixelRoutines& routines = RoutinesForLevel(level);
        for (int64_t t : {int64_t{0}, int64_t{1}, int64_t{128}, int64_t{254}, int64_t{255}, int64_t{256},
                          int64_t{1000}, int64_t{-1}, int64_t{-7}, INT64_MIN, INT64_MAX}) {
            for (int64_t x : {0, 2, -3}) {
                SCOPED_TRACE(testing::Message() << PixelLevelName(level) << " t " << t << " x " << x);
                Pic out = dst;
                // y is fixed at 1, so the bottom source row falls outside the 7-high destination.
                EffectResult r = CrossfadeLayers(routines, first.cview(), second.cview(), out.view(), x, 1, t);
                ASSERT_EQ(r.status, EffectStatus::Ok);
                EXPECT_EQ(out, CrossfadeRef(first, second, dst, x, 1, t));
            }
        }
    }
    // t = 255: exactly the second picture; t = 0: the first weighted 1/256 towards the second.
    Pic out(6, 5);
    CrossfadeLayers(ScalarRoutines(), first.cview(), second.cview(), out.view(), 0, 0, 255);
    EXPECT_EQ(out, second);
    CrossfadeLayers(ScalarRoutines(), first.cview(), second.cview(), out.view(), 0, 0, 0);
    // At t = 0 the weight is 1, so the step is the difference shifted by 8: 0 for a difference
    // that is not negative, -1 for a negative one.
    EXPECT_EQ(out.at(2, 3)[1], first.at(2, 3)[1] + ((second.at(2, 3)[1] - first.at(2, 3)[1]) >> 8));
    // A smaller second picture cuts the overlap: nothing is read beyond it.
    const Pic small = Noise(3, 2, 9);
    Pic cut = dst;
    EffectResult r = CrossfadeLayers(ScalarRoutines(), first.cview(), small.cview(), cut.view(), 1, 1, 100);
    // The 3 by 2 second picture placed at (1, 1) covers columns 1..3 and rows 1..2, the inclusive
    // dirty rectangle.
    EXPECT_EQ(r.dirty, (LayerRect{1, 1, 3, 2}));
    EXPECT_EQ(cut, CrossfadeRef(first, small, dst, 1, 1, 100));
    // Written into one of its own sources, the cross-fade reads the originals.
    Pic into = first;
    CrossfadeLayers(ScalarRoutines(), into.cview(), second.cview(), into.view(), 1, 0, 50);
    // The reference starts from an untouched copy of the first picture, which is also what it
    // reads.
    EXPECT_EQ(into, CrossfadeRef(first, second, first, 1, 0, 50));
    // A picture without pixels: nothing happens.
    EXPECT_EQ(CrossfadeLayers(ScalarRoutines(), first.cview(), ConstPixelView(), out.view(), 0, 0, 9).status,
              EffectStatus::NoPixels);
}

// The rule transition's weight table and per-pixel mix, from the formulas.
Pic RuleRef(const Pic& a, const Pic& b, const Pic& rule, Pic dst, int64_t x, int64_t y, int64_t progress,
            int64_t softness) {
    // Progress is clamped to 0..255 and softness to 0..256; g counts down from 256 as progress
    // rises.
    const int c = static_cast<int>(std::clamp<int64_t>(progress, 0, 255));
    const int s = static_cast<int>(std::clamp<int64_t>(softness, 0, 256));
    const int g = 256 - c;
    const int w = std::min({a.w, b.w, rule.w}), h = std::min({a.h, b.h, rule.h});
    for (int sy = 0; sy < h; ++sy) {
        for (int sx = 0; sx < w; ++sx) {
            if (x + sx < 0 || y + sy < 0 || x + sx >= dst.w || y + sy >= dst.h) continue;
            uint8_t* d = dst.at(x + sx, y + sy);
            const uint8_t *pa = a.at(sx, sy), *pb = b.at(sx, sy);
            // Progress 0 copies the first picture; g <= 1, which only progress 255 reaches, copies
            // the second.
            if (c == 0) {
                std::copy_n(pa, 4, d);
                continue;
            }
            if (g <= 1) {
                std::copy_n(pb, 4, d);
                continue;
            }
            // Only the rule's channel 0, its blue byte, decides the mix.
            const int v = rule.at(sx, sy)[0];
            int t;
            // Full softness is a hard edge: a rule value below the progress takes the second
            // picture (t = 0), any other takes the first (t = 256).
            if (s == 256) {
                t = v < c ? 0 : 256;
            } else {
                // Otherwise the weight rises with the rule value and falls with progress. At
                // progress 128, softness 0: e = 128, t = 129. At softness 128, rule 0: e = 8192 +
                // 128 - 16384 = -8064, so t is at most 1 and the second picture is kept.
                int e = g * (s >> 1) + g + ((v * s) >> 1) - 128 * s;
                t = e < 256 ? e + 1 : 256;
            }
            // t = 256 gives the first picture exactly; t of 1 or less gives the second.
            for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(t > 1 ? pb[k] - ((t * (pb[k] - pa[k])) >> 8) : pb[k]);
        }
    }
    return dst;
}

TEST_F(EffectsTransitions, RuleAtStartMiddleAndEnd) {
    const Pic a = Noise(7, 6, 10), b = Noise(7, 6, 11), rule = Noise(7, 6, 12), dst = Noise(9, 8, 13);
    for (int64_t progress : {int64_t{0}, int64_t{1}, int64_t{64}, int64_t{128}, int64_t{200}, int64_t{254},
                             int64_t{255}, int64_t{300}, int64_t{-4}}) {
        // 999 is clamped to 256, the hard edge.
        for (int64_t softness : {0, 1, 16, 128, 255, 256, 999}) {
            SCOPED_TRACE(testing::Message() << "progress " << progress << " softness " << softness);
            Pic out = dst;
            // Placed at (1, -1), the top source row falls above the destination and is dropped.
            ASSERT_EQ(RuleTransition(a.cview(), b.cview(), rule.cview(), out.view(), 1, -1, progress, softness).status,
                      EffectStatus::Ok);
            EXPECT_EQ(out, RuleRef(a, b, rule, dst, 1, -1, progress, softness));
        }
    }
    // Hard edge at 128: the first picture where the rule's blue byte is at least 128.
    Pic out(7, 6);
    RuleTransition(a.cview(), b.cview(), rule.cview(), out.view(), 0, 0, 128, 256);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) {
            const Pic& want = rule.at(x, y)[0] >= 128 ? a : b;
            EXPECT_TRUE(std::equal(out.at(x, y), out.at(x, y) + 4, want.at(x, y)));
        }
    // Start and end.
    RuleTransition(a.cview(), b.cview(), rule.cview(), out.view(), 0, 0, 0, 100);
    EXPECT_EQ(out, a);
    RuleTransition(a.cview(), b.cview(), rule.cview(), out.view(), 0, 0, 255, 100);
    EXPECT_EQ(out, b);
    // Any missing picture: nothing.
    EXPECT_EQ(RuleTransition(a.cview(), b.cview(), ConstPixelView(), out.view(), 0, 0, 9, 9).status,
              EffectStatus::NoPixels);
}

TEST_F(EffectsTransitions, WorkerStripesGiveTheSameBytes) {
    const Pic a = Noise(64, 40, 14), b = Noise(64, 40, 15), rule = Noise(64, 40, 16);
    Pic single(64, 40), striped(64, 40);
    RuleTransition(a.cview(), b.cview(), rule.cview(), single.view(), 0, 0, 100, 64);
    engine.graphics.workers = std::make_unique<PixelWorkers>();
    ASSERT_TRUE(engine.graphics.workers->start(2));
    engine.graphics.settings.inlineBlendPixels = 0;
    // The same stripes object is passed to each operation as its last argument; the first call of
    // each pair runs without it.
    EngineStripes stripes(engine);
    RuleTransition(a.cview(), b.cview(), rule.cview(), striped.view(), 0, 0, 100, 64, &stripes);
    EXPECT_EQ(single, striped);
    CrossfadeLayers(ScalarRoutines(), a.cview(), b.cview(), single.view(), 0, 0, 77);
    CrossfadeLayers(ScalarRoutines(), a.cview(), b.cview(), striped.view(), 0, 0, 77, &stripes);
    EXPECT_EQ(single, striped);
    // Both targets are reset to the same picture because drawing blends into what the destination
    // already holds.
    single = b;
    striped = b;
    DrawLayerOnto(a.cview(), 200, single.view(), 3, -2);
    DrawLayerOnto(a.cview(), 200, striped.view(), 3, -2, &stripes);
    EXPECT_EQ(single, striped);
    engine.graphics.workers->stop();
}

TEST(EffectsTransitionsCheck, DestinationsNeeded) {
    struct Case {
        LayerOperation op;
        int needed;
    };
    for (Case c : {Case{LayerOperation::Draw, 1}, Case{LayerOperation::DrawWithDestinationOpacity, 1},
                   Case{LayerOperation::Crossfade, 2}, Case{LayerOperation::Rule, 3},
                   Case{LayerOperation::Difference, 1}, Case{LayerOperation::Same, 1}}) {
        for (int given = 0; given <= 3; ++given)
            EXPECT_EQ(CheckDestinations(c.op, given), given >= c.needed ? 0 : 101298) << c.needed << " " << given;
    }
}

TEST(EffectsCompare, DifferenceAndEquality) {
    Pic src = Noise(4, 3, 17);
    Pic dst = Noise(6, 4, 18);
    // Make some pixels equal at the placed positions.
    std::copy_n(src.at(0, 0), 4, dst.at(2, 1));
    std::copy_n(src.at(3, 2), 4, dst.at(5, 3));
    for (bool same : {false, true}) {
        Pic out = dst;
        // From the expectations: with same false a pixel that differs keeps the source's bytes and
        // an equal one becomes zero; with same true it is the other way round.
        EffectResult r = ComparePictures(src.cview(), out.view(), 2, 1, same);
        ASSERT_EQ(r.status, EffectStatus::Ok);
        EXPECT_EQ(r.alpha, AlphaChange::Set);
        // The 4 by 3 source at (2, 1) reaches exactly the destination's last column 5 and last row
        // 3.
        EXPECT_EQ(r.dirty, (LayerRect{2, 1, 5, 3}));
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                const uint8_t* d = out.at(x, y);
                // Pixels left of or above the placed source keep the destination's bytes.
                if (x < 2 || y < 1) {
                    EXPECT_TRUE(std::equal(d, d + 4, dst.at(x, y)));
                    continue;
                }
                const uint8_t* s = src.at(x - 2, y - 1);
                const bool equal = std::equal(s, s + 4, dst.at(x, y));
                const uint8_t zero[4] = {0, 0, 0, 0};
                const uint8_t* want = equal == same ? s : zero;
                EXPECT_TRUE(std::equal(d, d + 4, want)) << x << "," << y;
            }
        }
    }
}

TEST(EffectsTrimMargin, TrimToVisiblePixels) {
    Pic p(8, 6);  // all transparent
    // With no visible pixel the whole picture is returned, whatever sides are asked for.
    EXPECT_EQ(TrimBounds(p.cview(), 15), (LayerRect{0, 0, 7, 5}));
    p.at(2, 1)[3] = 1;
    p.at(5, 4)[3] = 255;
    p.at(6, 2)[0] = 255;  // colour without alpha does not count
    struct Case {
        int sides;
        LayerRect want;
    };
    // 15 trims all four sides to the box of the two pixels with alpha, (2, 1) to (5, 4); 0 trims
    // none; each single side moves only its own edge. The coloured pixel at column 6 has alpha 0,
    // so the right edge stays 5.
    for (Case c : {Case{15, {2, 1, 5, 4}}, Case{0, {0, 0, 7, 5}}, Case{kTrimTop, {0, 1, 7, 5}},
                   Case{kTrimBottom, {0, 0, 7, 4}}, Case{kTrimLeft, {2, 0, 7, 5}}, Case{kTrimRight, {0, 0, 5, 5}}}) {
        EXPECT_EQ(TrimBounds(p.cview(), c.sides), c.want) << "sides " << c.sides;
    }
}

TEST(EffectsTrimMargin, MarginsGrowAndCut) {
    const Pic src = Noise(3, 2, 19);
    struct Case {
        Margins m;
        EffectStatus status;
        int w, h;
        AlphaChange alpha;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3, 0}, EffectStatus::Ok, 7, 4, AlphaChange::Set},
        {{0, 0, 0, 0}, EffectStatus::Ok, 3, 2, AlphaChange::Keep},
        {{-1, 0, 0, -1}, EffectStatus::Ok, 2, 1, AlphaChange::Keep},
        {{-1, -1, -1, -1}, EffectStatus::InvalidSize, 0, 0, AlphaChange::Keep},
        {{-3, 0, 1, 0}, EffectStatus::Ok, 1, 2, AlphaChange::Set},
        {{8190, 0, 0, 0}, EffectStatus::SizeOutOfRange, 0, 0, AlphaChange::Keep},
        {{INT64_MAX, 0, INT64_MAX, 0}, EffectStatus::SizeOutOfRange, 0, 0, AlphaChange::Keep},
    };
    int32_t w = 0, h = 0;
    // Margins far beyond any picture still add up exactly.
    EXPECT_EQ(MarginSize(3, 2, Margins{INT64_MIN, 0, INT64_MAX, 0}, w, h), EffectStatus::Ok);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(MarginSize(3, 2, Margins{INT64_MAX, 0, INT64_MAX, 0}, w, h), EffectStatus::SizeOutOfRange);
    // The two large negative margins together remove far more than the 3 columns, so the size is
    // invalid rather than out of range.
    EXPECT_EQ(MarginSize(3, 2, Margins{INT64_MIN, 0, INT64_MIN, 0}, w, h), EffectStatus::InvalidSize);
    // -2^50 and 2^50 + 1 add up to 1, so the width is 3 + 1 = 4.
    EXPECT_EQ(MarginSize(3, 2, Margins{-(int64_t{1} << 50), 0, (int64_t{1} << 50) + 1, 0}, w, h), EffectStatus::Ok);
    EXPECT_EQ(w, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m.left << " " << c.m.top << " " << c.m.right << " " << c.m.bottom);
        ASSERT_EQ(MarginSize(3, 2, c.m, w, h), c.status);
        if (c.status != EffectStatus::Ok) continue;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        Pic out(w, h);
        EffectResult r = AddMargins(src.cview(), c.m, out.view());
        ASSERT_EQ(r.status, EffectStatus::Ok);
        EXPECT_EQ(r.alpha, c.alpha);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // A target pixel maps back to the source by subtracting the left and top margins;
                // negative margins make this skip the cut rows and columns.
                const int64_t sx = x - c.m.left, sy = y - c.m.top;
                const bool inside = sx >= 0 && sy >= 0 && sx < 3 && sy < 2;
                // Margin pixels are 0x80 in each colour byte with alpha 0.
                const uint8_t grey[4] = {0x80, 0x80, 0x80, 0};
                const uint8_t* want = inside ? src.at(sx, sy) : grey;
                EXPECT_TRUE(std::equal(out.at(x, y), out.at(x, y) + 4, want)) << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace kr::effects
