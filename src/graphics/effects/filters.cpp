/*
 * Runs the picture-operation filters. ApplyFilter wraps Run, turning allocation failure into
 * NoMemory. Run checks `out` against FilterOutputSize and then takes one of two paths. For
 * monochrome and fill it copies the source into `out`, unless both are the same view, and changes
 * only the rectangle. For every other code it reads the rectangle as a sub-view and writes a
 * picture of the rectangle's size. Pointwise, remap and swirl filters are split into row ranges
 * through RunRows and the StripeRunner, while blurs, mosaic, scatter and fills run on the calling
 * thread.
 */
#include "graphics/effects/filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/forbidden.h"

namespace kr::effects {

namespace {

constexpr double kPi = 3.14159265358979323846;

inline uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The part of `v` at `r` as a view of its own.
ConstPixelView SubView(const ConstPixelView& v, const LayerRect& r) {
    // The sub-view keeps the parent's stride, so its row y is the parent's row r.top + y, starting
    // at column r.left.
    return ConstPixelView(v.at(r.left, r.top), RectWidth(r), RectHeight(r), v.stride);
}

void CopyPicture(const ConstPixelView& from, const PixelView& to) {
    // Only to.width pixels of each row are read, so `from` may be a sub-view of a wider picture;
    // both callers pass views of equal size.
    for (int32_t y = 0; y < to.height; ++y) std::memcpy(to.row(y), from.row(y), static_cast<size_t>(to.width) * 4);
}

// floor(sqrt(v)) for v >= 0, exact.
int64_t IntSqrt(int64_t v) {
    // Starts from the double square root and corrects it by whole steps either way, so a rounding
    // error in the conversion cannot change the result; e.g. 24 gives 4 because 25 > 24.
    auto r = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
    while (r > 0 && r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
}

// a + b in degrees for the trigonometric filters, exact in a double: a huge phase is first
// brought into -360..360 (which changes nothing but its size).
double DegreeSum(int64_t a, int64_t b) {
    constexpr int64_t kExact = int64_t{1} << 40;
    // Whole turns are dropped only when b is too large to add exactly. The remainder keeps b's
    // sign and lies in -359..359, which leaves sin and cos unchanged.
    if (b > kExact || b < -kExact) b %= 360;
    return static_cast<double>(a + b);
}

// trunc(amplitude * factor), kept within +-limit (beyond it every displacement is clamped into
// the picture anyway, and the conversion stays defined).
int32_t Displacement(int64_t amplitude, double factor, int32_t limit) {
    // trunc rounds toward zero: amplitude 20 with factor -0.5 gives -10, and with factor 0.99
    // gives 19.
    double v = std::trunc(static_cast<double>(amplitude) * factor);
    v = std::clamp(v, -static_cast<double>(limit), static_cast<double>(limit));
    return static_cast<int32_t>(v);
}

// ---- Pointwise filters: each output pixel from the source pixel at the same place -------------

template <typename Op>
struct PointJob {
    ConstPixelView src;  // the rectangle, as a view
    PixelView out;       // the same size, at the place that is written
    Op op;
};

template <typename Op>
void PointRows(const PointJob<Op>& job, int32_t begin, int32_t end) {
    // Rows begin..end index both views with the same numbers, so src and out must have equal
    // sizes.
    for (int32_t y = begin; y < end; ++y) {
        const uint8_t* s = job.src.row(y);
        uint8_t* d = job.out.row(y);
        for (int32_t x = 0; x < job.src.width; ++x, s += 4, d += 4) job.op(s, d);
    }
}

// Per-channel lookup (brightness, colour balance, negative); alpha kept.
struct LutOp {
    std::array<std::array<uint8_t, 256>, 3> lut;
    void operator()(const uint8_t* s, uint8_t* d) const {
        // Every source byte is read before any byte of d is written, so the op also works when s
        // and d are the same pixel. The in-place monochrome pass depends on this.
        uint8_t a = s[3];
        d[0] = lut[0][s[0]];
        d[1] = lut[1][s[1]];
        d[2] = lut[2][s[2]];
        d[3] = a;
    }
};

struct MonochromeOp {
    int64_t threshold;  // 3 * P
    void operator()(const uint8_t* s, uint8_t* d) const {
        uint8_t a = s[3];
        // The sum of the three colour bytes is compared with 3 * P, which compares their average
        // with P. With P = 128, a pixel whose channels add to 384 or more turns white and the rest
        // turn black.
        uint8_t v = static_cast<int64_t>(s[0]) + s[1] + s[2] >= threshold ? 255 : 0;
        d[0] = d[1] = d[2] = v;
        d[3] = a;
    }
};

struct SaturationOp {
    int p;  // 0..256
    void operator()(const uint8_t* s, uint8_t* d) const {
        int c[3] = {s[0], s[1], s[2]};
        uint8_t a = s[3];
        int g = (c[0] + c[1] + c[2]) / 3;
        // Below 128, each channel moves toward the grey mean g by (128 - p) / 128 of the gap. p =
        // 0 gives g, up to the shift's rounding, and p = 128 leaves the pixel unchanged.
        if (p < 128) {
            for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(c[i] + (((g - c[i]) * (128 - p)) >> 7));
        } else {
            // Lower the factor until no channel leaves 0..255: the hue is kept.
            int f = p - 128;
            // Example: c = (200, 100, 0), g = 100, p = 256, so f = 128. Channel 0 would reach 300,
            // so f drops to 7040 / 100 = 70. With f = 70, channel 2 would reach -55, so f drops to
            // 0 and the pixel is kept.
            for (int i = 0; i < 3; ++i) {
                int diff = c[i] - g;
                if (diff == 0) continue;
                int v = c[i] + ((f * diff) >> 7);
                if (v > 255) f = std::min(f, ((255 - c[i]) << 7) / diff);
                if (v < 0) f = std::min(f, (-128 * c[i]) / diff);
            }
            for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(c[i] + ((f * (c[i] - g)) >> 7));
        }
        d[3] = a;
    }
};

struct SepiaOp {
    void operator()(const uint8_t* s, uint8_t* d) const {
        // l is at most 255 * 1024 * 1024. Channels 0 and 1 therefore can only fall below 0 and
        // need only the lower clamp. Channel 2 is at least 17 and needs only the upper clamp.
        int32_t l = (117 * s[0] + 601 * s[1] + 306 * s[2]) * 1024;
        uint8_t a = s[3];
        d[0] = static_cast<uint8_t>(std::max(0, (l - 46347025) / 1048576));
        d[1] = static_cast<uint8_t>(std::max(0, (l - 287585) / 1048576));
        d[2] = static_cast<uint8_t>(std::min(255, (l + 18748416) >> 20));
        d[3] = a;
    }
};

template <typename Op>
void RunPoint(StripeRunner* runner, const ConstPixelView& src, const PixelView& out, const Op& op) {
    PointJob<Op> job{src, out, op};
    RunRows<PointRows<Op>>(runner, src.height, src.width, job);
}

LutOp BrightnessLut(int64_t p) {
    LutOp op;
    // The shift is P - 128 after P is limited to -512..512. P = 128 changes nothing, P = 178 adds
    // 50 to every colour channel, and P = 0 subtracts 128.
    const int64_t shift = std::clamp<int64_t>(p, -512, 512) - 128;
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) op.lut[c][v] = Clamp255(v + shift);
    return op;
}

LutOp BalanceLut(int64_t p) {
    LutOp op;
    for (int c = 0; c < 3; ++c) {
        // Each channel takes its own byte of P, with channel 0 taking the lowest. A value of 128
        // keeps the channel, lower values scale it toward 0 and higher values toward 255; e.g. k =
        // 64 turns 100 into 50.
        const int k = static_cast<int>((p >> (8 * c)) & 0xFF);
        for (int v = 0; v < 256; ++v) {
            op.lut[c][v] = static_cast<uint8_t>(k <= 128 ? v - ((v * (128 - k)) >> 7)
                                                         : v + (((255 - v) * (k - 128)) >> 7));
        }
    }
    return op;
}

LutOp NegativeLut() {
    LutOp op;
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) op.lut[c][v] = static_cast<uint8_t>(255 - v);
    return op;
}

// ---- Blurs ------------------------------------------------------------------------------------

// Box average of one row over the window [x - r, x + r] cut at the row's ends, with running
// sums. The alpha byte is averaged when `alpha` is set, else copied from the input pixel.
void BoxRowHorizontal(const uint8_t* in, uint8_t* out, int32_t width, int32_t r, bool alpha) {
    uint32_t sum[4] = {0, 0, 0, 0};
    int32_t lo = 0, hi = -1;  // the window whose pixels are in `sum`
    const int channels = alpha ? 4 : 3;
    // The window only grows at its right end and shrinks at its left end, so each pixel is added
    // and removed once per row. Example: width 5, r = 1: x = 0 averages pixels 0..1 (count 2), and
    // x = 2 averages pixels 1..3 (count 3).
    for (int32_t x = 0; x < width; ++x) {
        for (const int32_t last = std::min(x + r, width - 1); hi < last;) {
            ++hi;
            for (int c = 0; c < 4; ++c) sum[c] += in[hi * 4 + c];
        }
        for (const int32_t first = std::max(x - r, 0); lo < first; ++lo)
            for (int c = 0; c < 4; ++c) sum[c] -= in[lo * 4 + c];
        // count is the window after it is cut at the row's ends, so pixels near an edge average
        // over fewer pixels instead of repeating the edge pixel.
        const uint32_t count = static_cast<uint32_t>(hi - lo + 1);
        for (int c = 0; c < channels; ++c) out[x * 4 + c] = static_cast<uint8_t>(sum[c] / count);
        if (!alpha) out[x * 4 + 3] = in[x * 4 + 3];
    }
}

void BoxHorizontal(const ConstPixelView& in, const PixelView& out, int32_t r, bool alpha) {
    for (int32_t y = 0; y < in.height; ++y) BoxRowHorizontal(in.row(y), out.row(y), in.width, r, alpha);
}

// The same average down each column: the window [y - r, y + r] cut at the picture's ends.
void BoxVertical(const ConstPixelView& in, const PixelView& out, int32_t r, bool alpha) {
    const int32_t w = in.width, h = in.height;
    const size_t bytes = static_cast<size_t>(w) * 4;
    // Holds one running sum per byte of a row, updated as the window of rows slides down, so each
    // input row is added once and removed once.
    std::vector<uint32_t> sum(bytes, 0);
    int32_t lo = 0, hi = -1;
    const int channels = alpha ? 4 : 3;
    for (int32_t y = 0; y < h; ++y) {
        for (const int32_t last = std::min(y + r, h - 1); hi < last;) {
            const uint8_t* row = in.row(++hi);
            for (size_t i = 0; i < bytes; ++i) sum[i] += row[i];
        }
        for (const int32_t first = std::max(y - r, 0); lo < first; ++lo) {
            const uint8_t* row = in.row(lo);
            for (size_t i = 0; i < bytes; ++i) sum[i] -= row[i];
        }
        const uint32_t count = static_cast<uint32_t>(hi - lo + 1);
        const uint8_t* src = in.row(y);
        uint8_t* dst = out.row(y);
        for (int32_t x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) dst[x * 4 + c] = static_cast<uint8_t>(sum[x * 4 + c] / count);
            if (!alpha) dst[x * 4 + 3] = src[x * 4 + 3];
        }
    }
}

// ---- Geometric filters -------------------------------------------------------------------------

// Output pixel (x, y) takes the source pixel (columns[x], rows[y]) of the rectangle view;
// `rowShift[y]` / `columnShift[x]` give the waves' displacements (zero for the mirrors).
struct RemapJob {
    ConstPixelView src;
    PixelView out;
    const int32_t* dx;  // per output row: horizontal displacement
    const int32_t* dy;  // per output column: vertical displacement
    bool mirrorColumns, mirrorRows;
};

void RemapRows(const RemapJob& job, int32_t begin, int32_t end) {
    const int32_t w = job.src.width, h = job.src.height;
    for (int32_t y = begin; y < end; ++y) {
        uint8_t* d = job.out.row(y);
        const int32_t shiftX = job.dx ? job.dx[y] : 0;
        for (int32_t x = 0; x < w; ++x, d += 4) {
            // The source column is either mirrored, or shifted by this row's displacement and
            // clamped, so reads beyond an edge repeat the edge column.
            int32_t sx = job.mirrorColumns ? w - 1 - x : std::clamp(x + shiftX, 0, w - 1);
            int32_t sy = job.mirrorRows ? h - 1 - y : y;
            // When a column displacement is present it replaces the row chosen above. The shown
            // callers never pass dy together with mirrorRows.
            if (job.dy) sy = std::clamp(y + job.dy[x], 0, h - 1);
            std::memcpy(d, job.src.at(sx, sy), 4);
        }
    }
}

struct SwirlJob {
    ConstPixelView src;
    PixelView out;
    int32_t cx, cy;
    const int32_t* cosTable;  // cos a_i * 256 per ring i
    const int32_t* sinTable;
};

void SwirlRows(const SwirlJob& job, int32_t begin, int32_t end) {
    const int32_t w = job.src.width, h = job.src.height;
    for (int32_t j = begin; j < end; ++j) {
        uint8_t* d = job.out.row(j);
        const int64_t dy = j - job.cy;
        for (int32_t k = 0; k < w; ++k, d += 4) {
            const int64_t dx = k - job.cx;
            // The ring is the floored distance from the centre in whole pixels. Its table entry
            // gives the rotation used at that distance.
            const int64_t ring = IntSqrt(dx * dx + dy * dy);
            const int64_t c = job.cosTable[ring], s = job.sinTable[ring];
            // Rotates the offset (dx, dy) by the ring's angle in 8-bit fixed point and reads the
            // source pixel there. Positions outside the picture are clamped to its edge.
            int64_t sx = job.cx + ((-dy * s + dx * c) >> 8);
            int64_t sy = job.cy + ((dx * s + dy * c) >> 8);
            sx = std::clamp<int64_t>(sx, 0, w - 1);
            sy = std::clamp<int64_t>(sy, 0, h - 1);
            std::memcpy(d, job.src.at(static_cast<int32_t>(sx), static_cast<int32_t>(sy)), 4);
        }
    }
}

void Swirl(const ConstPixelView& src, const PixelView& out, int64_t p, StripeRunner* runner) {
    const int64_t w = src.width, h = src.height;
    // Every pixel lies at most half the diagonal from (w / 2, h / 2), so its floored distance is
    // always below n and has a table entry.
    const int32_t n = static_cast<int32_t>(std::floor((std::sqrt(static_cast<double>(w * w + h * h)) + 1) / 2)) + 1;
    std::vector<int32_t> cosTable(n), sinTable(n);
    const double degrees = static_cast<double>(p) / 10.0;
    for (int32_t i = 0; i < n; ++i) {
        // P is in tenths of a degree. The angle is P / 10 degrees at ring 0 and falls linearly
        // toward 0 at ring n; e.g. P = 900 turns the centre by 90 degrees and ring n / 2 by 45.
        const double a = degrees * (1.0 - static_cast<double>(i) / n) * kPi / 180.0;
        cosTable[i] = static_cast<int32_t>(std::cos(a) * 256);
        sinTable[i] = static_cast<int32_t>(std::sin(a) * 256);
    }
    SwirlJob job{src, out, static_cast<int32_t>(w / 2), static_cast<int32_t>(h / 2), cosTable.data(),
                 sinTable.data()};
    RunRows<SwirlRows>(runner, src.height, src.width, job);
}

void Waves(const ConstPixelView& src, const PixelView& out, int code, int64_t amplitude, int64_t phase,
           StripeRunner* runner) {
    std::vector<int32_t> dx, dy;
    // Any larger shift already clamps every read to the edge, so this limit changes no output.
    const int32_t limit = kMaxEffectSide * 2;
    // The horizontal wave shifts each row by amplitude * sin(y + Q degrees). The vertical wave
    // shifts each column by amplitude * cos(x + Q degrees). Code 21 does both.
    if (code == kFilterHorizontalWave || code == kFilterWave) {
        dx.resize(src.height);
        for (int32_t y = 0; y < src.height; ++y)
            dx[y] = Displacement(amplitude, std::sin(DegreeSum(y, phase) * kPi / 180.0), limit);
    }
    if (code == kFilterVerticalWave || code == kFilterWave) {
        dy.resize(src.width);
        for (int32_t x = 0; x < src.width; ++x)
            dy[x] = Displacement(amplitude, std::cos(DegreeSum(x, phase) * kPi / 180.0), limit);
    }
    // An unused table becomes a null pointer, which RemapRows reads as no displacement in that
    // direction.
    RemapJob job{src, out, dx.empty() ? nullptr : dx.data(), dy.empty() ? nullptr : dy.data(), false, false};
    RunRows<RemapRows>(runner, src.height, src.width, job);
}

// ---- Mosaic and scatter --------------------------------------------------------------------------

// Block edges along one side of the rectangle [first, last] (absolute): grid lines on
// floor((last + 1) / 2) and every `size` from there; returns the start of every block and
// the end (exclusive) of the last, relative to `first`.
std::vector<int32_t> MosaicEdges(int64_t first, int64_t last, int64_t size) {
    const int64_t centre = (last + 1) / 2;
    // Example: first 3, last 12, size 4. The centre is 6 and the lead is (6 - 3) % 4 = 3, so edges
    // are {0, 3, 7, 10}, with a grid line at absolute column 6. A negative remainder, or a
    // remainder of 0, is moved into 1..size so that edges strictly increase.
    int64_t lead = (centre - first) % size;
    if (lead < 0) lead += size;
    if (lead == 0) lead = size;
    std::vector<int32_t> edges{0};
    const int64_t length = last - first + 1;
    for (int64_t e = lead; e < length; e += size) edges.push_back(static_cast<int32_t>(e));
    edges.push_back(static_cast<int32_t>(length));
    return edges;
}

void Mosaic(const ConstPixelView& src, const PixelView& out, const LayerRect& rect, int64_t p) {
    // Each block gets the average of its colour bytes, while every pixel keeps its own alpha.
    const int64_t size = std::clamp<int64_t>(p, 1, kMaxEffectSide);
    const std::vector<int32_t> columns = MosaicEdges(rect.left, rect.right, size);
    const std::vector<int32_t> rows = MosaicEdges(rect.top, rect.bottom, size);
    for (size_t by = 0; by + 1 < rows.size(); ++by) {
        for (size_t bx = 0; bx + 1 < columns.size(); ++bx) {
            uint64_t sum[3] = {0, 0, 0};
            for (int32_t y = rows[by]; y < rows[by + 1]; ++y)
                for (int32_t x = columns[bx]; x < columns[bx + 1]; ++x)
                    for (int c = 0; c < 3; ++c) sum[c] += src.at(x, y)[c];
            // Edges strictly increase, so every block has at least one pixel and count is never
            // zero.
            const uint64_t count = static_cast<uint64_t>(rows[by + 1] - rows[by]) * (columns[bx + 1] - columns[bx]);
            uint8_t avg[3];
            for (int c = 0; c < 3; ++c) avg[c] = static_cast<uint8_t>(sum[c] / count);
            for (int32_t y = rows[by]; y < rows[by + 1]; ++y) {
                for (int32_t x = columns[bx]; x < columns[bx + 1]; ++x) {
                    uint8_t* d = out.at(x, y);
                    d[0] = avg[0];
                    d[1] = avg[1];
                    d[2] = avg[2];
                    d[3] = src.at(x, y)[3];
                }
            }
        }
    }
}

// The 24 orders of four things.
const std::array<std::array<uint8_t, 4>, 24>& Orders() {
    // Built once on first use. next_permutation, started from the sorted order, walks all 24
    // permutations in lexicographic order.
    static const std::array<std::array<uint8_t, 4>, 24> orders = [] {
        std::array<std::array<uint8_t, 4>, 24> o{};
        std::array<uint8_t, 4> p{0, 1, 2, 3};
        for (auto& order : o) {
            order = p;
            std::next_permutation(p.begin(), p.end());
        }
        return o;
    }();
    return orders;
}

// The colour triples of the 2 x 2 block at (x, y) put into a random order; alpha stays.
void ShuffleBlock(const PixelView& out, int32_t x, int32_t y, std::mt19937& random) {
    uint8_t* px[4] = {out.at(x, y), out.at(x + 1, y), out.at(x, y + 1), out.at(x + 1, y + 1)};
    uint8_t colours[4][3];
    for (int i = 0; i < 4; ++i) std::memcpy(colours[i], px[i], 3);
    // One draw from the generator per block picks which of the four saved colours each pixel
    // receives.
    const auto& order = Orders()[random() % 24];
    for (int i = 0; i < 4; ++i) std::memcpy(px[i], colours[order[i]], 3);
}

void Scatter(const PixelView& out, int64_t p, std::mt19937& random) {
    // P is limited to 0..256 and halved, giving up to 128 passes. Pass n shuffles 2 x 2 blocks
    // from offset n forward, then from the bottom-right backward, so successive passes move block
    // borders by a pixel.
    const int32_t passes = static_cast<int32_t>(std::clamp<int64_t>(p, 0, 256) / 2);
    const int32_t w = out.width, h = out.height;
    // Runs on the calling thread, so the generator's draws always come in the same order for a
    // given picture, P and generator state.
    for (int32_t n = 0; n < passes; ++n) {
        for (int32_t y = n; y + 1 < h; y += 2)
            for (int32_t x = n; x + 1 < w; x += 2) ShuffleBlock(out, x, y, random);
        for (int32_t y = h - 2 - n; y >= 0; y -= 2)
            for (int32_t x = w - 2 - n; x >= 0; x -= 2) ShuffleBlock(out, x, y, random);
    }
}

// ---- Fill ----------------------------------------------------------------------------------------

EffectStatus Fill(const PixelView& out, const LayerRect& rect, int variant, int64_t p, AlphaChange& alpha) {
    // Only a fill that covers the entire picture with alpha 255 can clear the alpha-in-use flag.
    const bool whole = rect == WholeRect(out.width, out.height);
    const uint32_t value = static_cast<uint32_t>(p);
    switch (variant) {
        case kFillColour: {
            // Byte 0 takes P's lowest byte and the fourth byte is forced to 255. This variant
            // leaves the alpha flag unchanged.
            const uint8_t px[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                   static_cast<uint8_t>(value >> 16), 255};
            for (int64_t y = rect.top; y <= rect.bottom; ++y)
                for (int64_t x = rect.left; x <= rect.right; ++x) std::memcpy(out.at(x, y), px, 4);
            return EffectStatus::Ok;
        }
        case kFillAlpha: {
            const uint8_t a = static_cast<uint8_t>(value);
            for (int64_t y = rect.top; y <= rect.bottom; ++y)
                for (int64_t x = rect.left; x <= rect.right; ++x) out.at(x, y)[3] = a;
            // Alpha 255 on a rectangle smaller than the picture still gives Set, since pixels
            // outside the rectangle keep their own alpha.
            alpha = a != 255 || !whole ? AlphaChange::Set : AlphaChange::Clear;
            return EffectStatus::Ok;
        }
        case kFillArgb: {
            const uint8_t px[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                   static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
            for (int64_t y = rect.top; y <= rect.bottom; ++y)
                for (int64_t x = rect.left; x <= rect.right; ++x) std::memcpy(out.at(x, y), px, 4);
            alpha = px[3] < 255 || !whole ? AlphaChange::Set : AlphaChange::Clear;
            return EffectStatus::Ok;
        }
        default: return EffectStatus::BadMethod;
    }
}

bool SameView(const ConstPixelView& a, const PixelView& b) {
    // Only an exact match of pointer, stride and size counts as in place. Any partial overlap goes
    // through DetachIfOverlapping instead.
    return a.data == b.data && a.stride == b.stride && a.width == b.width && a.height == b.height;
}

EffectResult Run(const FilterRequest& request, ConstPixelView source, PixelView out, StripeRunner* runner) {
    EffectResult result;
    if (source.empty() || out.empty()) {
        result.status = EffectStatus::NoPixels;
        return result;
    }
    int32_t width = 0, height = 0;
    if (EffectStatus s = FilterOutputSize(request, source.width, source.height, width, height);
        s != EffectStatus::Ok) {
        result.status = s;
        return result;
    }
    if (out.width != width || out.height != height) {
        result.status = EffectStatus::SizeOutOfRange;
        return result;
    }
    const LayerRect& rect = request.rect;
    // holder lives for the whole call, so a copy of the source placed in it stays valid while the
    // filter reads from it.
    PictureBuffer holder;

    if (FilterKeepsSize(request.code)) {
        // The rectangle changes inside a picture of the source's size.
        const bool inPlace = SameView(source, out);
        // The variant is checked before anything is copied, so a bad variant leaves `out`
        // untouched.
        if (request.code == kFilterFill && request.fillVariant != kFillColour &&
            request.fillVariant != kFillAlpha && request.fillVariant != kFillArgb) {
            result.status = EffectStatus::BadMethod;
            return result;
        }
        if (!inPlace) {
            // Detaching must come first because the full copy writes over `out`, which may hold
            // source pixels that are still to be read.
            if (EffectStatus s = DetachIfOverlapping(source, out, holder); s != EffectStatus::Ok) {
                result.status = s;
                return result;
            }
            CopyPicture(source, out);
        }
        if (request.code == kFilterMonochrome) {
            const int64_t threshold = 3 * std::clamp<int64_t>(request.p, -1024, 1024);
            // This view covers only the rectangle inside `out` and serves as both input and output
            // of the pointwise op.
            PixelView target{out.at(rect.left, rect.top), RectWidth(rect), RectHeight(rect), out.stride};
            RunPoint(runner, target, target, MonochromeOp{threshold});
        } else {
            result.status = Fill(out, rect, request.fillVariant, request.p, result.alpha);
        }
        // In place, only the rectangle changed. Otherwise the copy wrote the whole of `out`.
        result.dirty = inPlace ? rect : WholeRect(width, height);
        result.drawn = true;
        return result;
    }

    // A new picture of the rectangle's size.
    if (EffectStatus s = DetachIfOverlapping(source, out, holder); s != EffectStatus::Ok) {
        result.status = s;
        return result;
    }
    const ConstPixelView src = SubView(source, rect);
    // The radius is P limited to 1..kMaxEffectSide, so a blur averages up to 2r + 1 pixels in each
    // direction.
    const int32_t radius = static_cast<int32_t>(std::clamp<int64_t>(request.p, 1, kMaxEffectSide));
    switch (request.code) {
        case kFilterBrightness: RunPoint(runner, src, out, BrightnessLut(request.p)); break;
        case kFilterColourBalance: RunPoint(runner, src, out, BalanceLut(request.p)); break;
        case kFilterNegative: RunPoint(runner, src, out, NegativeLut()); break;
        case kFilterSaturation:
            RunPoint(runner, src, out, SaturationOp{static_cast<int>(std::clamp<int64_t>(request.p, 0, 256))});
            break;
        case kFilterSepia: RunPoint(runner, src, out, SepiaOp{}); break;
        case kFilterBoxBlur:
        case kFilterBoxBlurRunning: {
            PictureBuffer temp;
            if (EffectStatus s = AllocatePicture(temp, width, height); s != EffectStatus::Ok) {
                // The output size was already checked, so a SizeOutOfRange from this allocation is
                // reported as NoMemory.
                result.status = s == EffectStatus::SizeOutOfRange ? EffectStatus::NoMemory : s;
                return result;
            }
            // A horizontal pass into temp followed by a vertical pass into out gives the
            // two-dimensional box average.
            BoxHorizontal(src, temp.view(), radius, request.alphaUsed);
            BoxVertical(temp.view(), out, radius, request.alphaUsed);
            break;
        }
        case kFilterHorizontalBlur: BoxHorizontal(src, out, radius, request.alphaUsed); break;
        case kFilterVerticalBlur: BoxVertical(src, out, radius, request.alphaUsed); break;
        case kFilterCopyWithAttributes:
        case kFilterCopy: CopyPicture(src, out); break;
        case kFilterScatter:
            CopyPicture(src, out);
            if (request.random == nullptr) {
                result.status = EffectStatus::BadMethod;
                return result;
            }
            Scatter(out, request.p, *request.random);
            break;
        case kFilterMirrorLeftRight:
        case kFilterMirrorTopBottom: {
            // Mirrors need no displacement tables; the two flags alone flip columns or rows.
            RemapJob job{src, out, nullptr, nullptr, request.code == kFilterMirrorLeftRight,
                         request.code == kFilterMirrorTopBottom};
            RunRows<RemapRows>(runner, src.height, src.width, job);
            break;
        }
        case kFilterMosaic: Mosaic(src, out, rect, request.p); break;
        case kFilterHorizontalWave:
        case kFilterVerticalWave:
        // P is the wave's amplitude in pixels and Q its phase in degrees.
        case kFilterWave: Waves(src, out, request.code, request.p, request.q, runner); break;
        case kFilterSwirl: Swirl(src, out, request.p, runner); break;
        default: result.status = EffectStatus::BadMethod; return result;
    }
    result.dirty = WholeRect(width, height);
    result.drawn = true;
    return result;
}

}  // namespace

bool IsFilterCode(int code) {
    switch (code) {
        case kFilterBrightness:
        case kFilterBoxBlur:
        case kFilterHorizontalBlur:
        case kFilterVerticalBlur:
        case kFilterBoxBlurRunning:
        case kFilterCopyWithAttributes:
        case kFilterCopy:
        case kFilterScatter:
        case kFilterMirrorLeftRight:
        case kFilterColourBalance:
        case kFilterMonochrome:
        case kFilterMosaic:
        case kFilterHorizontalWave:
        case kFilterVerticalWave:
        case kFilterWave:
        case kFilterFill:
        case kFilterNegative:
        case kFilterSaturation:
        case kFilterMirrorTopBottom:
        case kFilterSepia:
        case kFilterSwirl: return true;
        default: return false;
    }
}

bool FilterKeepsSize(int code) { return code == kFilterMonochrome || code == kFilterFill; }

LayerRect ClampFilterRect(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t sourceWidth,
                          int32_t sourceHeight) {
    // A source without pixels leaves no column or row to clamp into.
    if (sourceWidth < 1 || sourceHeight < 1) return LayerRect::Empty();
    auto cx = [&](int64_t v) { return std::clamp<int64_t>(v, 0, sourceWidth - 1); };
    auto cy = [&](int64_t v) { return std::clamp<int64_t>(v, 0, sourceHeight - 1); };
    LayerRect r{cx(x0), cy(y0), cx(x1), cy(y1)};
    // Each corner is clamped first, so a rectangle lying wholly past the right edge collapses onto
    // the last column instead of vanishing. Only corners that end up the wrong way round give
    // Empty.
    if (r.empty()) return LayerRect::Empty();
    return r;
}

EffectStatus FilterOutputSize(const FilterRequest& request, int32_t sourceWidth, int32_t sourceHeight,
                              int32_t& width, int32_t& height) {
    width = height = 0;
    if (!IsFilterCode(request.code)) return EffectStatus::BadMethod;
    const LayerRect& r = request.rect;
    // The rectangle is checked here as well because a request need not come through
    // ClampFilterRect.
    if (r.empty() || r.left < 0 || r.top < 0 || r.right >= sourceWidth || r.bottom >= sourceHeight)
        return EffectStatus::SizeOutOfRange;
    // Corners are inclusive, hence the + 1: left 2 and right 5 give width 4.
    const int64_t w = FilterKeepsSize(request.code) ? sourceWidth : r.right - r.left + 1;
    const int64_t h = FilterKeepsSize(request.code) ? sourceHeight : r.bottom - r.top + 1;
    if (EffectStatus s = CheckPictureSize(w, h); s != EffectStatus::Ok) return s;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return EffectStatus::Ok;
}

EffectResult ApplyFilter(const FilterRequest& request, ConstPixelView source, PixelView out, StripeRunner* runner) {
    try {
        // Vector allocations in the blurs, waves and swirl can throw bad_alloc, and the caller
        // receives NoMemory instead.
        return Run(request, source, out, runner);
    } catch (const std::bad_alloc&) {
        EffectResult result;
        result.status = EffectStatus::NoMemory;
        return result;
    }
}

}  // namespace kr::effects
