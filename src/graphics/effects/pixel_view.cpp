/*
 * Validates picture sizes, sizes working pictures, and detects when two views share bytes, so that
 * an operation writing over its own source can first copy that source aside. AllocatePicture
 * builds on CheckPictureSize, and DetachIfOverlapping builds on Overlaps and AllocatePicture.
 */
#include "graphics/effects/pixel_view.h"

#include <cstring>
#include <functional>

#include "core/forbidden.h"

namespace kr::effects {

EffectStatus CheckPictureSize(int64_t width, int64_t height) {
    if (width < 1 || height < 1 || width > kMaxEffectSide || height > kMaxEffectSide)
        return EffectStatus::SizeOutOfRange;
    return EffectStatus::Ok;
}

EffectStatus AllocatePicture(PictureBuffer& out, int64_t width, int64_t height) {
    // Cleared before any check, so a failed size check or allocation leaves `out` empty rather
    // than holding a stale picture.
    out.width = out.height = 0;
    out.pixels.reset();
    if (EffectStatus s = CheckPictureSize(width, height); s != EffectStatus::Ok) return s;
    if (!out.pixels.allocate(PixelBufferBytes(width, height))) return EffectStatus::NoMemory;
    out.width = static_cast<int32_t>(width);
    out.height = static_cast<int32_t>(height);
    return EffectStatus::Ok;
}

bool Overlaps(const ConstPixelView& a, const ConstPixelView& b) {
    if (a.empty() || b.empty()) return false;
    auto end = [](const ConstPixelView& v) {
        // One past the last pixel byte. For example, 3 rows of 8 pixels with stride 40 end at data
        // + 2 * 40 + 32 = data + 112, so padding after the last row is not counted.
        return v.data + static_cast<size_t>(v.height - 1) * v.stride + static_cast<size_t>(v.width) * 4;
    };
    // std::less gives a total order over unrelated pointers.
    std::less<const uint8_t*> less;
    // Half-open byte ranges overlap exactly when each one starts before the other ends.
    return less(a.data, end(b)) && less(b.data, end(a));
}

EffectStatus DetachIfOverlapping(ConstPixelView& source, const ConstPixelView& written, PictureBuffer& holder) {
    if (!Overlaps(source, written)) return EffectStatus::Ok;
    // A failed size check is also reported as NoMemory.
    if (EffectStatus s = AllocatePicture(holder, source.width, source.height); s != EffectStatus::Ok)
        return EffectStatus::NoMemory;
    PixelView copy = holder.view();
    for (int32_t y = 0; y < source.height; ++y)
        std::memcpy(copy.row(y), source.row(y), static_cast<size_t>(source.width) * 4);
    // `source` now points into `holder`, so `holder` must outlive every later read through
    // `source`.
    source = copy;
    return EffectStatus::Ok;
}

}  // namespace kr::effects
