/*
 * Scales a rectangle of a source picture into an output picture by bicubic, Lanczos or
 * box-averaging reduction, and rotates a picture in place of its own size by nearest-neighbour
 * sampling around its centre. PlanScale and PlanRotate fix the output size and say whether the
 * target's buffer can be reused. ScalePicture and RotatePicture then validate the request, copy
 * the source aside when it overlaps the output, and precompute per-axis tap tables. Finally they
 * hand a row function to RunRows, so stripes of rows may run on worker threads. Request values are
 * in hundredths of a pixel, sample positions in 1/256 pixel and rotation in 16.16 fixed point.
 */
#include "graphics/effects/scaling.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/forbidden.h"

namespace kr::effects {

namespace {

// Rectangle corners farther out than this lie wholly outside any picture whatever their size
// (sizes are at most 8192): they are brought in to here so that no position arithmetic wraps.
constexpr int64_t kFarAway = int64_t{1} << 40;

// Weighted averages with negative kernel lobes can fall below 0 or exceed 255, so every such
// result passes through here.
inline uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// C's truncating v / 256 for the bicubic tap weights.
inline int32_t TruncDiv256(int32_t v) { return v / 256; }

// The source rectangle in whole pixels.
struct SourceRect {
    // First whole source pixel, possibly negative or beyond the picture; width and height are
    // already checked to 1..8192.
    int64_t x0 = 0, y0 = 0;
    int32_t width = 0, height = 0;
};

// Request corners are in hundredths of a pixel, truncated by /100 and taken inclusively. For
// example, x0 = 250 and x1 = 1999 give pixels 2..19, a width of 18. The size is checked before the
// origin is clamped, so clamping only pulls in a rectangle that lies wholly outside any picture.
EffectStatus PixelRectOf(const ScaleRequest& r, SourceRect& out) {
    const int64_t x0 = r.x0 / 100, y0 = r.y0 / 100, x1 = r.x1 / 100, y1 = r.y1 / 100;
    const int64_t w = x1 - x0 + 1, h = y1 - y0 + 1;
    if (EffectStatus s = CheckPictureSize(w, h); s != EffectStatus::Ok) return s;
    out.x0 = std::clamp(x0, -kFarAway, kFarAway);
    out.y0 = std::clamp(y0, -kFarAway, kFarAway);
    out.width = static_cast<int32_t>(w);
    out.height = static_cast<int32_t>(h);
    return EffectStatus::Ok;
}

// Clears only width * 4 bytes, not the stride; uncovered output rows and pixels become all-zero
// (transparent black).
void ZeroRow(const PixelView& out, int32_t y) { std::memset(out.row(y), 0, static_cast<size_t>(out.width) * 4); }

// ---- Positions of the bicubic, Lanczos and reduction methods --------------------------------------

// Destination index i has the source position ((i * 65536 / count) * size) >> 8 in 1/256 pixel,
// counted from the rectangle's first pixel.
inline int64_t SourcePosition(int32_t i, int32_t count, int32_t size) {
    // The first product is 64-bit and the quotient is at most 65536, so multiplying by a size of
    // at most 8192 cannot overflow. For example, i = 3, count = 4, size = 10 gives 49152 * 10 >> 8
    // = 1920, that is 7.5 pixels (whole 7, fraction 128).
    return ((static_cast<int64_t>(i) * 65536 / count) * size) >> 8;
}

// ---- Bicubic ---------------------------------------------------------------------------------------

// k(t) * 256, truncated, for t = 0 .. 2 in 1/256 steps: the cubic convolution kernel, a = -1.
const std::array<int32_t, 513>& CubicKernel() {
    // Built once on first use (thread-safe static initialisation). The kernel is 0 at t = 1 and t
    // = 2 and 256 at t = 0; the cast truncates toward zero, so a lobe value of -18.4 becomes -18.
    static const std::array<int32_t, 513> table = [] {
        std::array<int32_t, 513> k{};
        for (int n = 0; n <= 512; ++n) {
            const double t = n / 256.0;
            const double v = t <= 1 ? 1 - 2 * t * t + t * t * t : 4 - 8 * t + 5 * t * t - t * t * t;
            k[n] = static_cast<int32_t>(v * 256);
        }
        return k;
    }();
    return table;
}

struct CubicTaps {
    int32_t index = -1;  // ix, -1 when the position lies outside the picture
    int32_t k[4] = {0, 0, 0, 0};
    uint8_t valid = 0;  // bit c: tap ix - 1 + c lies inside the picture
};

// For each output index, takes the whole source pixel ix and fraction f, and weights taps
// ix-1..ix+2 by kernel[|(c-1)*256 - f|]. For f = 64 the table indices are 320, 64, 192 and 448. An
// index whose ix falls outside [0, limit) keeps index -1, and its output row or column is zeroed.
std::vector<CubicTaps> CubicAxis(int64_t first, int32_t size, int32_t count, int32_t limit) {
    const auto& kernel = CubicKernel();
    std::vector<CubicTaps> taps(count);
    for (int32_t i = 0; i < count; ++i) {
        const int64_t pos = SourcePosition(i, count, size);
        const int64_t ix = first + (pos >> 8);
        const int32_t f = static_cast<int32_t>(pos & 255);
        if (ix < 0 || ix >= limit) continue;
        CubicTaps& t = taps[i];
        t.index = static_cast<int32_t>(ix);
        for (int c = 0; c < 4; ++c) {
            // f is 0..255, so the index stays within 0..512 and inside the 513-entry table.
            t.k[c] = kernel[std::abs((c - 1) * 256 - f)];
            const int64_t at = ix - 1 + c;
            if (at >= 0 && at < limit) t.valid |= static_cast<uint8_t>(1 << c);
        }
    }
    return taps;
}

struct CubicJob {
    ConstPixelView src;
    PixelView out;
    const CubicTaps* columns;
    const CubicTaps* rows;
};

// Picks the four source rows once per output row. For each pixel, every valid tap pair contributes
// column weight times row weight / 256, and the result is divided by the sum of the weights
// actually used. Edge pixels are therefore averaged over fewer taps instead of being darkened.
void CubicRows(const CubicJob& job, int32_t begin, int32_t end) {
    for (int32_t j = begin; j < end; ++j) {
        const CubicTaps& ry = job.rows[j];
        if (ry.index < 0) {
            ZeroRow(job.out, j);
            continue;
        }
        const uint8_t* srcRows[4];
        // A null entry marks a tap row outside the picture; it is skipped for every pixel of the
        // row.
        for (int r = 0; r < 4; ++r) srcRows[r] = (ry.valid >> r & 1) ? job.src.row(ry.index - 1 + r) : nullptr;
        uint8_t* d = job.out.row(j);
        for (int32_t i = 0; i < job.out.width; ++i, d += 4) {
            const CubicTaps& cx = job.columns[i];
            if (cx.index < 0) {
                std::memset(d, 0, 4);
                continue;
            }
            int32_t acc[4] = {0, 0, 0, 0};
            int32_t sum = 0;
            for (int r = 0; r < 4; ++r) {
                if (srcRows[r] == nullptr) continue;
                const uint8_t* p = srcRows[r] + static_cast<size_t>(cx.index - 1) * 4;
                for (int c = 0; c < 4; ++c, p += 4) {
                    if (!(cx.valid >> c & 1)) continue;
                    // Both weights are at most 256, so w is at most 256, and 16 taps times 255
                    // stay far within int32.
                    const int32_t w = TruncDiv256(cx.k[c] * ry.k[r]);
                    sum += w;
                    acc[0] += w * p[0];
                    acc[1] += w * p[1];
                    acc[2] += w * p[2];
                    acc[3] += w * p[3];
                }
            }
            // The weights used can cancel to zero; dividing by 1 then leaves the raw sum, which is
            // clamped.
            if (sum == 0) sum = 1;
            for (int ch = 0; ch < 4; ++ch) d[ch] = Clamp255(acc[ch] / sum);
        }
    }
}

// ---- Lanczos ------------------------------------------------------------------------------------------

double Sinc(double t) {
    constexpr double kLanczosPi = 3.1415926535;
    // sin(0)/0 is undefined; 1 is the limit of sinc at 0.
    if (t == 0) return 1.0;
    return std::sin(kLanczosPi * t) / (kLanczosPi * t);
}

// L(x) = sinc(x) * sinc(x / 2), 0 once the whole part of x exceeds 2.
double LanczosKernel(double x) {
    if (std::floor(x) > 2) return 0.0;
    return Sinc(x) * Sinc(x / 2);
}

struct LanczosTaps {
    int32_t index = -1;  // ix, -1 outside
    int32_t w[5] = {0, 0, 0, 0, 0};
    int32_t sum = 0;
    bool interior = false;  // all five taps lie inside the picture along this axis
};

// Uses five taps ix-2..ix+2, weighted by L(distance) * 256 truncated. Unlike CubicAxis, `sum`
// covers all five taps whether or not they lie inside the picture; `interior` tells LanczosRows
// when that sum is exact for the separable path.
std::vector<LanczosTaps> LanczosAxis(int64_t first, int32_t size, int32_t count, int32_t limit) {
    std::vector<LanczosTaps> taps(count);
    for (int32_t i = 0; i < count; ++i) {
        const int64_t pos = SourcePosition(i, count, size);
        const int64_t ix = first + (pos >> 8);
        const int32_t f = static_cast<int32_t>(pos & 255);
        if (ix < 0 || ix >= limit) continue;
        LanczosTaps& t = taps[i];
        t.index = static_cast<int32_t>(ix);
        for (int c = 0; c < 5; ++c) {
            // For f = 128 the middle tap (c = 2) has distance 128/256 = 0.5, and the outer taps
            // 2.5 and 1.5.
            t.w[c] = static_cast<int32_t>(LanczosKernel(std::abs((c - 2) * 256 - f) / 256.0) * 256);
            t.sum += t.w[c];
        }
        t.interior = ix - 2 >= 0 && ix + 2 < limit;
    }
    return taps;
}

struct LanczosJob {
    ConstPixelView src;
    PixelView out;
    const LanczosTaps* columns;
    const LanczosTaps* rows;
};

// One output pixel tap by tap. A tap is used when its place in the picture's pixel sequence
// (row * width + column) lies inside it: a column beyond either edge on a row inside the picture
// reads the neighbouring row's end, as the picture lies in memory.
void LanczosPixel(const LanczosJob& job, const LanczosTaps& cx, const LanczosTaps& ry, uint8_t* d) {
    const int64_t w = job.src.width, total = w * job.src.height;
    int64_t acc[4] = {0, 0, 0, 0}, sum = 0;
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            // The linear index lets an out-of-range column wrap: with width 10, tap row 3 and
            // column -1 give at = 29, read as pixel (9, 2). Taps before the first pixel or after
            // the last are skipped.
            const int64_t at = (static_cast<int64_t>(ry.index) - 2 + r) * w + (cx.index - 2 + c);
            if (at < 0 || at >= total) continue;
            const uint8_t* p = job.src.at(static_cast<int32_t>(at % w), static_cast<int32_t>(at / w));
            // 64-bit because the weight is a product of two 256-scaled weights summed over 25
            // taps.
            const int64_t weight = static_cast<int64_t>(cx.w[c]) * ry.w[r];
            sum += weight;
            for (int ch = 0; ch < 4; ++ch) acc[ch] += weight * p[ch];
        }
    }
    // Guards against weights that cancel to zero, as in CubicRows.
    if (sum == 0) sum = 1;
    for (int ch = 0; ch < 4; ++ch) d[ch] = Clamp255(acc[ch] / sum);
}

// Computes interior pixels separably: row-weighted column sums are built lazily from left to right
// and then combined with the column weights. It falls back to LanczosPixel for columns whose
// window touches an edge, and for every pixel when the cache could not be sized.
void LanczosRows(const LanczosJob& job, int32_t begin, int32_t end) {
    // Column sums of the current output row: the row weights applied down each source column.
    // With all five column taps inside the picture, a tap row outside it is left out whole, so
    // the weighted sum factors exactly into rows and columns.
    thread_local std::vector<int32_t> columnSums;
    bool separable = true;
    try {
        // Four int32 values per source column, one per channel.
        columnSums.resize(static_cast<size_t>(job.src.width) * 4);
    } catch (const std::bad_alloc&) {
        // An allocation failure here slows the stripe down rather than failing the operation.
        separable = false;
    }
    const int32_t height = job.src.height;
    for (int32_t j = begin; j < end; ++j) {
        const LanczosTaps& ry = job.rows[j];
        if (ry.index < 0) {
            ZeroRow(job.out, j);
            continue;
        }
        const uint8_t* srcRows[5];
        // Only rows inside the picture count, matching the rows folded into the column sums.
        int32_t rowSum = 0;
        for (int r = 0; r < 5; ++r) {
            const int32_t y = ry.index - 2 + r;
            srcRows[r] = y >= 0 && y < height ? job.src.row(y) : nullptr;
            if (srcRows[r]) rowSum += ry.w[r];
        }
        // Reset for each output row, because the sums depend on this row's weights and source
        // rows.
        int32_t ready = -1;  // column sums are computed up to this column
        uint8_t* d = job.out.row(j);
        for (int32_t i = 0; i < job.out.width; ++i, d += 4) {
            const LanczosTaps& cx = job.columns[i];
            if (cx.index < 0) {
                std::memset(d, 0, 4);
                continue;
            }
            if (!cx.interior || !separable) {
                LanczosPixel(job, cx, ry, d);
                continue;
            }
            // Column positions never decrease along a row: each column sum is made once.
            for (int32_t x = std::max(ready + 1, cx.index - 2); x <= cx.index + 2; ++x) {
                int32_t* v = &columnSums[static_cast<size_t>(x) * 4];
                v[0] = v[1] = v[2] = v[3] = 0;
                for (int r = 0; r < 5; ++r) {
                    if (!srcRows[r]) continue;
                    const uint8_t* p = srcRows[r] + static_cast<size_t>(x) * 4;
                    const int32_t wy = ry.w[r];
                    v[0] += wy * p[0];
                    v[1] += wy * p[1];
                    v[2] += wy * p[2];
                    v[3] += wy * p[3];
                }
            }
            ready = std::max(ready, cx.index + 2);
            int32_t acc[4] = {0, 0, 0, 0};
            // `interior` guarantees cx.index - 2 >= 0 and that all five sums exist.
            const int32_t* v = &columnSums[static_cast<size_t>(cx.index - 2) * 4];
            for (int c = 0; c < 5; ++c, v += 4) {
                const int32_t wx = cx.w[c];
                acc[0] += wx * v[0];
                acc[1] += wx * v[1];
                acc[2] += wx * v[2];
                acc[3] += wx * v[3];
            }
            // Equals the sum of the 2-D weights used: all five column taps are inside, and rowSum
            // counts only the rows present.
            int64_t sum = static_cast<int64_t>(cx.sum) * rowSum;
            if (sum == 0) sum = 1;
            for (int ch = 0; ch < 4; ++ch) d[ch] = Clamp255(acc[ch] / sum);
        }
    }
}

// ---- Reductions ----------------------------------------------------------------------------------------

// `n` sample positions per destination index: first + floor((n * i + k) * size / (n * count)),
// k = 0 .. n - 1; -1 for every sample of an index when one of them lies outside the picture.
std::vector<int32_t> ReductionSamples(int64_t first, int32_t size, int32_t count, int32_t limit, int n) {
    std::vector<int32_t> samples(static_cast<size_t>(count) * n);
    for (int32_t i = 0; i < count; ++i) {
        bool inside = true;
        for (int k = 0; k < n; ++k) {
            const int64_t v = first + (static_cast<int64_t>(n) * i + k) * size / (static_cast<int64_t>(n) * count);
            inside = inside && v >= 0 && v < limit;
            // The clamp keeps the value representable in int32; any sample outside the picture
            // causes all of the index's samples to be overwritten below.
            samples[static_cast<size_t>(i) * n + k] = static_cast<int32_t>(std::clamp<int64_t>(v, -1, limit));
        }
        // A destination pixel is drawn only when every one of its samples is inside; partial
        // coverage yields zero.
        if (!inside)
            for (int k = 0; k < n; ++k) samples[static_cast<size_t>(i) * n + k] = -1;
    }
    return samples;
}

struct ReduceJob {
    int method;
    int n;  // samples per direction
    ConstPixelView src;
    PixelView out;
    // count * n entries each, n consecutive samples per output index.
    const int32_t* columns;
    const int32_t* rows;
};

// Slot 20's 2 x 2 box average at (x, y), the right and lower neighbours kept inside the picture.
inline void BoxSample(const ConstPixelView& src, int32_t x, int32_t y, int32_t out[4]) {
    // At the last column, b and d repeat a and c; at the last row, c and d repeat a and b.
    const int32_t x1 = std::min(x + 1, src.width - 1), y1 = std::min(y + 1, src.height - 1);
    const uint8_t *a = src.at(x, y), *b = src.at(x1, y), *c = src.at(x, y1), *d = src.at(x1, y1);
    for (int ch = 0; ch < 4; ++ch) out[ch] = (a[ch] + b[ch] + c[ch] + d[ch]) >> 2;
}

// Each pixel sums n x n samples and shifts: 16 samples >> 4 for the 4 x 4 method, 4 samples >> 2
// otherwise, truncating. For kScaleReducePairs each sample is itself a 2 x 2 box average.
void ReduceRows(const ReduceJob& job, int32_t begin, int32_t end) {
    const int n = job.n;
    for (int32_t j = begin; j < end; ++j) {
        const int32_t* rows = job.rows + static_cast<size_t>(j) * n;
        // Checking the first sample is enough, because ReductionSamples marks all n samples of an
        // index with -1 together.
        if (rows[0] < 0) {
            ZeroRow(job.out, j);
            continue;
        }
        const bool lastRow = j == job.out.height - 1;
        uint8_t* d = job.out.row(j);
        for (int32_t i = 0; i < job.out.width; ++i, d += 4) {
            const int32_t* cols = job.columns + static_cast<size_t>(i) * n;
            if (cols[0] < 0) {
                std::memset(d, 0, 4);
                continue;
            }
            int32_t sum[4] = {0, 0, 0, 0};
            if (job.method == kScaleReduce2x2 && lastRow) {
                // The last row averages only the two samples of its first source row.
                const uint8_t *a = job.src.at(cols[0], rows[0]), *b = job.src.at(cols[1], rows[0]);
                for (int ch = 0; ch < 4; ++ch) d[ch] = static_cast<uint8_t>((a[ch] + b[ch]) >> 1);
                continue;
            }
            for (int ky = 0; ky < n; ++ky) {
                for (int kx = 0; kx < n; ++kx) {
                    if (job.method == kScaleReducePairs) {
                        int32_t box[4];
                        BoxSample(job.src, cols[kx], rows[ky], box);
                        for (int ch = 0; ch < 4; ++ch) sum[ch] += box[ch];
                    } else {
                        const uint8_t* p = job.src.at(cols[kx], rows[ky]);
                        for (int ch = 0; ch < 4; ++ch) sum[ch] += p[ch];
                    }
                }
            }
            // The shift divides by the sample count, n * n.
            const int shift = n == 4 ? 4 : 2;
            for (int ch = 0; ch < 4; ++ch) d[ch] = static_cast<uint8_t>(sum[ch] >> shift);
        }
    }
}

// ---- Rotation ----------------------------------------------------------------------------------------------

struct RotateJob {
    ConstPixelView src;
    PixelView out;
    int64_t cosA, sinA;  // 16.16
    // Rotation centre in whole pixels.
    int64_t cx, cy;
};

// Inverse mapping: each output pixel takes the source pixel at centre + R(angle) * (output -
// centre), floored from 16.16. Pixels mapping outside the picture become zero.
void RotateRows(const RotateJob& job, int32_t begin, int32_t end) {
    const int64_t w = job.src.width, h = job.src.height;
    for (int32_t y = begin; y < end; ++y) {
        // Source position of column x, in 16.16: linear in x, so it is stepped.
        int64_t sx = (job.cx << 16) + (0 - job.cx) * job.cosA - (y - job.cy) * job.sinA;
        int64_t sy = (job.cy << 16) + (0 - job.cx) * job.sinA + (y - job.cy) * job.cosA;
        uint8_t* d = job.out.row(y);
        for (int64_t x = 0; x < w; ++x, d += 4, sx += job.cosA, sy += job.sinA) {
            // The right shift drops the 16 fraction bits, flooring toward negative infinity for
            // negative positions.
            const int64_t ix = sx >> 16, iy = sy >> 16;
            if (ix < 0 || ix >= w || iy < 0 || iy >= h) {
                std::memset(d, 0, 4);
            } else {
                std::memcpy(d, job.src.at(static_cast<int32_t>(ix), static_cast<int32_t>(iy)), 4);
            }
        }
    }
}

struct TurnJob {
    ConstPixelView src;
    PixelView out;
    bool reverse;  // 180 degrees: the pixel order reversed
};

// Angle 0 copies rows unchanged; 180 reads source row h-1-y with its pixels in reverse order.
// Output and source have the same size.
void TurnRows(const TurnJob& job, int32_t begin, int32_t end) {
    const int32_t w = job.src.width, h = job.src.height;
    for (int32_t y = begin; y < end; ++y) {
        uint8_t* d = job.out.row(y);
        if (!job.reverse) {
            std::memcpy(d, job.src.row(y), static_cast<size_t>(w) * 4);
            continue;
        }
        const uint8_t* s = job.src.row(h - 1 - y);
        for (int32_t x = 0; x < w; ++x) std::memcpy(d + static_cast<size_t>(x) * 4, s + static_cast<size_t>(w - 1 - x) * 4, 4);
    }
}

// Leaves `dirty` empty and `drawn` false.
EffectResult Failed(EffectStatus status) {
    EffectResult r;
    r.status = status;
    return r;
}

// Checks run in order: method, missing pixels, source rectangle, requested size, then an exact
// match between `out` and that size. A reduction that would enlarge returns Ok with nothing drawn.
// Otherwise the whole output is rewritten and marked dirty.
EffectResult Scale(const ScaleRequest& request, ConstPixelView source, PixelView out, StripeRunner* runner) {
    // Nearest and bilinear pass IsScaleMethod and PlanScale, but this function returns BadMethod
    // for them.
    if (!IsScaleMethod(request.method) || request.method == kScaleNearest || request.method == kScaleBilinear)
        return Failed(EffectStatus::BadMethod);
    if (source.empty() || out.empty()) return Failed(EffectStatus::NoPixels);
    SourceRect rect;
    if (EffectStatus s = PixelRectOf(request, rect); s != EffectStatus::Ok) return Failed(s);
    // Hundredths truncated: a width of 64099 gives 640 pixels.
    const int64_t w = request.width / 100, h = request.height / 100;
    if (EffectStatus s = CheckPictureSize(w, h); s != EffectStatus::Ok) return Failed(s);
    if (out.width != w || out.height != h) return Failed(EffectStatus::SizeOutOfRange);

    EffectResult result;
    const int method = request.method;
    if ((method == kScaleReducePairs || method == kScaleReduce4x4 || method == kScaleReduce2x2) &&
        (w > rect.width || h > rect.height)) {
        return result;  // reductions never enlarge: nothing drawn
    }
    PictureBuffer holder;
    // `holder` lives until return, so a copied source stays valid while the row jobs run.
    if (EffectStatus s = DetachIfOverlapping(source, out, holder); s != EffectStatus::Ok) return Failed(s);

    const int32_t ow = out.width, oh = out.height;
    switch (method) {
        case kScaleBicubic: {
            // The tables outlive RunRows, which returns only after every stripe is done.
            const auto columns = CubicAxis(rect.x0, rect.width, ow, source.width);
            const auto rows = CubicAxis(rect.y0, rect.height, oh, source.height);
            CubicJob job{source, out, columns.data(), rows.data()};
            RunRows<CubicRows>(runner, oh, ow, job);
            break;
        }
        case kScaleLanczos: {
            const auto columns = LanczosAxis(rect.x0, rect.width, ow, source.width);
            const auto rows = LanczosAxis(rect.y0, rect.height, oh, source.height);
            LanczosJob job{source, out, columns.data(), rows.data()};
            RunRows<LanczosRows>(runner, oh, ow, job);
            break;
        }
        default: {
            // Only the three reductions reach here, since nearest and bilinear were rejected at
            // entry.
            const int n = method == kScaleReduce4x4 ? 4 : 2;
            const auto columns = ReductionSamples(rect.x0, rect.width, ow, source.width, n);
            const auto rows = ReductionSamples(rect.y0, rect.height, oh, source.height, n);
            ReduceJob job{method, n, source, out, columns.data(), rows.data()};
            RunRows<ReduceRows>(runner, oh, ow, job);
            break;
        }
    }
    result.dirty = WholeRect(ow, oh);
    result.drawn = true;
    return result;
}

// The output keeps the source's size, so corners rotated out are lost and uncovered areas are
// zeroed.
EffectResult Rotate(ConstPixelView source, int64_t angle, int variant, PixelView out, StripeRunner* runner) {
    if (!IsRotateVariant(variant)) return Failed(EffectStatus::BadMethod);
    if (source.empty() || out.empty()) return Failed(EffectStatus::NoPixels);
    if (out.width != source.width || out.height != source.height)
        return Failed(EffectStatus::SizeOutOfRange);
    PictureBuffer holder;
    if (EffectStatus s = DetachIfOverlapping(source, out, holder); s != EffectStatus::Ok)
        return Failed(s);

    // For example, -450 gives -90 and takes the rotation path; 540 gives 180 and -180 stays -180,
    // and both take the reversed turn.
    const int64_t a = angle % 360;  // the remainder keeps the angle's sign
    EffectResult result;
    // Any angle other than 0 or ±180 leaves zeroed pixels in the output.
    result.alpha = a % 180 != 0 ? AlphaChange::Set : AlphaChange::Keep;
    if (a % 180 == 0) {
        TurnJob job{source, out, a != 0};
        RunRows<TurnRows>(runner, source.height, source.width, job);
    } else {
        constexpr double kPi = 3.14159265358979323846;
        // Degrees to radians; cos and sin are then scaled to 16.16 with truncation toward zero.
        const double radians = static_cast<double>(a) * kPi / 180.0;
        RotateJob job{source,
                      out,
                      static_cast<int64_t>(std::cos(radians) * 65536),
                      static_cast<int64_t>(std::sin(radians) * 65536),
                      source.width / 2,
                      source.height / 2};
        RunRows<RotateRows>(runner, source.height, source.width, job);
    }
    result.dirty = WholeRect(out.width, out.height);
    result.drawn = true;
    return result;
}

}  // namespace

bool IsScaleMethod(int method) {
    switch (method) {
        case kScaleNearest:
        case kScaleBilinear:
        case kScaleBicubic:
        case kScaleReducePairs:
        case kScaleReduce4x4:
        case kScaleReduce2x2:
        case kScaleLanczos: return true;
        default: return false;
    }
}

bool IsRotateVariant(int variant) { return variant == kRotateNearest || variant == kRotateNearestAlt; }

// The output size comes from the request (hundredths truncated), and the source rectangle is
// validated as well. The target buffer is reused only for output to a destination that has pixels,
// and only when its size matches exactly or, with keepBufferOnShrink, both sides are strictly
// smaller.
EffectStatus PlanScale(const ScaleRequest& request, bool toDestination, int32_t targetWidth,
                       int32_t targetHeight, bool keepBufferOnShrink, TargetPlan& plan) {
    plan = TargetPlan{};
    if (!IsScaleMethod(request.method)) return EffectStatus::BadMethod;
    const int64_t w = request.width / 100, h = request.height / 100;
    if (EffectStatus s = CheckPictureSize(w, h); s != EffectStatus::Ok) return s;
    SourceRect rect;
    if (EffectStatus s = PixelRectOf(request, rect); s != EffectStatus::Ok) return s;
    plan.width = static_cast<int32_t>(w);
    plan.height = static_cast<int32_t>(h);
    // A target side of 0 or less is treated as having no buffer.
    const bool hasBuffer = targetWidth > 0 && targetHeight > 0;
    plan.reuseBuffer = toDestination && hasBuffer &&
                       ((w == targetWidth && h == targetHeight) ||
                        (keepBufferOnShrink && w < targetWidth && h < targetHeight));
    return EffectStatus::Ok;
}

// Turns allocation failures from the tap tables into NoMemory.
EffectResult ScalePicture(const ScaleRequest& request, ConstPixelView source, PixelView out,
                          StripeRunner* runner) {
    try {
        return Scale(request, source, out, runner);
    } catch (const std::bad_alloc&) {
        return Failed(EffectStatus::NoMemory);
    }
}

// Reuse needs only an equal pixel count, so a 100 x 200 target qualifies for a 200 x 100 source.
EffectStatus PlanRotate(int32_t sourceWidth, int32_t sourceHeight, bool toDestination, int32_t targetWidth,
                        int32_t targetHeight, TargetPlan& plan) {
    plan = TargetPlan{};
    if (EffectStatus s = CheckPictureSize(sourceWidth, sourceHeight); s != EffectStatus::Ok) return s;
    plan.width = sourceWidth;
    plan.height = sourceHeight;
    plan.reuseBuffer = toDestination && targetWidth > 0 && targetHeight > 0 &&
                       static_cast<int64_t>(targetWidth) * targetHeight ==
                           static_cast<int64_t>(sourceWidth) * sourceHeight;
    return EffectStatus::Ok;
}

// Turns allocation failures during rotation into NoMemory.
EffectResult RotatePicture(ConstPixelView source, int64_t angle, int variant, PixelView out,
                           StripeRunner* runner) {
    try {
        return Rotate(source, angle, variant, out, runner);
    } catch (const std::bad_alloc&) {
        return Failed(EffectStatus::NoMemory);
    }
}

}  // namespace kr::effects
