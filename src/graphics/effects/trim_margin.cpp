/*
 * Cuts a picture to the bounding box of its pixels whose alpha is not 0, and sizes and builds a
 * picture with margins added or cut. TrimBounds makes a single pass over every pixel. AddMargins
 * checks that `out` has exactly the MarginSize size, moves the source aside if it overlaps `out`,
 * fills `out` with grey and then copies in the clipped source with PlaceOnto.
 */
#include "graphics/effects/trim_margin.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "graphics/effects/transitions.h"
#include "core/forbidden.h"

namespace kr::effects {

LayerRect TrimBounds(ConstPixelView source, int sides) {
    if (source.empty()) return LayerRect::Empty();
    // The bounds start inverted (left at the width, right at -1), so the first visible pixel sets
    // all four. A right edge still at -1 therefore means no pixel was visible.
    int32_t left = source.width, top = source.height, right = -1, bottom = -1;
    for (int32_t y = 0; y < source.height; ++y) {
        const uint8_t* p = source.row(y);
        for (int32_t x = 0; x < source.width; ++x) {
            if (p[x * 4 + 3] == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    LayerRect whole = WholeRect(source.width, source.height);
    if (right < 0) return whole;  // nothing visible: no edge to cut to
    // Example: on a 10 x 10 picture whose only visible pixel is (3, 2), trimming left and top
    // gives {3, 2, 9, 9}.
    if (sides & kTrimLeft) whole.left = left;
    if (sides & kTrimRight) whole.right = right;
    if (sides & kTrimTop) whole.top = top;
    if (sides & kTrimBottom) whole.bottom = bottom;
    return whole;
}

EffectStatus MarginSize(int32_t sourceWidth, int32_t sourceHeight, const Margins& margins, int32_t& width,
                        int32_t& height) {
    width = height = 0;
    // Exact sums: two huge margins of opposite signs may still leave a valid size.
    auto side = [](int64_t a, int64_t size, int64_t b) {
        // Sizes too large become the maximum plus one so CheckPictureSize rejects them with its
        // own status. Negative sums become 0 and are rejected as InvalidSize. Example: left -2^62,
        // right 2^62 and width 100 give 100.
        const __int128 sum = static_cast<__int128>(a) + size + b;
        return sum > kMaxEffectSide ? int64_t{kMaxEffectSide} + 1 : sum < 0 ? int64_t{0} : static_cast<int64_t>(sum);
    };
    const int64_t w = side(margins.left, sourceWidth, margins.right);
    const int64_t h = side(margins.top, sourceHeight, margins.bottom);
    if (w <= 0 || h <= 0) return EffectStatus::InvalidSize;
    if (EffectStatus s = CheckPictureSize(w, h); s != EffectStatus::Ok) return s;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return EffectStatus::Ok;
}

EffectResult AddMargins(ConstPixelView source, const Margins& margins, PixelView out) {
    EffectResult result;
    if (source.empty() || out.empty()) {
        result.status = EffectStatus::NoPixels;
        return result;
    }
    int32_t w = 0, h = 0;
    if (EffectStatus s = MarginSize(source.width, source.height, margins, w, h); s != EffectStatus::Ok) {
        result.status = s;
        return result;
    }
    if (out.width != w || out.height != h) {
        result.status = EffectStatus::SizeOutOfRange;
        return result;
    }
    PictureBuffer holder;
    try {
        // The copy matters because the grey fill below would otherwise overwrite the source before
        // it is copied. Only this step allocates, so only it sits in the try.
        if (EffectStatus s = DetachIfOverlapping(source, out, holder); s != EffectStatus::Ok) {
            result.status = s;
            return result;
        }
    } catch (const std::bad_alloc&) {
        result.status = EffectStatus::NoMemory;
        return result;
    }
    const uint8_t grey[4] = {0x80, 0x80, 0x80, 0x00};
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = out.row(y);
        for (int32_t x = 0; x < w; ++x) std::memcpy(d + static_cast<size_t>(x) * 4, grey, 4);
    }
    LayerRect part = LayerRect::Empty();
    int32_t dx = 0, dy = 0;
    // A negative left or top cuts the source. Example: a 10-pixel-wide source with left -3 gives
    // width 7, and PlaceOnto copies source columns 3..9 to column 0.
    if (PlaceOnto(source.width, source.height, w, h, margins.left, margins.top, part, dx, dy)) {
        for (int32_t y = 0; y < RectHeight(part); ++y)
            std::memcpy(out.at(dx, dy + y), source.at(part.left, part.top + y), static_cast<size_t>(RectWidth(part)) * 4);
    }
    // Added margins are grey with alpha 0, so they set the alpha flag. Margins that only cut keep
    // the source's flag.
    const bool grows = margins.left > 0 || margins.top > 0 || margins.right > 0 || margins.bottom > 0;
    result.alpha = grows ? AlphaChange::Set : AlphaChange::Keep;
    result.dirty = WholeRect(w, h);
    result.drawn = true;
    return result;
}

}  // namespace kr::effects
