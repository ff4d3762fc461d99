// Scaling methods and rotation against small references written straight from their formulas.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "graphics/effects/effects_engine.h"
#include "graphics/effects/scaling.h"
#include "graphics/effects_pic.h"
#include "graphics/graphics_state.h"
#include "graphics/pixel_routines.h"
#include "graphics/pixel_workers.h"
#include "platform/platform.h"

namespace kr::effects {
namespace {

using namespace fixture;

// A smooth picture: the methods' weights then show as small differences, not noise.
Pic Gradient(int w, int h) {
    Pic p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* d = p.at(x, y);
            d[0] = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1));
            d[1] = static_cast<uint8_t>(y * 255 / std::max(h - 1, 1));
            d[2] = static_cast<uint8_t>((x * y) & 255);
            d[3] = static_cast<uint8_t>(255 - x);
        }
    return p;
}

// Builds a request from whole pixels by multiplying every coordinate by 100, because ScaleRequest
// holds hundredths of a pixel: a 9-pixel width becomes 900. Callers pass x1 and y1 as the last
// pixel inside the rectangle, not one past it, so a rectangle sw wide starting at x0 ends at x0 +
// sw - 1.
ScaleRequest Req(int method, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t w, int64_t h) {
    ScaleRequest r;
    r.method = method;
    r.x0 = x0 * 100;
    r.y0 = y0 * 100;
    r.x1 = x1 * 100;
    r.y1 = y1 * 100;
    r.width = w * 100;
    r.height = h * 100;
    return r;
}

// The target is req.width / 100 by req.height / 100 and starts all zero, so any pixel the scaler
// leaves unwritten compares as zero against the references, which also leave such pixels zero. The
// result is copied out only when asked for.
Pic Scale(const ScaleRequest& req, const Pic& src, EffectResult* result = nullptr) {
    Pic out(static_cast<int>(req.width / 100), static_cast<int>(req.height / 100));
    EffectResult r = ScalePicture(req, src.cview(), out.view());
    EXPECT_EQ(r.status, EffectStatus::Ok);
    if (result) *result = r;
    return out;
}

// Place of output index i in 8.8 fixed point over size source pixels: i / count is taken as a
// truncated 16.16 fraction, then multiplied by size and shifted down 8. The early truncation
// matters: i = 1, count = 100, size = 100 gives 65536 / 100 = 655, times 100 = 65500, shifted =
// 255, just short of 256.
int64_t Pos(int i, int count, int size) { return ((int64_t{i} * 65536 / count) * size) >> 8; }
// Clamps an accumulated channel back to a byte; the negative lobes of the bicubic and Lanczos
// kernels can push a weighted sum below 0 or above 255.
uint8_t Clamp(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// Bicubic: k(t) = 1 - 2t^2 + t^3 (t <= 1), 4 - 8t + 5t^2 - t^3 (1 < t <= 2), times 256 truncated;
// tap weight trunc(kx * ky / 256) over the taps inside the picture.
Pic BicubicRef(const Pic& src, int x0, int y0, int sw, int sh, int w, int h) {
    // Kernel at distance n / 256 pixels, scaled by 256 and truncated: n = 0 gives 256, n = 256
    // gives 1 - 2 + 1 = 0, n = 512 gives 4 - 16 + 20 - 8 = 0. With taps -1..2 and fractions 0..255
    // the distance never exceeds 512, so the second branch covers every case.
    auto k = [](int n) {
        double t = n / 256.0;
        double v = t <= 1 ? 1 - 2 * t * t + t * t * t : 4 - 8 * t + 5 * t * t - t * t * t;
        return static_cast<int64_t>(std::trunc(v * 256));
    };
    Pic out(w, h);
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            int64_t px = Pos(i, w, sw), py = Pos(j, h, sh);
            // The whole part of the place is added to the rectangle's corner and picks the anchor
            // pixel; the low 8 bits are the fraction used for the tap distances.
            int64_t ix = x0 + (px >> 8), iy = y0 + (py >> 8), fx = px & 255, fy = py & 255;
            // An anchor outside the picture leaves the whole output pixel at the zero the target
            // started with, even when some of its taps would fall inside.
            if (ix < 0 || ix >= src.w || iy < 0 || iy >= src.h) continue;  // stays zero
            int64_t acc[4] = {0, 0, 0, 0}, sum = 0;
            // A 4 by 4 neighbourhood from one before to two after the anchor; taps outside the
            // picture are skipped and their weight is left out of the sum, so the remaining
            // weights are renormalised at the edges.
            for (int r = -1; r <= 2; ++r) {
                for (int c = -1; c <= 2; ++c) {
                    if (ix + c < 0 || ix + c >= src.w || iy + r < 0 || iy + r >= src.h) continue;
                    // The product of the two kernel values is divided by 256 and truncated toward
                    // zero, so negative products round up toward zero rather than down.
                    int64_t wgt = static_cast<int64_t>(
                        std::trunc(double(k(std::abs(c * 256 - int(fx))) * k(std::abs(r * 256 - int(fy)))) / 256));
                    sum += wgt;
                    for (int ch = 0; ch < 4; ++ch) acc[ch] += wgt * src.at(ix + c, iy + r)[ch];
                }
            }
            // Guards the division when the weights of the taps inside happen to cancel to zero.
            if (sum == 0) sum = 1;
            // Each channel is the weighted sum divided by the weight total, truncated toward zero,
            // then clamped to 0..255.
            for (int ch = 0; ch < 4; ++ch) out.at(i, j)[ch] = Clamp(static_cast<int64_t>(std::trunc(double(acc[ch]) / sum)));
        }
    }
    return out;
}

// Lanczos: L(x) = sinc(x) sinc(x / 2) with pi = 3.1415926535; a tap is used when its place in
// the pixel sequence (row * width + column) lies in the picture.
Pic LanczosRef(const Pic& src, int x0, int y0, int sw, int sh, int w, int h) {
    // sinc with the fixed pi constant named in the comment above, and sinc(0) taken as 1 to avoid
    // dividing zero by zero.
    auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(3.1415926535 * t) / (3.1415926535 * t); };
    auto weight = [&](int n) {
        double x = n / 256.0;
        // Distances whose whole part exceeds 2 weigh zero; with taps -2..2 and fractions up to 255
        // the largest distance is 767 / 256, so no tap here reaches that cut. Weights are scaled
        // by 256 and truncated.
        double l = std::floor(x) > 2 ? 0.0 : sinc(x) * sinc(x / 2);
        return static_cast<int64_t>(std::trunc(l * 256));
    };
    Pic out(w, h);
    // Pixel count of the source, the bound of the linear tap index below.
    const int64_t total = int64_t{src.w} * src.h;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            int64_t px = Pos(i, w, sw), py = Pos(j, h, sh);
            int64_t ix = x0 + (px >> 8), iy = y0 + (py >> 8), fx = px & 255, fy = py & 255;
            if (ix < 0 || ix >= src.w || iy < 0 || iy >= src.h) continue;
            int64_t acc[4] = {0, 0, 0, 0}, sum = 0;
            for (int r = -2; r <= 2; ++r) {
                for (int c = -2; c <= 2; ++c) {
                    // The tap's index in row-major order: a tap past the right edge lands on the
                    // start of the next row instead of being skipped. With a 9-wide picture, ix =
                    // 8 and c = 1 give iy * 9 + 9, the first pixel of row iy + 1.
                    int64_t at = (iy + r) * src.w + (ix + c);
                    if (at < 0 || at >= total) continue;
                    // Unlike the bicubic reference the product of the two weights is kept whole,
                    // not divided by 256; the division by the weight total removes the scale.
                    int64_t wgt = weight(std::abs(256 * c - int(fx))) * weight(std::abs(256 * r - int(fy)));
                    sum += wgt;
                    for (int ch = 0; ch < 4; ++ch) acc[ch] += wgt * src.px[static_cast<size_t>(at) * 4 + ch];
                }
            }
            if (sum == 0) sum = 1;
            // Integer division truncates toward zero before clamping.
            for (int ch = 0; ch < 4; ++ch) out.at(i, j)[ch] = Clamp(acc[ch] / sum);
        }
    }
    return out;
}

// The reductions: n sample positions per direction at x0 + floor((n i + k) sw / (n w)).
Pic ReduceRef(int method, const Pic& src, int x0, int y0, int sw, int sh, int w, int h) {
    // Four samples per direction for the 4 by 4 reduction, two for the pairs and 2 by 2 methods.
    const int n = method == kScaleReduce4x4 ? 4 : 2;
    // Sample k of output index i: first + floor((n i + k) size / (n count)). For n = 2, size 16,
    // count 8, i = 3, k = 1: 7 * 16 / 16 = 7, so the sample is first + 7. The numerator is never
    // negative, so the division floors.
    auto sample = [&](int64_t first, int i, int k, int size, int count) {
        return first + (int64_t{n} * i + k) * size / (int64_t{n} * count);
    };
    Pic out(w, h);
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            std::vector<int64_t> xs, ys;
            for (int k = 0; k < n; ++k) {
                xs.push_back(sample(x0, i, k, sw, w));
                ys.push_back(sample(y0, j, k, sh, h));
            }
            auto inside = [](const std::vector<int64_t>& v, int limit) {
                return std::all_of(v.begin(), v.end(), [&](int64_t s) { return s >= 0 && s < limit; });
            };
            // If any sample in either direction falls outside the picture the output pixel is left
            // zero.
            if (!inside(xs, src.w) || !inside(ys, src.h)) continue;
            uint8_t* d = out.at(i, j);
            for (int ch = 0; ch < 4; ++ch) {
                // The 2 by 2 method treats the last output row differently: it averages only the
                // two horizontal samples on the first sample row, halved with a shift.
                if (method == kScaleReduce2x2 && j == h - 1) {
                    d[ch] = static_cast<uint8_t>((src.at(xs[0], ys[0])[ch] + src.at(xs[1], ys[0])[ch]) >> 1);
                    continue;
                }
                int sum = 0;
                for (int64_t y : ys) {
                    for (int64_t x : xs) {
                        // The pairs method first averages each sample with its right, lower and
                        // diagonal neighbours (clamped to the last column and row), truncating
                        // that average before it is added.
                        if (method == kScaleReducePairs) {
                            int64_t x1 = std::min<int64_t>(x + 1, src.w - 1), y1 = std::min<int64_t>(y + 1, src.h - 1);
                            sum += (src.at(x, y)[ch] + src.at(x1, y)[ch] + src.at(x, y1)[ch] + src.at(x1, y1)[ch]) / 4;
                        } else {
                            sum += src.at(x, y)[ch];
                        }
                    }
                }
                // The sum of n * n values is divided by n * n; for the pairs method that is four
                // truncated averages divided by 4.
                d[ch] = static_cast<uint8_t>(sum / (n * n));
            }
        }
    }
    return out;
}

// A source rectangle given by its top-left corner x0, y0 and size sw by sh in whole pixels, and
// the target size w by h.
struct Geometry {
    int x0, y0, sw, sh, w, h;
};

// Enlargements, reductions, odd ratios, rectangles inside and reaching outside the picture.
const std::vector<Geometry> kGeometries = {
    {0, 0, 9, 7, 9, 7},   {0, 0, 9, 7, 20, 15}, {0, 0, 9, 7, 4, 3},  {2, 1, 5, 5, 13, 8},
    {0, 0, 9, 7, 1, 1},   {-3, -2, 9, 7, 9, 7}, {5, 4, 8, 8, 11, 5}, {0, 0, 1, 1, 6, 4},
    {-50, 0, 9, 7, 9, 7}, {1, 1, 7, 5, 3, 2},
};

// Every geometry is checked on noise, where each tap shows, and on the gradient, where the weights
// show as small steps.
TEST(EffectsScaling, BicubicAndLanczosMatchTheirFormulas) {
    // Channel 0 rises with x to 255 at the last column, channel 1 likewise with y, channel 2 is x
    // * y wrapped to a byte, channel 3 falls with x. The max with 1 keeps a 1-pixel-wide or high
    // picture from dividing by zero.
    for (const Pic& src : {Noise(9, 7, 1), Gradient(9, 7)}) {
        for (const Geometry& g : kGeometries) {
            SCOPED_TRACE(testing::Message() << g.x0 << "," << g.y0 << " " << g.sw << "x" << g.sh << " -> " << g.w
                                            << "x" << g.h);
            // The inclusive corner is x0 + sw - 1 because Req takes the last pixel of the
            // rectangle.
            const ScaleRequest cubic = Req(kScaleBicubic, g.x0, g.y0, g.x0 + g.sw - 1, g.y0 + g.sh - 1, g.w, g.h);
            EXPECT_EQ(Scale(cubic, src), BicubicRef(src, g.x0, g.y0, g.sw, g.sh, g.w, g.h));
            // The Lanczos request is the bicubic one with only the method changed, so both see the
            // same rectangle and size.
            ScaleRequest lanczos = cubic;
            lanczos.method = kScaleLanczos;
            EXPECT_EQ(Scale(lanczos, src), LanczosRef(src, g.x0, g.y0, g.sw, g.sh, g.w, g.h));
        }
    }
    // Larger pictures take the separable path for the inner columns.
    const Pic big = Noise(40, 30, 2);
    // One enlargement of the whole 40 by 30 picture and one reduction of a rectangle inside it.
    for (Geometry g : {Geometry{0, 0, 40, 30, 57, 41}, Geometry{3, 2, 30, 25, 17, 12}}) {
        ScaleRequest req = Req(kScaleLanczos, g.x0, g.y0, g.x0 + g.sw - 1, g.y0 + g.sh - 1, g.w, g.h);
        EXPECT_EQ(Scale(req, big), LanczosRef(big, g.x0, g.y0, g.sw, g.sh, g.w, g.h));
    }
}

TEST(EffectsScaling, BicubicAtTheSameSizeFollowsThePositionFormula) {
    // Column 1 of a 100-to-100 scaling sits at 255/256 of a pixel, not at 1, so the picture is
    // reproduced only where its neighbours agree.
    const Pic flat = [] {
        Pic p(100, 100);
        // Colour bytes 77, 78, 79 and alpha 255 in every pixel, picked by the byte's place within
        // the pixel.
        for (size_t i = 0; i < 100 * 100 * 4; ++i) p.px[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : 77 + i % 4);
        return p;
    }();
    const ScaleRequest req = Req(kScaleBicubic, 0, 0, 99, 99, 100, 100);
    // On a flat picture any set of weights gives the same colour back, so the shifted positions do
    // not show.
    EXPECT_EQ(Scale(req, flat), flat);
    // Confirms the place of column 1 stated above: 255 in 8.8 fixed point.
    EXPECT_EQ(Pos(1, 100, 100), 255);
    const Pic noise = Noise(100, 100, 3);
    // On noise the shift shows, so the result is compared with the reference rather than with the
    // source.
    EXPECT_EQ(Scale(req, noise), BicubicRef(noise, 0, 0, 100, 100, 100, 100));
}

TEST(EffectsScaling, ReductionsMatchTheirSamples) {
    const Pic src = Noise(16, 12, 4);
    for (int method : {kScaleReducePairs, kScaleReduce4x4, kScaleReduce2x2}) {
        for (Geometry g : {Geometry{0, 0, 16, 12, 8, 6}, Geometry{0, 0, 16, 12, 5, 7}, Geometry{2, 1, 13, 11, 13, 11},
                           Geometry{0, 0, 16, 12, 1, 1}, Geometry{-4, 0, 16, 12, 8, 3}}) {
            SCOPED_TRACE(testing::Message() << "method " << method << " -> " << g.w << "x" << g.h);
            ScaleRequest req = Req(method, g.x0, g.y0, g.x0 + g.sw - 1, g.y0 + g.sh - 1, g.w, g.h);
            EXPECT_EQ(Scale(req, src), ReduceRef(method, src, g.x0, g.y0, g.sw, g.sh, g.w, g.h));
        }
        // Asked to enlarge, a reduction leaves the target as it was.
        Pic out = Noise(20, 6, 5);
        const Pic before = out;
        // A 16 by 12 rectangle into a 20-wide target widens the picture, so the reduction returns
        // Ok without drawing, reports no dirty rectangle and leaves the noise in the target
        // untouched.
        EffectResult r = ScalePicture(Req(method, 0, 0, 15, 11, 20, 6), src.cview(), out.view());
        EXPECT_EQ(r.status, EffectStatus::Ok);
        EXPECT_FALSE(r.drawn);
        EXPECT_TRUE(r.dirty.empty());
        EXPECT_EQ(out, before);
    }
}

TEST(EffectsScaling, PlansAndRefusals) {
    // wf and hf are the target size in hundredths, toDestination and keep are passed through to
    // the plan, tw by th is the size of the buffer the target already has, and the last two fields
    // are the expected status and whether that buffer is reused.
    struct Case {
        int64_t wf, hf;
        bool toDestination;
        int32_t tw, th;
        bool keep;
        EffectStatus status;
        bool reuse;
    };
    const std::vector<Case> cases = {
        {800, 600, false, 8, 6, false, EffectStatus::Ok, false},      // in place: always a new buffer
        {800, 600, true, 8, 6, false, EffectStatus::Ok, true},        // the destination has the size
        {799, 650, true, 7, 6, false, EffectStatus::Ok, true},        // hundredths are dropped
        {500, 400, true, 8, 6, false, EffectStatus::Ok, false},       // smaller, no keep
        {500, 400, true, 8, 6, true, EffectStatus::Ok, true},         // smaller, keep
        {500, 600, true, 8, 6, true, EffectStatus::Ok, false},        // both sides must be smaller
        {800, 600, true, 0, 0, false, EffectStatus::Ok, false},       // no buffer yet
        {99, 600, true, 8, 6, false, EffectStatus::SizeOutOfRange, false},
        {819200, 100, true, 8, 6, false, EffectStatus::Ok, false},
        {819300, 100, true, 8, 6, false, EffectStatus::SizeOutOfRange, false},
        {INT64_MAX, INT64_MAX, true, 8, 6, false, EffectStatus::SizeOutOfRange, false},
        {-800, 600, true, 8, 6, false, EffectStatus::SizeOutOfRange, false},
    };
    // The cases pin the target range: 99 hundredths rounds to 0 pixels and is refused, 819200 is
    // 8192 pixels and accepted, 819300 is 8193 and refused; negative and huge sizes are refused
    // without overflow.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wf << "x" << c.hf);
        // Only the target size changes between cases; the 10 by 10 source rectangle stays the
        // same.
        ScaleRequest req = Req(kScaleBicubic, 0, 0, 9, 9, 0, 0);
        req.width = c.wf;
        req.height = c.hf;
        TargetPlan plan;
        EXPECT_EQ(PlanScale(req, c.toDestination, c.tw, c.th, c.keep, plan), c.status);
        EXPECT_EQ(plan.reuseBuffer, c.reuse);
        if (c.status == EffectStatus::Ok) {
            // The planned size is the hundredths truncated to whole pixels, as the 799 by 650 case
            // shows with 7 by 6.
            EXPECT_EQ(plan.width, c.wf / 100);
            EXPECT_EQ(plan.height, c.hf / 100);
        }
    }
    TargetPlan plan;
    // Method 33 is not one of the scaling methods.
    EXPECT_EQ(PlanScale(Req(33, 0, 0, 9, 9, 5, 5), true, 5, 5, false, plan), EffectStatus::BadMethod);
    // Source rectangles are refused when their size is outside 1..8192, whatever their place.
    EXPECT_EQ(PlanScale(Req(kScaleBicubic, 5, 0, 4, 9, 5, 5), true, 5, 5, false, plan), EffectStatus::SizeOutOfRange);
    EXPECT_EQ(PlanScale(Req(kScaleBicubic, 0, 0, 8192, 9, 5, 5), true, 5, 5, false, plan),
              EffectStatus::SizeOutOfRange);
    ScaleRequest far = Req(kScaleLanczos, 0, 0, 9, 9, 5, 5);
    // The corner sits near the lowest int64 value but the width, 900 hundredths as in the request
    // it came from, is small, so the size check passes without overflowing.
    far.x0 = INT64_MIN + 1;
    far.x1 = far.x0 + 900;
    EXPECT_EQ(PlanScale(far, false, 0, 0, false, plan), EffectStatus::Ok);
    // Such a rectangle lies outside the picture: every pixel is zero.
    const Pic src = Noise(10, 10, 6);
    Pic out = Noise(5, 5, 7);
    EXPECT_EQ(ScalePicture(far, src.cview(), out.view()).status, EffectStatus::Ok);
    // The zeros overwrite the noise in the whole target: it ends equal to a fresh all-zero
    // picture.
    EXPECT_EQ(out, Pic(5, 5));
}

// Nearest and bilinear run through the compositor's scalers on an engine.
class EffectsEngineScaling : public testing::Test {
protected:
    // The platform is declared before the engine, so it is built first and outlives the engine
    // that holds a reference to it.
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};
};

Pic NearestRef(const Pic& src, int x0, int y0, int sw, int sh, int w, int h) {
    Pic out(w, h);
    // The step is sw / w in 16.16 fixed point, truncated; each output index picks x0 + floor(i *
    // step). For sw = 9, w = 20: step 29491, and i = 19 gives 560329 >> 16 = 8, the last column.
    const int64_t fx = (int64_t{sw} << 16) / w, fy = (int64_t{sh} << 16) / h;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            int64_t x = x0 + ((i * fx) >> 16), y = y0 + ((j * fy) >> 16);
            // Pixels whose source lies outside the picture stay zero.
            if (x >= 0 && x < src.w && y >= 0 && y < src.h) std::copy_n(src.at(x, y), 4, out.at(i, j));
        }
    return out;
}

// Bilinear over 1/100-pixel corners: position x0f * 256 / 100 + trunc(i * 256 * (x1f - x0f) /
// (100 * (w - 1))), the fraction through the sharpening curve, the last pixel its own neighbour.
Pic BilinearRef(const Pic& src, int64_t x0f, int64_t y0f, int64_t x1f, int64_t y1f, int w, int h) {
    // Pushes the fraction away from the middle: (k - 128) * 1.25 + 128, truncated toward zero and
    // clamped. k = 64 gives 48, k = 0 gives -32 and clamps to 0, k = 255 gives 286 and clamps to
    // 255.
    auto sharpen = [](int k) { return std::clamp(static_cast<int>(std::trunc((k - 128) * 1.25 + 128)), 0, 255); };
    auto pos = [](int64_t a, int64_t b, int i, int n) {
        // The start is converted from hundredths to 8.8; the span is divided over n - 1 steps so
        // the last output lands on the end corner. For a = 37, b = 900, n = 9, i = 8: 94 + 2209 =
        // 2303, pixel 8 with fraction 255. The max keeps a single output pixel from dividing by
        // zero.
        return a * 256 / 100 + int64_t{i} * 256 * (b - a) / (100 * std::max(n - 1, 1));
    };
    Pic out(w, h);
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            int64_t px = pos(x0f, x1f, i, w), py = pos(y0f, y1f, j, h);
            int64_t xi = px >> 8, yi = py >> 8;
            if (xi < 0 || xi >= src.w || yi < 0 || yi >= src.h) continue;
            int fx = sharpen(int(px & 255)), fy = sharpen(int(py & 255));
            // At the right and bottom edges the last pixel is its own neighbour.
            int64_t xn = std::min<int64_t>(xi + 1, src.w - 1), yn = std::min<int64_t>(yi + 1, src.h - 1);
            for (int c = 0; c < 4; ++c) {
                // Two horizontal mixes, each shifted down 8, then one vertical mix of their
                // results.
                int top = (src.at(xi, yi)[c] * (256 - fx) + src.at(xn, yi)[c] * fx) >> 8;
                int bottom = (src.at(xi, yn)[c] * (256 - fx) + src.at(xn, yn)[c] * fx) >> 8;
                out.at(i, j)[c] = static_cast<uint8_t>((top * (256 - fy) + bottom * fy) >> 8);
            }
        }
    }
    return out;
}

TEST_F(EffectsEngineScaling, NearestAndBilinearAreTheCompositorsScalers) {
    const Pic src = Noise(9, 7, 8);
    // The scalers are run both with the plain routines and with the best routines available up to
    // Avx2.
    for (PixelLevel level : {PixelLevel::Scalar, BestPixelLevel(PixelLevel::Avx2)}) {
        // The engine's routines are swapped before the calls so ScaleLayerPicture uses the chosen
        // level.
        engine.graphics.routines = &RoutinesForLevel(level);
        for (const Geometry& g : kGeometries) {
            SCOPED_TRACE(testing::Message() << PixelLevelName(level) << " " << g.x0 << "," << g.y0 << " " << g.sw
                                            << "x" << g.sh << " -> " << g.w << "x" << g.h);
            ScaleRequest req = Req(kScaleNearest, g.x0, g.y0, g.x0 + g.sw - 1, g.y0 + g.sh - 1, g.w, g.h);
            Pic out(g.w, g.h);
            ASSERT_EQ(ScaleLayerPicture(engine, req, src.cview(), out.view()).status, EffectStatus::Ok);
            EXPECT_EQ(out, NearestRef(src, g.x0, g.y0, g.sw, g.sh, g.w, g.h));

            req.method = kScaleBilinear;
            req.x0 += 37;  // bilinear takes the hundredths as they are
            Pic smooth(g.w, g.h);
            ASSERT_EQ(ScaleLayerPicture(engine, req, src.cview(), smooth.view()).status, EffectStatus::Ok);
            // The reference receives the shifted x0 and the inclusive corners in hundredths, as
            // the request holds them.
            EXPECT_EQ(smooth, BilinearRef(src, req.x0, req.y0, req.x1, req.y1, g.w, g.h));
        }
    }
    // The other methods go through the effects' own scalers.
    ScaleRequest cubic = Req(kScaleBicubic, 0, 0, 8, 6, 5, 4);
    Pic out(5, 4);
    ASSERT_EQ(ScaleLayerPicture(engine, cubic, src.cview(), out.view()).status, EffectStatus::Ok);
    // The inclusive corner 8, 6 is a 9 by 7 rectangle, the size passed to the reference.
    EXPECT_EQ(out, BicubicRef(src, 0, 0, 9, 7, 5, 4));
}

TEST_F(EffectsEngineScaling, WorkerStripesGiveTheSameBytes) {
    const Pic src = Noise(64, 48, 9);
    const ScaleRequest req = Req(kScaleLanczos, 0, 0, 63, 47, 97, 71);
    // The result without workers is kept to check at the end that starting workers does not change
    // the direct path.
    const Pic alone = Scale(req, src);
    engine.graphics.workers = std::make_unique<PixelWorkers>();
    ASSERT_TRUE(engine.graphics.workers->start(2));
    engine.graphics.settings.inlineBlendPixels = 0;
    for (int method : {kScaleLanczos, kScaleBicubic, kScaleReduce4x4}) {
        ScaleRequest r = req;
        r.method = method;
        // The reduction needs a target smaller than the 64 by 48 source, here 30 by 20; the other
        // methods keep the 97 by 71 enlargement.
        if (method == kScaleReduce4x4) r.width = 3000, r.height = 2000;
        Pic single(static_cast<int>(r.width / 100), static_cast<int>(r.height / 100));
        // Both targets start as the same zeroed picture, so only the written bytes can differ.
        Pic striped = single;
        ASSERT_EQ(ScalePicture(r, src.cview(), single.view()).status, EffectStatus::Ok);
        ASSERT_EQ(ScaleLayerPicture(engine, r, src.cview(), striped.view()).status, EffectStatus::Ok);
        EXPECT_EQ(single, striped) << "method " << method;
    }
    EXPECT_EQ(alone, Scale(req, src));
    // Workers are stopped before the fixture's engine is destroyed.
    engine.graphics.workers->stop();
}

// Rotation: 16.16 cos and sin truncated; source (cx + (x - cx) cos - (y - cy) sin, cy + (x - cx)
// sin + (y - cy) cos), whole pixels by dropping the fraction, zero outside.
Pic RotateRef(const Pic& src, int64_t angle) {
    const double pi = 3.14159265358979323846;
    // The remainder keeps the angle's sign: -90 stays -90 and -720 becomes 0.
    const int64_t a = angle % 360;
    Pic out(src.w, src.h);
    // A whole turn returns the source unchanged.
    if (a == 0) return src;
    // Half turns, in either direction, mirror both axes exactly instead of going through rounded
    // cos and sin.
    if (a % 180 == 0) {
        for (int y = 0; y < src.h; ++y)
            for (int x = 0; x < src.w; ++x) std::copy_n(src.at(src.w - 1 - x, src.h - 1 - y), 4, out.at(x, y));
        return out;
    }
    // cos and sin in 16.16 fixed point, truncated toward zero by the cast; at 90 degrees cos
    // truncates to 0 and sin to 65536.
    const int64_t c = static_cast<int64_t>(std::cos(a * pi / 180) * 65536);
    const int64_t s = static_cast<int64_t>(std::sin(a * pi / 180) * 65536);
    // The centre is the integer half of each side: (4, 2) for the 8 by 5 test picture.
    const int64_t cx = src.w / 2, cy = src.h / 2;
    for (int64_t y = 0; y < src.h; ++y) {
        for (int64_t x = 0; x < src.w; ++x) {
            // The shift drops the fraction toward negative infinity. At 90 degrees the pixel (0,
            // 0) maps to sx = (262144 + 131072) >> 16 = 6 and sy = (131072 - 262144) >> 16 = -2,
            // outside, so it stays zero.
            int64_t sx = (cx * 65536 + (x - cx) * c - (y - cy) * s) >> 16;
            int64_t sy = (cy * 65536 + (x - cx) * s + (y - cy) * c) >> 16;
            if (sx >= 0 && sx < src.w && sy >= 0 && sy < src.h) std::copy_n(src.at(sx, sy), 4, out.at(x, y));
        }
    }
    return out;
}

TEST(EffectsRotation, AnglesFollowTheMapping) {
    const Pic src = Noise(8, 5, 10);
    struct Case {
        int64_t angle;
        AlphaChange alpha;
    };
    // The expected alpha flag is Keep for the angles that reduce to 0 or 180, which move every
    // pixel to another pixel, and Set for the rest, which can leave zero pixels.
    for (Case c : {Case{0, AlphaChange::Keep}, Case{360, AlphaChange::Keep}, Case{-720, AlphaChange::Keep},
                   Case{180, AlphaChange::Keep}, Case{-180, AlphaChange::Keep}, Case{90, AlphaChange::Set},
                   Case{270, AlphaChange::Set}, Case{-90, AlphaChange::Set}, Case{33, AlphaChange::Set},
                   Case{-1000, AlphaChange::Set}, Case{INT64_MAX, AlphaChange::Set}}) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle);
        // Both rotation variants are expected to give the same bytes.
        for (int variant : {kRotateNearest, kRotateNearestAlt}) {
            Pic out(8, 5);
            EffectResult r = RotatePicture(src.cview(), c.angle, variant, out.view());
            ASSERT_EQ(r.status, EffectStatus::Ok);
            EXPECT_EQ(r.alpha, c.alpha);
            EXPECT_EQ(out, RotateRef(src, c.angle));
        }
    }
    Pic a(8, 5), b(8, 5);
    RotatePicture(src.cview(), -90, kRotateNearest, a.view());
    RotatePicture(src.cview(), 270, kRotateNearest, b.view());
    // -90 and 270 give identical pictures, not just pictures equal to the reference.
    EXPECT_EQ(a, b);
    EXPECT_EQ(RotateRef(src, 0), src);
    // 180 reverses the pixel order exactly.
    RotatePicture(src.cview(), 180, kRotateNearest, a.view());
    // After a half turn the top-left pixel holds the source's bottom-right one.
    EXPECT_TRUE(std::equal(a.at(0, 0), a.at(0, 0) + 4, src.at(7, 4)));
    // Variant 13 is not a rotation variant.
    EXPECT_EQ(RotatePicture(src.cview(), 90, 13, a.view()).status, EffectStatus::BadMethod);

    // In place: the source is read from a copy.
    Pic same = src;
    // The source and target views share one buffer.
    ASSERT_EQ(RotatePicture(same.cview(), 45, kRotateNearest, same.view()).status, EffectStatus::Ok);
    EXPECT_EQ(same, RotateRef(src, 45));

    TargetPlan plan;
    // A 10 by 4 buffer holds 40 pixels, as many as 8 by 5, so it is reused; the planned size is
    // still the picture's own 8 by 5.
    EXPECT_EQ(PlanRotate(8, 5, true, 10, 4, plan), EffectStatus::Ok);
    EXPECT_TRUE(plan.reuseBuffer);  // the same pixel count
    EXPECT_EQ(plan.width, 8);
    EXPECT_EQ(plan.height, 5);
    EXPECT_EQ(PlanRotate(8, 5, false, 8, 5, plan), EffectStatus::Ok);
    EXPECT_FALSE(plan.reuseBuffer);
    // 8 by 6 is 48 pixels, not 40, so the buffer is not reused.
    EXPECT_EQ(PlanRotate(8, 5, true, 8, 6, plan), EffectStatus::Ok);
    EXPECT_FALSE(plan.reuseBuffer);
}

}  // namespace
}  // namespace kr::effects
