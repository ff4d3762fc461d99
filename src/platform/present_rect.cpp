// Placement of a frame in a window's pixel area, and the inverse mapping of mouse positions.
#include <algorithm>

#include "platform/platform.h"

namespace kr {

PresentRect ComputePresentRect(int32_t fw, int32_t fh, int32_t aw, int32_t ah, const ScalingOptions& o) {
    PresentRect r;
    if (fw < 1 || fh < 1 || aw < 1 || ah < 1) return r;
    int64_t w = fw, h = fh;
    switch (o.mode) {
        case ScalingMode::None: break;
        case ScalingMode::Stretch:
            w = aw;
            h = ah;
            break;
        case ScalingMode::Fit:
        case ScalingMode::Fill: {
            // Compare aw/fw with ah/fh without division: the smaller ratio fits, the larger fills.
            bool widthLimits = int64_t(aw) * fh <= int64_t(ah) * fw;
            bool useWidth = (o.mode == ScalingMode::Fit) ? widthLimits : !widthLimits;
            int64_t k = useWidth ? aw / fw : ah / fh;
            if (o.integerScale && k >= 1) {
                w = fw * k;
                h = fh * k;
            } else if (useWidth) {
                w = aw;
                h = (int64_t(fh) * aw + fw / 2) / fw;
            } else {
                h = ah;
                w = (int64_t(fw) * ah + fh / 2) / fh;
            }
            break;
        }
    }
    r.width = static_cast<int32_t>(w);
    r.height = static_cast<int32_t>(h);
    r.x = static_cast<int32_t>((aw - w) / 2);
    r.y = static_cast<int32_t>((ah - h) / 2);
    return r;
}

bool MapAreaToFrame(const PresentRect& r, int32_t fw, int32_t fh, int32_t ax, int32_t ay, int32_t& fx, int32_t& fy) {
    if (r.width < 1 || r.height < 1) {
        fx = fy = 0;
        return false;
    }
    // Pixel p of the area shows frame pixel floor((p - origin) * frame / shown).
    auto map = [](int64_t p, int32_t origin, int32_t shown, int32_t frame) {
        int64_t d = p - origin;
        int64_t v = d >= 0 ? d * frame / shown : -((-d * frame + shown - 1) / shown);
        return v;
    };
    int64_t x = map(ax, r.x, r.width, fw), y = map(ay, r.y, r.height, fh);
    bool inside = x >= 0 && y >= 0 && x < fw && y < fh;
    fx = static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
    fy = static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
    return inside;
}

}  // namespace kr
