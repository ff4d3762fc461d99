/*
 * Draws one picture onto another, cross-fades two pictures, runs the rule transition and builds
 * difference and equality pictures. The drawing entry points run their work inside Guarded, which
 * turns std::bad_alloc into NoMemory. Each internal function first finds the overlap with
 * PlaceShared, then replaces any source that shares pixels with the destination by a copy held in
 * a local PictureBuffer. It then builds a job of equal-size subviews and hands the rows to
 * RunRows, which calls the row function over [begin, end) ranges. The result carries the overlap
 * as `dirty` (inclusive, in destination coordinates) and sets `drawn`.
 */
#include "graphics/effects/transitions.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "graphics/blend_tables.h"
#include "graphics/pixel_routines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/forbidden.h"

namespace kr::effects {

namespace {

// Offsets are clamped to ±2^40 so that x + sourceWidth - 1 cannot overflow int64. Any offset that
// far out already misses every int32-sized picture, so the clamp never changes whether the
// pictures meet.
constexpr int64_t kFarAway = int64_t{1} << 40;

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A result that carries only a status; every other field keeps its default.
EffectResult Status(EffectStatus status) {
    EffectResult r;
    r.status = status;
    return r;
}

// The part of `v` at `r` as a view of its own.
ConstPixelView SubView(const ConstPixelView& v, const LayerRect& r) {
    // The subview keeps the parent's stride, so its rows step through the parent's rows. Nothing
    // is checked: `r` must lie inside `v`.
    return ConstPixelView(v.at(r.left, r.top), RectWidth(r), RectHeight(r), v.stride);
}
PixelView SubView(const PixelView& v, int32_t x, int32_t y, int32_t w, int32_t h) {
    return PixelView{v.at(x, y), w, h, v.stride};
}

// ---- Drawing one picture onto another --------------------------------------------------------------

// P[x][y] = trunc(x * y / 255) and R[b][i] = trunc(i * 256 / b) (row 0 reads 0).
struct DrawTables {
    // A reference to the shared tables, so building a DrawTables per row range copies nothing.
    // product() reads column y + 255 of the table.
    const BlendTables& t = GetBlendTables();
    int product(int x, int y) const { return t.signedScale255[x][y + 255]; }
    int reciprocal(int b, int i) const { return t.reciprocal[b][i]; }
};

// The two Full kinds are chosen when the source opacity is 256 or more; the other two scale the
// source by `o`.
enum class DrawKind : uint8_t { Full, Opacity, DestinationOpacityFull, DestinationOpacity };

struct DrawJob {
    ConstPixelView src;  // the overlap, as views of the same size
    PixelView dst;
    DrawKind kind;
    int o;  // source opacity
    int f;  // destination opacity
};

// Source alpha over destination alpha, opacity 256, from the destination alpha `da`. The
// formulas' results are kept to 0..255 where rounding would carry them past.
inline void DrawFullPixel(const DrawTables& t, uint8_t* d, const uint8_t* s, int da) {
    // Example with da = 255 and sa = 128: product = 128, so na = 255 and w = 128 * 256 / 255 =
    // 128, and each colour moves halfway toward the source. With da = 0, na equals sa and w = 256,
    // so the source colour is copied. When both alphas are 0, row 0 of the reciprocal table gives
    // w = 0 and the colour stays.
    const int sa = s[3];
    const int na = Clamp255(da + sa - t.product(da, sa));
    const int w = t.reciprocal(na, sa);
    for (int c = 0; c < 3; ++c) d[c] = Clamp255(d[c] + (((s[c] - d[c]) * w) >> 8));
    d[3] = static_cast<uint8_t>(na);
}

// `kind` is fixed for the whole job; the switch only chooses the formula per pixel. Opacity
// example with o = 128, da = 0 and sa = 255: (128 * (0 - 255) + 255) >> 8 = -127, so na = 127.
// Then w = 255 * 256 / 127 = 514, and (s - d) * 128 * 514 >> 16 is about s - d, so the colour
// becomes the source's.
void DrawRows(const DrawJob& job, int32_t begin, int32_t end) {
    const DrawTables t;
    const int o = job.o, f = job.f;
    for (int32_t y = begin; y < end; ++y) {
        const uint8_t* s = job.src.row(y);
        uint8_t* d = job.dst.row(y);
        for (int32_t x = 0; x < job.src.width; ++x, s += 4, d += 4) {
            const int sa = s[3];
            switch (job.kind) {
                case DrawKind::Full: DrawFullPixel(t, d, s, d[3]); break;
                case DrawKind::DestinationOpacityFull: DrawFullPixel(t, d, s, (f * d[3]) >> 8); break;
                case DrawKind::Opacity: {
                    const int da = d[3];
                    const int na = Clamp255(da - ((o * (t.product(da, sa) - sa) + 255) >> 8));
                    const int w = t.reciprocal(na, sa);
                    for (int c = 0; c < 3; ++c)
                        d[c] = Clamp255(d[c] + static_cast<int>((int64_t{s[c] - d[c]} * o * w) >> 16));
                    d[3] = static_cast<uint8_t>(na);
                    break;
                }
                // Even when o = 0 this rewrites the alpha as f * alpha >> 8 and leaves the colour
                // alone, so only the destination opacity takes effect.
                case DrawKind::DestinationOpacity: {
                    const int da = (f * d[3]) >> 8;
                    const int na = Clamp255(da + ((o * (sa - (((sa + 1) * da) >> 8))) >> 8));
                    for (int c = 0; c < 3; ++c) d[c] = Clamp255(d[c] + ((((s[c] - d[c]) * o) >> 8) * sa) / (na + 1));
                    d[3] = static_cast<uint8_t>(na);
                    break;
                }
            }
        }
    }
}

// Where pictures read at the same source positions as the first meet the destination (the
// smallest of them decides the overlap).
struct Overlap {
    // `part` is in source coordinates and (dx, dy) is where its top-left corner lands. When
    // `meets` is false, `part` is empty.
    LayerRect part = LayerRect::Empty();
    int32_t dx = 0, dy = 0;
    bool meets = false;
};

// Every source is read at the same `part` coordinates, so the smallest width and height decide the
// overlap. Example: sources of 100 x 50 and 80 x 60 are placed as 80 x 50.
Overlap PlaceShared(const ConstPixelView* sources, int count, const PixelView& destination, int64_t x, int64_t y) {
    int32_t w = sources[0].width, h = sources[0].height;
    for (int i = 1; i < count; ++i) {
        w = std::min(w, sources[i].width);
        h = std::min(h, sources[i].height);
    }
    Overlap o;
    o.meets = PlaceOnto(w, h, destination.width, destination.height, x, y, o.part, o.dx, o.dy);
    return o;
}

// One source placed onto the destination, read from a copy when the two share pixels. False
// when there is nothing to draw; `early` is then the result (no pixels, no overlap, or the
// copy's failure).
bool PlaceSourceOnto(ConstPixelView& source, const PixelView& destination, int64_t x, int64_t y, Overlap& place,
                     PictureBuffer& holder, EffectResult& early) {
    // A missing picture replaces `early` wholly, so that result does not get the alpha flag.
    if (source.empty() || destination.empty()) {
        early = Status(EffectStatus::NoPixels);
        return false;
    }
    // The alpha flag is set before the overlap test. A draw that misses the destination therefore
    // still reports AlphaChange::Set, with `drawn` false.
    early.alpha = AlphaChange::Set;
    place = PlaceShared(&source, 1, destination, x, y);
    if (!place.meets) return false;
    // The copy is made only once the pictures are known to meet. `source` is passed by reference
    // so it can be pointed at the copy, which is why `holder` belongs to the caller and must live
    // until the rows are drawn.
    if (EffectStatus s = DetachIfOverlapping(source, destination, holder); s != EffectStatus::Ok) {
        early = Status(s);
        return false;
    }
    return true;
}

EffectResult Draw(ConstPixelView source, PixelView destination, int64_t x, int64_t y, DrawKind kind, int o, int f,
                  StripeRunner* runner) {
    Overlap place;
    PictureBuffer holder;
    if (EffectResult early; !PlaceSourceOnto(source, destination, x, y, place, holder, early)) return early;
    const LayerRect& part = place.part;
    const int32_t dx = place.dx, dy = place.dy;
    EffectResult result;
    result.alpha = AlphaChange::Set;
    // Both opacities are clamped to 0..256 here, so the row formulas never see values outside that
    // range.
    DrawJob job{SubView(source, part), SubView(destination, dx, dy, RectWidth(part), RectHeight(part)), kind,
                std::clamp(o, 0, 256), std::clamp(f, 0, 256)};
    RunRows<DrawRows>(runner, RectHeight(part), RectWidth(part), job);
    result.dirty = {dx, dy, dx + RectWidth(part) - 1, dy + RectHeight(part) - 1};
    result.drawn = true;
    return result;
}

// ---- Cross-fade --------------------------------------------------------------------------------------

struct CrossfadeJob {
    const PixelRoutines* routines;
    ConstPixelView first, second;
    PixelView dst;
    int t;
};

void CrossfadeRows(const CrossfadeJob& job, int32_t begin, int32_t end) {
    const size_t bytes = static_cast<size_t>(job.dst.width) * 4;
    // With t of -1 or more the weight a = t + 1 is 0 or above, and the routine set's cross-fade is
    // used.
    if (job.t >= -1) {
        for (int32_t y = begin; y < end; ++y)
            job.routines->set->crossFade(job.dst.row(y), job.first.row(y), job.second.row(y), job.t, bytes);
        return;
    }
    // Below -1 the weight turns negative and the mix runs past the first picture: it stops at
    // 0 and 255.
    const int a = job.t + 1;
    // Example: t = -101 gives a = -100; with f = 200 and g = 100, (-100 * -100) >> 8 = 39, so d =
    // 239.
    for (int32_t y = begin; y < end; ++y) {
        const uint8_t *f = job.first.row(y), *g = job.second.row(y);
        uint8_t* d = job.dst.row(y);
        for (size_t i = 0; i < bytes; ++i) d[i] = Clamp255(f[i] + (((g[i] - f[i]) * a) >> 8));
    }
}

// ---- Rule transition -------------------------------------------------------------------------------------

struct RuleJob {
    ConstPixelView first, second, rule;
    PixelView dst;
    // By the rule's blue byte: the weight T, or 0 where T <= 1 (the pixel is then B, which
    // the mix gives with weight 0).
    int16_t weight[256];
};

void RuleRows(const RuleJob& job, int32_t begin, int32_t end) {
    const int32_t width = job.dst.width;
    for (int32_t y = begin; y < end; ++y) {
        const uint8_t* a = job.first.row(y);
        const uint8_t* b = job.second.row(y);
        const uint8_t* r = job.rule.row(y);
        uint8_t* d = job.dst.row(y);
        int32_t x = 0;
#if defined(__SSE2__)
        // Four pixels at a time: floor(T * (B - A) / 256) as the high half of
        // ((B - A) * 128) * (T * 2), which fits the signed 16-bit lanes exactly.
        const __m128i zero = _mm_setzero_si128();
        for (; x + 4 <= width; x += 4) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x * 4));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x * 4));
            const uint8_t* rx = r + x * 4;
            // Byte 0 of each pixel is its blue byte. Each pixel's four channel lanes share its
            // weight.
            const int16_t w0 = job.weight[rx[0]], w1 = job.weight[rx[4]];
            const int16_t w2 = job.weight[rx[8]], w3 = job.weight[rx[12]];
            const __m128i wl = _mm_set_epi16(w1, w1, w1, w1, w0, w0, w0, w0);
            const __m128i wh = _mm_set_epi16(w3, w3, w3, w3, w2, w2, w2, w2);
            const __m128i bl = _mm_unpacklo_epi8(vb, zero), bh = _mm_unpackhi_epi8(vb, zero);
            const __m128i dl = _mm_slli_epi16(_mm_sub_epi16(bl, _mm_unpacklo_epi8(va, zero)), 7);
            const __m128i dh = _mm_slli_epi16(_mm_sub_epi16(bh, _mm_unpackhi_epi8(va, zero)), 7);
            // (B - A) << 7 stays within ±32640, and T * 2 is at most 512, so both fit in signed
            // 16-bit lanes. mulhi then gives floor(T * (B - A) / 256).
            const __m128i rl = _mm_sub_epi16(bl, _mm_mulhi_epi16(dl, _mm_slli_epi16(wl, 1)));
            const __m128i rh = _mm_sub_epi16(bh, _mm_mulhi_epi16(dh, _mm_slli_epi16(wh, 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 4), _mm_packus_epi16(rl, rh));
        }
#endif
        for (; x < width; ++x) {
            // This loop handles the pixels left over after the four-at-a-time loop, or whole rows
            // when SSE2 is not available. Weight 256 gives A and weight 0 gives B; all four bytes,
            // alpha included, are mixed.
            const int32_t w = job.weight[r[x * 4]];
            for (int c = 0; c < 4; ++c) {
                const int32_t i = x * 4 + c;
                d[i] = static_cast<uint8_t>(b[i] - ((w * (b[i] - a[i])) >> 8));
            }
        }
    }
}

struct CopyJob {
    ConstPixelView src;
    PixelView dst;
};

void CopyRows(const CopyJob& job, int32_t begin, int32_t end) {
    for (int32_t y = begin; y < end; ++y)
        std::memcpy(job.dst.row(y), job.src.row(y), static_cast<size_t>(job.dst.width) * 4);
}

EffectResult Crossfade(const PixelRoutines& routines, ConstPixelView first, ConstPixelView second,
                       PixelView destination, int64_t x, int64_t y, int64_t t, StripeRunner* runner) {
    if (first.empty() || second.empty() || destination.empty()) return Status(EffectStatus::NoPixels);
    const ConstPixelView sources[2] = {first, second};
    const Overlap o = PlaceShared(sources, 2, destination, x, y);
    EffectResult result;
    if (!o.meets) return result;
    PictureBuffer firstCopy, secondCopy;
    // Each source is checked separately, since either one may be the destination itself.
    if (EffectStatus s = DetachIfOverlapping(first, destination, firstCopy); s != EffectStatus::Ok) return Status(s);
    if (EffectStatus s = DetachIfOverlapping(second, destination, secondCopy); s != EffectStatus::Ok)
        return Status(s);
    // Weights beyond these bounds give the same bytes as the bounds.
    CrossfadeJob job{&routines, SubView(first, o.part), SubView(second, o.part),
                     SubView(destination, o.dx, o.dy, RectWidth(o.part), RectHeight(o.part)),
                     static_cast<int>(std::clamp<int64_t>(t, -(int64_t{1} << 20), 256))};
    RunRows<CrossfadeRows>(runner, RectHeight(o.part), RectWidth(o.part), job);
    result.dirty = {o.dx, o.dy, o.dx + RectWidth(o.part) - 1, o.dy + RectHeight(o.part) - 1};
    result.drawn = true;
    return result;
}

EffectResult Rule(ConstPixelView first, ConstPixelView second, ConstPixelView rule, PixelView destination,
                  int64_t x, int64_t y, int64_t progress, int64_t softness, StripeRunner* runner) {
    if (first.empty() || second.empty() || rule.empty() || destination.empty())
        return Status(EffectStatus::NoPixels);
    const ConstPixelView sources[3] = {first, second, rule};
    const Overlap o = PlaceShared(sources, 3, destination, x, y);
    EffectResult result;
    if (!o.meets) return result;
    PictureBuffer copies[3];
    ConstPixelView* views[3] = {&first, &second, &rule};
    for (int i = 0; i < 3; ++i) {
        if (EffectStatus s = DetachIfOverlapping(*views[i], destination, copies[i]); s != EffectStatus::Ok)
            return Status(s);
    }
    const PixelView dst = SubView(destination, o.dx, o.dy, RectWidth(o.part), RectHeight(o.part));
    // `dirty` and `drawn` are set before the branch, so the plain-copy path reports them too.
    result.dirty = {o.dx, o.dy, o.dx + RectWidth(o.part) - 1, o.dy + RectHeight(o.part) - 1};
    result.drawn = true;

    // Progress below 0 counts as 0 (the first picture); softness is 0..256.
    const int32_t c = static_cast<int32_t>(std::clamp<int64_t>(progress, 0, 255));
    const int32_t b = static_cast<int32_t>(std::clamp<int64_t>(softness, 0, 256));
    const int32_t g = 256 - c;
    // Progress 0 copies `first`. Progress 255 makes g = 1 and copies `second`, so no table is
    // built for either end.
    if (c == 0 || g <= 1) {
        CopyJob job{SubView(c == 0 ? first : second, o.part), dst};
        RunRows<CopyRows>(runner, dst.height, dst.width, job);
        return result;
    }
    RuleJob job{SubView(first, o.part), SubView(second, o.part), SubView(rule, o.part), dst, {}};
    for (int32_t v = 0; v < 256; ++v) {
        int32_t t;
        if (b == 256) {
            // Hard edge: a pixel whose rule value is below the progress shows `second` (weight 0),
            // and every other pixel shows `first`.
            t = v < c ? 0 : 256;
        } else {
            // Example with softness 128 and progress 128 (g = 128): e = 64v - 8064. At v = 126, e
            // is 0, so T = 1 and the weight is 0 (second). At v = 130, T = 256 (first), so the
            // edge ramps over about four rule values. With softness 0, e = g and T = 257 -
            // progress for every v, which is a plain cross-fade.
            const int32_t e = g * (b >> 1) + g + ((v * b) >> 1) - 128 * b;
            t = e < 256 ? e + 1 : 256;
        }
        job.weight[v] = static_cast<int16_t>(t > 1 ? t : 0);
    }
    RunRows<RuleRows>(runner, dst.height, dst.width, job);
    return result;
}

// Runs on the calling thread only. The source is read at `part` coordinates and the destination at
// (dx, dy).
EffectResult Compare(ConstPixelView source, PixelView destination, int64_t x, int64_t y, bool same) {
    Overlap place;
    PictureBuffer holder;
    if (EffectResult early; !PlaceSourceOnto(source, destination, x, y, place, holder, early)) return early;
    const LayerRect& part = place.part;
    const int32_t dx = place.dx, dy = place.dy;
    EffectResult result;
    result.alpha = AlphaChange::Set;
    for (int32_t row = 0; row < RectHeight(part); ++row) {
        const uint8_t* s = source.at(part.left, part.top + row);
        uint8_t* d = destination.at(dx, dy + row);
        for (int32_t col = 0; col < RectWidth(part); ++col, s += 4, d += 4) {
            const bool equal = std::memcmp(s, d, 4) == 0;
            // With `same` false, equal pixels become 0 and the others take the source pixel. With
            // `same` true it is the other way round.
            if (equal == same) {
                std::memcpy(d, s, 4);
            } else {
                std::memset(d, 0, 4);
            }
        }
    }
    result.dirty = {dx, dy, dx + RectWidth(part) - 1, dy + RectHeight(part) - 1};
    result.drawn = true;
    return result;
}

template <typename F>
EffectResult Guarded(F&& f) {
    // Only std::bad_alloc is caught; any other exception passes through.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return Status(EffectStatus::NoMemory);
    }
}

}  // namespace

// Crossfade needs 2 destinations and Rule needs 3. Every other operation needs 1.
int RequiredDestinations(LayerOperation operation) {
    switch (operation) {
        case LayerOperation::Crossfade: return 2;
        case LayerOperation::Rule: return 3;
        default: return 1;
    }
}

int CheckDestinations(LayerOperation operation, int given) {
    return given >= RequiredDestinations(operation) ? 0 : kErrMissingDestination;
}

// Example: a 10 x 10 source at (-3, 5) on an 8 x 8 picture gives left 0, top 5, right 6 and bottom
// 7. The source part is then {3, 0, 9, 2}, landing at (0, 5), which is 7 x 3 pixels. A size below
// 1 on either side returns false.
bool PlaceOnto(int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth, int32_t destinationHeight,
               int64_t x, int64_t y, LayerRect& sourcePart, int32_t& destinationX, int32_t& destinationY) {
    sourcePart = LayerRect::Empty();
    destinationX = destinationY = 0;
    if (sourceWidth < 1 || sourceHeight < 1 || destinationWidth < 1 || destinationHeight < 1) return false;
    x = std::clamp(x, -kFarAway, kFarAway);
    y = std::clamp(y, -kFarAway, kFarAway);
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(x + sourceWidth - 1, destinationWidth - 1);
    const int64_t bottom = std::min<int64_t>(y + sourceHeight - 1, destinationHeight - 1);
    if (right < left || bottom < top) return false;
    sourcePart = {left - x, top - y, right - x, bottom - y};
    destinationX = static_cast<int32_t>(left);
    destinationY = static_cast<int32_t>(top);
    return true;
}

EffectResult DrawLayerOnto(ConstPixelView source, int sourceOpacity, PixelView destination, int64_t x, int64_t y,
                           StripeRunner* runner) {
    // Opacity 0 or less returns a default result before any check, so even a missing picture
    // reports nothing.
    if (sourceOpacity <= 0) return EffectResult{};
    const DrawKind kind = sourceOpacity >= 256 ? DrawKind::Full : DrawKind::Opacity;
    return Guarded([&] { return Draw(source, destination, x, y, kind, sourceOpacity, 256, runner); });
}

EffectResult DrawLayerOntoWithDestinationOpacity(ConstPixelView source, int sourceOpacity, PixelView destination,
                                                 int destinationOpacity, int64_t x, int64_t y, StripeRunner* runner) {
    // There is no early return here: opacity 0 still scales the destination's alpha by its own
    // opacity.
    const DrawKind kind = sourceOpacity >= 256 ? DrawKind::DestinationOpacityFull : DrawKind::DestinationOpacity;
    return Guarded(
        [&] { return Draw(source, destination, x, y, kind, sourceOpacity, destinationOpacity, runner); });
}

EffectResult CrossfadeLayers(const PixelRoutines& routines, ConstPixelView first, ConstPixelView second,
                             PixelView destination, int64_t x, int64_t y, int64_t t, StripeRunner* runner) {
    return Guarded([&] { return Crossfade(routines, first, second, destination, x, y, t, runner); });
}

EffectResult RuleTransition(ConstPixelView first, ConstPixelView second, ConstPixelView rule, PixelView destination,
                            int64_t x, int64_t y, int64_t progress, int64_t softness, StripeRunner* runner) {
    return Guarded([&] { return Rule(first, second, rule, destination, x, y, progress, softness, runner); });
}

EffectResult ComparePictures(ConstPixelView source, PixelView destination, int64_t x, int64_t y, bool same) {
    return Guarded([&] { return Compare(source, destination, x, y, same); });
}

}  // namespace kr::effects
