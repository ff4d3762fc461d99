// Image filters against small references written straight from their formulas.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <array>
#include <map>
#include <set>
#include <random>
#include <vector>

#include "graphics/effects/filters.h"
#include "graphics/effects_pic.h"

namespace kr::effects {
namespace {

using namespace fixture;

LayerRect Rect(int64_t l, int64_t t, int64_t r, int64_t b) { return {l, t, r, b}; }

// Runs one filter into a fresh picture of the size the filter asks for.
Pic Filter(const FilterRequest& req, const Pic& src, EffectResult* result = nullptr) {
    // The filter decides the output size: the rectangle for most filters, but the whole layer for
    // fill and monochrome, as the tests below show.
    int32_t w = 0, h = 0;
    EXPECT_EQ(FilterOutputSize(req, src.w, src.h, w, h), EffectStatus::Ok);
    Pic out(w, h);
    // The source is passed as a read-only view and the destination as a writable view; tests
    // further down pass the same picture as both.
    EffectResult r = ApplyFilter(req, src.cview(), out.view());
    EXPECT_EQ(r.status, EffectStatus::Ok);
    if (result) *result = r;
    return out;
}

FilterRequest Req(int code, LayerRect rect, int64_t p = 0, int64_t q = 0) {
    FilterRequest r;
    r.code = code;
    r.rect = rect;
    r.p = p;
    r.q = q;
    return r;
}

// Saturates to the byte range, as the brightness references need.
int Clamp(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, 255)); }

// A pointwise filter's reference: f(source pixel) -> output pixel, over the rectangle.
Pic PointRef(const Pic& src, LayerRect r, const std::function<void(const uint8_t*, uint8_t*)>& f) {
    // The rectangle's bounds are inclusive, hence the +1 on each side.
    Pic out(static_cast<int>(r.right - r.left + 1), static_cast<int>(r.bottom - r.top + 1));
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) f(src.at(static_cast<int>(r.left) + x, static_cast<int>(r.top) + y), out.at(x, y));
    return out;
}

TEST(EffectsFilters, PointwiseFiltersMatchTheirFormulas) {
    // Judging by the rectangles used with it, Noise's first two arguments are the width and
    // height.
    const Pic src = Noise(7, 5, 1);
    const LayerRect r = Rect(1, 1, 5, 3);
    struct Case {
        int code;
        int64_t p;
        std::function<void(const uint8_t*, uint8_t*)> f;
    };
    const std::vector<Case> cases = {
        {kFilterBrightness, 0, [](const uint8_t* s, uint8_t* d) {
             for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(Clamp(s[c] - 128));
             d[3] = s[3];
         }},
        {kFilterBrightness, 200, [](const uint8_t* s, uint8_t* d) {
             for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(Clamp(s[c] + 72));
             d[3] = s[3];
         }},
        {kFilterBrightness, 256, [](const uint8_t* s, uint8_t* d) {
             for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(Clamp(s[c] + 128));
             d[3] = s[3];
         }},
        {kFilterNegative, 1, [](const uint8_t* s, uint8_t* d) {
             for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(255 - s[c]);
             d[3] = s[3];
         }},
        {kFilterColourBalance, 0x20C080, [](const uint8_t* s, uint8_t* d) {
             // red k = 0x20 (towards black), green k = 0xC0 (towards white), blue k = 0x80.
             d[0] = s[0];
             d[1] = static_cast<uint8_t>(s[1] + (((255 - s[1]) * (0xC0 - 128)) >> 7));
             d[2] = static_cast<uint8_t>(s[2] - ((s[2] * (128 - 0x20)) >> 7));
             d[3] = s[3];
         }},
        {kFilterSaturation, 40, [](const uint8_t* s, uint8_t* d) {
             // g is the truncated mean of the three colours. P 40 moves each channel 88/128 of the
             // way to grey. For example, s = 200 and g = 110 give (−90 × 88) >> 7 = −62, so s
             // becomes 138.
             int g = (s[0] + s[1] + s[2]) / 3;
             for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(s[c] + (((g - s[c]) * (128 - 40)) >> 7));
             d[3] = s[3];
         }},
        {kFilterSaturation, 256, [](const uint8_t* s, uint8_t* d) {
             // At P 256 each channel's distance from grey doubles. f is lowered until no channel
             // leaves 0..255, and the same f is used for all three, so the hue direction is kept.
             int g = (s[0] + s[1] + s[2]) / 3;
             int f = 128;
             for (int c = 0; c < 3; ++c) {
                 int diff = s[c] - g;
                 if (diff > 0 && s[c] + ((f * diff) >> 7) > 255) f = std::min(f, ((255 - s[c]) << 7) / diff);
                 if (diff < 0 && s[c] + ((f * diff) >> 7) < 0) f = std::min(f, (-128 * s[c]) / diff);
             }
             for (int c = 0; c < 3; ++c) {
                 int v = s[c] + ((f * (s[c] - g)) >> 7);
                 EXPECT_GE(v, 0);
                 EXPECT_LE(v, 255);
                 d[c] = static_cast<uint8_t>(v);
             }
             d[3] = s[3];
         }},
        {kFilterSepia, 0, [](const uint8_t* s, uint8_t* d) {
             // The weights sum to 1024, so l is the weighted luma scaled by 2^20. Each channel is
             // that luma shifted by its own offset and clamped at one end.
             int64_t l = (117 * s[0] + 601 * s[1] + 306 * s[2]) * int64_t{1024};
             d[0] = static_cast<uint8_t>(std::max<int64_t>(0, (l - 46347025) / 1048576));
             d[1] = static_cast<uint8_t>(std::max<int64_t>(0, (l - 287585) / 1048576));
             d[2] = static_cast<uint8_t>(std::min<int64_t>(255, (l + 18748416) >> 20));
             d[3] = s[3];
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " P " << c.p);
        // The output covers only the rectangle, so the reference is built over the same rectangle.
        EXPECT_EQ(Filter(Req(c.code, r, c.p), src), PointRef(src, r, c.f));
    }
}

TEST(EffectsFilters, IdentityCases) {
    const Pic src = Noise(9, 6, 2);
    const LayerRect whole = Rect(0, 0, 8, 5);
    struct Case {
        int code;
        int64_t p;
    };
    // These parameters are each filter's neutral point: brightness and saturation 128, balance
    // 0x80 on all three channels, mosaic 0 or 1, scatter 1, and zero swirl or wave.
    for (Case c : {Case{kFilterBrightness, 128}, Case{kFilterColourBalance, 0x808080}, Case{kFilterSaturation, 128},
                   Case{kFilterMosaic, 1}, Case{kFilterMosaic, 0}, Case{kFilterSwirl, 0}, Case{kFilterCopy, 0},
                   Case{kFilterScatter, 1}, Case{kFilterHorizontalWave, 0}, Case{kFilterWave, 0}}) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " P " << c.p);
        FilterRequest req = Req(c.code, whole, c.p);
        // A generator is supplied for every case because scatter refuses to run without one.
        std::mt19937 random(5);
        req.random = &random;
        EXPECT_EQ(Filter(req, src), src);
    }
}

// Box average of the window [i - r, i + r] cut at 0 and n - 1, one line at a time.
Pic BlurRef(const Pic& src, int radius, bool horizontal, bool alpha) {
    Pic out(src.w, src.h);
    const int n = horizontal ? src.w : src.h;
    for (int y = 0; y < src.h; ++y) {
        for (int x = 0; x < src.w; ++x) {
            const int i = horizontal ? x : y;
            // The window is clipped, not padded. At i = 0 with radius 2 it averages pixels 0..2,
            // three samples.
            const int lo = std::max(i - radius, 0), hi = std::min(i + radius, n - 1);
            for (int c = 0; c < 4; ++c) {
                unsigned sum = 0;
                for (int k = lo; k <= hi; ++k) sum += horizontal ? src.at(k, y)[c] : src.at(x, k)[c];
                // The division truncates, so the reference matches the filter's integer mean
                // exactly.
                out.at(x, y)[c] = static_cast<uint8_t>(sum / static_cast<unsigned>(hi - lo + 1));
            }
            // Without alpha use, the alpha byte is copied rather than averaged.
            if (!alpha) out.at(x, y)[3] = src.at(x, y)[3];
        }
    }
    return out;
}

Pic Crop(const Pic& src, LayerRect r) {
    return PointRef(src, r, [](const uint8_t* s, uint8_t* d) { std::copy_n(s, 4, d); });
}

TEST(EffectsFilters, BlursMatchTheWindowAverage) {
    const Pic src = Noise(11, 8, 3);
    const LayerRect r = Rect(2, 1, 9, 6);
    const Pic part = Crop(src, r);
    for (bool alpha : {false, true}) {
        for (int64_t p : {0, 1, 2, 3, 7, 256}) {
            SCOPED_TRACE(testing::Message() << "P " << p << " alpha " << alpha);
            // P 0 counts as radius 1, and P 256 exceeds every line here, so it averages each whole
            // line.
            const int radius = static_cast<int>(std::max<int64_t>(p, 1));
            const Pic h = BlurRef(part, radius, true, alpha);
            // A box blur is the horizontal pass followed by a vertical pass over its result.
            const Pic hv = BlurRef(h, radius, false, alpha);
            // The direct and the running-sum versions must agree exactly.
            for (int code : {kFilterBoxBlur, kFilterBoxBlurRunning}) {
                FilterRequest req = Req(code, r, p);
                req.alphaUsed = alpha;
                EXPECT_EQ(Filter(req, src), hv) << "code " << code;
            }
            FilterRequest req = Req(kFilterHorizontalBlur, r, p);
            req.alphaUsed = alpha;
            EXPECT_EQ(Filter(req, src), h);
            req.code = kFilterVerticalBlur;
            // The vertical-only blur starts from the unblurred part, not from h.
            EXPECT_EQ(Filter(req, src), BlurRef(part, radius, false, alpha));
        }
    }
}

TEST(EffectsFilters, BlurKeepsAlphaUnlessItIsUsed) {
    const Pic src = Noise(6, 6, 4);
    FilterRequest req = Req(kFilterBoxBlur, Rect(0, 0, 5, 5), 2);
    const Pic kept = Filter(req, src);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(kept.at(x, y)[3], src.at(x, y)[3]);
    req.alphaUsed = true;
    const Pic averaged = Filter(req, src);
    // With this noise, the averaged alpha at (2, 2) differs from the source, which shows the alpha
    // was blended.
    EXPECT_NE(averaged.at(2, 2)[3], src.at(2, 2)[3]);
    // A one-pixel-wide rectangle: only the vertical average is left.
    FilterRequest column = Req(kFilterBoxBlur, Rect(3, 0, 3, 5), 1);
    EXPECT_EQ(Filter(column, src), BlurRef(Crop(src, Rect(3, 0, 3, 5)), 1, false, false));
}

TEST(EffectsFilters, MonochromeAndFillChangeOnlyTheRectangle) {
    const Pic src = Noise(6, 5, 5);
    const LayerRect r = Rect(1, 2, 4, 3);
    auto inside = [&](int x, int y) { return x >= 1 && x <= 4 && y >= 2 && y <= 3; };

    // In place: the source's own view is written.
    Pic inPlace = src;
    // The same buffer is both source and destination, and the result reports the rectangle as
    // dirty.
    EffectResult res = ApplyFilter(Req(kFilterMonochrome, r, 100), inPlace.cview(), inPlace.view());
    ASSERT_EQ(res.status, EffectStatus::Ok);
    EXPECT_EQ(res.dirty, r);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            const uint8_t* s = src.at(x, y);
            const uint8_t* d = inPlace.at(x, y);
            if (!inside(x, y)) {
                EXPECT_TRUE(std::equal(s, s + 4, d));
                continue;
            }
            // With P 100, the reference's threshold on the sum of the three colour bytes is 300.
            const uint8_t v = s[0] + s[1] + s[2] >= 300 ? 255 : 0;
            EXPECT_EQ(d[0], v);
            EXPECT_EQ(d[1], v);
            EXPECT_EQ(d[2], v);
            EXPECT_EQ(d[3], s[3]);
        }
    }
    // To a destination: a full copy of the source, changed inside the rectangle.
    EXPECT_EQ(Filter(Req(kFilterMonochrome, r, 100), src), inPlace);

    struct FillCase {
        int variant;
        int64_t p;
        LayerRect rect;
        uint8_t expect[4];  // -1 in the mask below: keep
        bool keepColour;
        AlphaChange alpha;
    };
    const std::vector<FillCase> fills = {
        {kFillColour, 0x123456, r, {0x56, 0x34, 0x12, 255}, false, AlphaChange::Keep},
        {kFillAlpha, 0x80, r, {0, 0, 0, 0x80}, true, AlphaChange::Set},
        {kFillAlpha, 0xFF, r, {0, 0, 0, 0xFF}, true, AlphaChange::Set},  // not the whole layer
        {kFillAlpha, 0x1FF, Rect(0, 0, 5, 4), {0, 0, 0, 0xFF}, true, AlphaChange::Clear},
        {kFillArgb, 0xFF102030, Rect(0, 0, 5, 4), {0x30, 0x20, 0x10, 0xFF}, false, AlphaChange::Clear},
        {kFillArgb, 0x7F102030, Rect(0, 0, 5, 4), {0x30, 0x20, 0x10, 0x7F}, false, AlphaChange::Set},
    };
    for (const FillCase& f : fills) {
        SCOPED_TRACE(testing::Message() << "variant " << f.variant << " P " << f.p);
        FilterRequest req = Req(kFilterFill, f.rect, f.p);
        req.fillVariant = f.variant;
        Pic out = src;
        res = ApplyFilter(req, out.cview(), out.view());
        ASSERT_EQ(res.status, EffectStatus::Ok);
        EXPECT_EQ(res.alpha, f.alpha);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                const bool in = x >= f.rect.left && x <= f.rect.right && y >= f.rect.top && y <= f.rect.bottom;
                for (int c = 0; c < 4; ++c) {
                    // keepColour rows change only byte 3; their colour bytes must stay as in the
                    // source.
                    const uint8_t want = in && !(f.keepColour && c < 3) ? f.expect[c] : src.at(x, y)[c];
                    ASSERT_EQ(out.at(x, y)[c], want) << x << "," << y << " byte " << c;
                }
            }
        }
    }
    FilterRequest bad = Req(kFilterFill, r, 0);
    // Variant 4 is outside the fill variants and is refused with BadMethod.
    bad.fillVariant = 4;
    Pic out = src;
    EXPECT_EQ(ApplyFilter(bad, out.cview(), out.view()).status, EffectStatus::BadMethod);
}

TEST(EffectsFilters, MirrorsAndCopiesOfRectangles) {
    const Pic src = Noise(6, 4, 6);
    const LayerRect r = Rect(1, 1, 4, 3);
    const Pic lr = Filter(Req(kFilterMirrorLeftRight, r, 1), src);
    const Pic tb = Filter(Req(kFilterMirrorTopBottom, r, 1), src);
    const Pic copy = Filter(Req(kFilterCopyWithAttributes, r), src);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Column x of the left-right mirror reads source column 4 − x, that is right − x. The
            // top-bottom mirror likewise reads row 3 − y.
            EXPECT_TRUE(std::equal(lr.at(x, y), lr.at(x, y) + 4, src.at(4 - x, 1 + y)));
            EXPECT_TRUE(std::equal(tb.at(x, y), tb.at(x, y) + 4, src.at(1 + x, 3 - y)));
            EXPECT_TRUE(std::equal(copy.at(x, y), copy.at(x, y) + 4, src.at(1 + x, 1 + y)));
        }
    }
    // On the whole layer: column W - 1 - x; mirroring twice gives the picture back.
    const LayerRect whole = Rect(0, 0, 5, 3);
    const Pic once = Filter(Req(kFilterMirrorLeftRight, whole), src);
    // Output column 0 reads source column 5, the last one.
    EXPECT_TRUE(std::equal(once.at(0, 2), once.at(0, 2) + 4, src.at(5, 2)));
    EXPECT_EQ(Filter(Req(kFilterMirrorLeftRight, whole), once), src);
}

// Mosaic reference: pixels are in the same block when floor((x - cx) / s) and
// floor((y - cy) / s) agree, cx = floor((x1 + 1) / 2) in layer columns.
Pic MosaicRef(const Pic& src, LayerRect r, int s) {
    // This is floor division for negative offsets. For example, d = −1 with s = 3 gives −((1 + 2)
    // / 3) = −1, not 0.
    auto block = [s](int64_t v, int64_t centre) {
        int64_t d = v - centre;
        return d >= 0 ? d / s : -((-d + s - 1) / s);
    };
    // The centre depends only on the right and bottom edges. For example, Rect(3, 2, 11, 8) gives
    // cx = 6 and cy = 4, so blocks need not start at the rectangle's corner.
    const int64_t cx = (r.right + 1) / 2, cy = (r.bottom + 1) / 2;
    std::map<std::pair<int64_t, int64_t>, std::array<uint64_t, 4>> sums;  // 3 sums and a count
    for (int64_t y = r.top; y <= r.bottom; ++y) {
        for (int64_t x = r.left; x <= r.right; ++x) {
            auto& e = sums[{block(x, cx), block(y, cy)}];
            for (int c = 0; c < 3; ++c) e[c] += src.at(static_cast<int>(x), static_cast<int>(y))[c];
            e[3] += 1;
        }
    }
    Pic out(static_cast<int>(r.right - r.left + 1), static_cast<int>(r.bottom - r.top + 1));
    for (int64_t y = r.top; y <= r.bottom; ++y) {
        for (int64_t x = r.left; x <= r.right; ++x) {
            const auto& e = sums[{block(x, cx), block(y, cy)}];
            uint8_t* d = out.at(static_cast<int>(x - r.left), static_cast<int>(y - r.top));
            // Each colour is the truncated block mean, and alpha stays per pixel.
            for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(e[c] / e[3]);
            d[3] = src.at(static_cast<int>(x), static_cast<int>(y))[3];
        }
    }
    return out;
}

TEST(EffectsFilters, MosaicBlocksAreCentredOnTheGrid) {
    const Pic src = Noise(13, 10, 7);
    // The last rectangle is a single pixel.
    for (LayerRect r : {Rect(0, 0, 12, 9), Rect(3, 2, 11, 8), Rect(0, 0, 0, 0)}) {
        // Sizes of 13 and 40 reach or exceed the picture's width, leaving one or two blocks per
        // axis.
        for (int s : {2, 3, 4, 5, 13, 40}) {
            SCOPED_TRACE(testing::Message() << "size " << s << " rect " << r.left << "," << r.top);
            EXPECT_EQ(Filter(Req(kFilterMosaic, r, s), src), MosaicRef(src, r, s));
        }
    }
}

TEST(EffectsFilters, WavesFollowSineAndCosine) {
    const Pic src = Noise(12, 9, 8);
    const LayerRect r = Rect(1, 1, 10, 7);
    const double pi = 3.14159265358979323846;
    for (int code : {kFilterHorizontalWave, kFilterVerticalWave, kFilterWave}) {
        for (int64_t a : {1, 3, 50}) {
            for (int64_t q : {0, 45, -90, 720}) {
                Pic want(10, 7);
                for (int y = 0; y < 7; ++y) {
                    for (int x = 0; x < 10; ++x) {
                        // The angles are in degrees. For example, A 50, Q 90 and y 0 give dx = 50,
                        // which the clamp below turns into the last column.
                        int dx = code == kFilterVerticalWave ? 0 : static_cast<int>(a * std::sin((y + q) * pi / 180));
                        int dy = code == kFilterHorizontalWave ? 0 : static_cast<int>(a * std::cos((x + q) * pi / 180));
                        // The source is clamped to the rectangle and offset by its corner at (1,
                        // 1).
                        int sx = std::clamp(x + dx, 0, 9), sy = std::clamp(y + dy, 0, 6);
                        std::copy_n(src.at(1 + sx, 1 + sy), 4, want.at(x, y));
                    }
                }
                EXPECT_EQ(Filter(Req(code, r, a, q), src), want) << "code " << code << " A " << a << " Q " << q;
            }
        }
    }
    // Amplitudes far beyond the picture only clamp.
    EXPECT_EQ(Filter(Req(kFilterWave, r, INT64_MAX, INT64_MIN), src).w, 10);
}

TEST(EffectsFilters, SwirlTurnsRingsByTheirAngle) {
    const Pic src = Noise(9, 7, 9);
    const LayerRect r = Rect(0, 0, 8, 6);
    const double pi = 3.14159265358979323846;
    for (int64_t p : {900, -450, 3600, 17}) {
        // Here cx = 4 and cy = 3, and n = (√130 + 1) / 2 + 1 = 6 + 1 = 7 rings.
        const int w = 9, h = 7, cx = w / 2, cy = h / 2;
        const int n = static_cast<int>((std::sqrt(double(w * w + h * h)) + 1) / 2) + 1;
        Pic want(w, h);
        for (int j = 0; j < h; ++j) {
            for (int k = 0; k < w; ++k) {
                const int i = static_cast<int>(std::sqrt(double((k - cx) * (k - cx) + (j - cy) * (j - cy))));
                // P is in tenths of a degree and falls off linearly with the ring. For example, P
                // 900 turns ring 0 by 90 degrees and ring 6 by 90 × 1/7.
                const double a = (p / 10.0) * (1.0 - double(i) / n) * pi / 180;
                const int c = static_cast<int>(std::cos(a) * 256), s = static_cast<int>(std::sin(a) * 256);
                // The rotation uses 8-bit fixed-point sine and cosine, and the result is clamped
                // into the picture.
                int sx = cx + (((cy - j) * s + (k - cx) * c) >> 8);
                int sy = cy + (((k - cx) * s + (j - cy) * c) >> 8);
                std::copy_n(src.at(std::clamp(sx, 0, w - 1), std::clamp(sy, 0, h - 1)), 4, want.at(k, j));
            }
        }
        EXPECT_EQ(Filter(Req(kFilterSwirl, r, p), src), want) << "P " << p;
    }
}

TEST(EffectsFilters, ScatterOnlyMovesColoursWithinThePicture) {
    const Pic src = Noise(10, 8, 10);
    FilterRequest req = Req(kFilterScatter, Rect(0, 0, 9, 7), 6);
    // Two generators with equal seeds must give identical scatters.
    std::mt19937 a(42), b(42);
    req.random = &a;
    const Pic first = Filter(req, src);
    req.random = &b;
    EXPECT_EQ(Filter(req, src), first);  // the same generator state gives the same picture
    // With this seed and P 6, at least one pixel moves.
    EXPECT_FALSE(first == src);
    std::multiset<uint32_t> before, after;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(first.at(x, y)[3], src.at(x, y)[3]);  // alpha stays in place
            // Colours are packed into 24 bits. Equal multisets mean the colours were only
            // rearranged, none created or lost.
            before.insert(src.at(x, y)[0] | src.at(x, y)[1] << 8 | src.at(x, y)[2] << 16);
            after.insert(first.at(x, y)[0] | first.at(x, y)[1] << 8 | first.at(x, y)[2] << 16);
        }
    }
    EXPECT_EQ(before, after);
    req.random = nullptr;  // the scatter needs the engine's generator
    Pic out(10, 8);
    EXPECT_EQ(ApplyFilter(req, src.cview(), out.view()).status, EffectStatus::BadMethod);
}

TEST(EffectsFilters, SizesAndRectangles) {
    struct Case {
        int64_t x0, y0, x1, y1;
        LayerRect want;
    };
    // Coordinates are clamped to the 10 × 8 layer even at the INT64 limits, and a left edge past
    // the right one gives the empty rectangle.
    for (Case c : {Case{0, 0, 99, 99, Rect(0, 0, 9, 7)}, Case{-5, -5, 3, 2, Rect(0, 0, 3, 2)},
                   Case{INT64_MIN, 2, INT64_MAX, 2, Rect(0, 2, 9, 2)}, Case{5, 0, 4, 7, LayerRect::Empty()}}) {
        EXPECT_EQ(ClampFilterRect(c.x0, c.y0, c.x1, c.y1, 10, 8), c.want);
    }
    int32_t w = 0, h = 0;
    // The width is 2..5, that is 4, and the height is 1.
    EXPECT_EQ(FilterOutputSize(Req(kFilterBrightness, Rect(2, 3, 5, 3)), 10, 8, w, h), EffectStatus::Ok);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 1);
    // Fill always gets the whole layer, whatever the rectangle.
    EXPECT_EQ(FilterOutputSize(Req(kFilterFill, Rect(2, 3, 5, 3)), 10, 8, w, h), EffectStatus::Ok);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 8);
    // FilterOutputSize does not clamp: a right edge of 10 on a 10-wide layer is out of range.
    EXPECT_EQ(FilterOutputSize(Req(kFilterBrightness, Rect(2, 3, 10, 3)), 10, 8, w, h), EffectStatus::SizeOutOfRange);
    EXPECT_EQ(FilterOutputSize(Req(kFilterBrightness, LayerRect::Empty()), 10, 8, w, h), EffectStatus::SizeOutOfRange);
    // Code 11 is refused as an unknown filter.
    EXPECT_EQ(FilterOutputSize(Req(11, Rect(0, 0, 1, 1)), 10, 8, w, h), EffectStatus::BadMethod);

    // A picture written into the wrong size, or with no pixels, is refused or left alone.
    const Pic src = Noise(4, 4, 11);
    // The rectangle needs a 4-wide destination, not 3.
    Pic wrong(3, 4);
    EXPECT_EQ(ApplyFilter(Req(kFilterNegative, Rect(0, 0, 3, 3)), src.cview(), wrong.view()).status,
              EffectStatus::SizeOutOfRange);
    // A default source view has no pixels and is refused before any size check.
    EXPECT_EQ(ApplyFilter(Req(kFilterNegative, Rect(0, 0, 3, 3)), ConstPixelView(), wrong.view()).status,
              EffectStatus::NoPixels);
}

TEST(EffectsFilters, ADestinationThatIsTheSourceReadsTheOriginal) {
    const Pic src = Noise(5, 5, 12);
    const LayerRect whole = Rect(0, 0, 4, 4);
    // These filters read pixels other than the one they write, so working in place must still read
    // the original picture.
    for (int code : {kFilterMirrorLeftRight, kFilterMirrorTopBottom, kFilterBoxBlur, kFilterSwirl, kFilterWave}) {
        // The expected result is made into a separate picture; P 300 and Q 30 are used for every
        // code.
        const Pic want = Filter(Req(code, whole, 300, 30), src);
        Pic same = src;
        ASSERT_EQ(ApplyFilter(Req(code, whole, 300, 30), same.cview(), same.view()).status, EffectStatus::Ok);
        EXPECT_EQ(same, want) << "code " << code;
    }
}

}  // namespace
}  // namespace kr::effects
