#pragma once
// The picture operations on an engine: rows split over the pixel workers, and the scaling
// methods 10 and 21 drawn by the compositor's own scalers.
#include <cstdint>

#include "graphics/effects/pixel_view.h"
#include "graphics/effects/scaling.h"

namespace kr {
struct Engine;
}

namespace kr::effects {

// Job kind of effect rows on the pixel workers.
constexpr int kEffectStripeKind = 50;

// Hands effect rows to the engine's pixel workers (small jobs stay on the calling thread).
class EngineStripes final : public StripeRunner {
public:
    explicit EngineStripes(Engine& engine) : engine_(engine) {}
    void run(int32_t rows, int64_t pixels, RowRange body) override;

private:
    Engine& engine_;
};

// Every scaling method: nearest neighbour (10) and bilinear (21) through the compositor's
// scalers with the routines chosen at start-up, the others through ScalePicture; rows run on
// the pixel workers. `out` has the size PlanScale gave and may overlap the source.
EffectResult ScaleLayerPicture(Engine& engine, const ScaleRequest& request, ConstPixelView source, PixelView out);

}  // namespace kr::effects
