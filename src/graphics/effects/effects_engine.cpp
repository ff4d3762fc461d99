/*
 * Scales a layer's picture on an engine. Nearest-neighbour and bilinear requests are checked
 * against the planned target size and drawn by the engine's own scalers. Every other method goes
 * to ScalePicture, whose rows EngineStripes hands to the pixel workers as stripe jobs of kind
 * kEffectStripeKind. Running out of memory on either path is returned as a NoMemory result.
 */
#include "graphics/effects/effects_engine.h"

#include <algorithm>
#include <new>

#include "engine/engine.h"
#include "graphics/pixel_workers.h"
#include "graphics/scaling.h"
#include "core/forbidden.h"

namespace kr::effects {

void EngineStripes::run(int32_t rows, int64_t pixels, RowRange body) {
    StripeJob job;
    job.kind = kEffectStripeKind;
    job.rows = rows;
    // The job carries the callback only as an untyped context pointer to the local `body`, so
    // runStripes has to finish every stripe before run returns.
    job.run = [](const StripeJob& j, int, int begin, int end) { (*static_cast<const RowRange*>(j.context))(begin, end); };
    job.context = &body;
    runStripes(engine_, job, pixels);
}

namespace {

EffectResult Scale(Engine& engine, const ScaleRequest& request, ConstPixelView source, PixelView out) {
    EffectResult result;
    if (request.method != kScaleNearest && request.method != kScaleBilinear) {
        EngineStripes stripes(engine);
        return ScalePicture(request, source, out, &stripes);
    }
    if (source.empty() || out.empty()) {
        result.status = EffectStatus::NoPixels;
        return result;
    }
    TargetPlan plan;
    // The plan is used only for its size. `out` must already have exactly that width and height;
    // otherwise the result is SizeOutOfRange and nothing is drawn.
    if (EffectStatus s = PlanScale(request, false, 0, 0, false, plan); s != EffectStatus::Ok) {
        result.status = s;
        return result;
    }
    if (out.width != plan.width || out.height != plan.height) {
        result.status = EffectStatus::SizeOutOfRange;
        return result;
    }
    // The compositor's scalers read a layer's whole buffer (stride width * 4, with the spare row
    // beyond the picture): anything else, or a source that is also written, goes through a copy.
    PictureBuffer holder;
    if (source.stride != static_cast<size_t>(source.width) * 4 || Overlaps(source, out)) {
        if (EffectStatus s = AllocatePicture(holder, source.width, source.height); s != EffectStatus::Ok) {
            result.status = EffectStatus::NoMemory;
            return result;
        }
        PixelView copy = holder.view();
        for (int32_t y = 0; y < source.height; ++y)
            std::copy_n(source.row(y), static_cast<size_t>(source.width) * 4, copy.row(y));
        source = copy;
    }
    // Corners far outside every picture are brought in (their rows and columns stay outside).
    static constexpr int64_t kFar = int64_t{1} << 40;
    auto near = [](int64_t v) { return std::clamp(v, -kFar, kFar); };
    const ScaleImage image{source.data, source.width, source.height};
    const ScaleTarget target{out.data, out.width, out.height, out.stride};
    if (request.method == kScaleNearest) {
        // The nearest scaler takes each corner divided by 100, truncated toward zero before the
        // clamp. The bilinear scaler takes the corners as they are.
        scaleNearest(engine, target, image, near(request.x0 / 100), near(request.y0 / 100), near(request.x1 / 100),
                     near(request.y1 / 100));
    } else {
        scaleBilinear(engine, target, image, near(request.x0), near(request.y0), near(request.x1), near(request.y1));
    }
    result.dirty = WholeRect(out.width, out.height);
    result.drawn = true;
    return result;
}

}  // namespace

EffectResult ScaleLayerPicture(Engine& engine, const ScaleRequest& request, ConstPixelView source, PixelView out) {
    // A failed allocation anywhere in Scale, including the copy buffer, comes back as a NoMemory
    // result rather than an exception.
    try {
        return Scale(engine, request, source, out);
    } catch (const std::bad_alloc&) {
        EffectResult result;
        result.status = EffectStatus::NoMemory;
        return result;
    }
}

}  // namespace kr::effects
