#pragma once
// Scaling a rectangle of a picture to a new size, with one of several resampling methods, and
// rotating a picture about its centre.
//
// Use from the command (scaling; rotation is the same with PlanRotate and RotatePicture):
//   1. PlanScale gives the new size and whether the target keeps its buffer;
//   2. the command allocates a zero-filled picture of that size, or takes a view of the kept
//      buffer with the new size (stride new width * 4);
//   3. ScaleLayerPicture (effects_engine.h) fills it; a new buffer takes the source's
//      alpha-in-use flag, a kept one keeps its own; the target takes the new size and marks
//      `dirty` (and its old area).
// Nearest neighbour and bilinear are the compositor's scalers (graphics/scaling.h); the other
// methods are here.
#include <cstdint>

#include "graphics/effects/pixel_view.h"

namespace kr::effects {

// Scaling methods as the picture-operation command numbers them.
enum ScaleMethod : int {
    kScaleNearest = 10,
    kScaleBilinear = 21,
    kScaleBicubic = 31,
    kScaleReducePairs = 41,   // reduction only: 2 x 2 samples, each a 2 x 2 box average
    kScaleReduce4x4 = 42,     // reduction only: 4 x 4 samples at quarter steps
    kScaleReduce2x2 = 43,     // reduction only: 2 x 2 samples
    kScaleLanczos = 51,
};

// Rotation variants (both nearest neighbour).
enum RotateVariant : int {
    kRotateNearest = 11,
    kRotateNearestAlt = 12,
};

bool IsScaleMethod(int method);
bool IsRotateVariant(int variant);

struct ScaleRequest {
    int method = kScaleNearest;
    // Source rectangle, inclusive corners in 1/100 pixel. Not clamped: rows and columns whose
    // source lies outside the picture come out as zero bytes.
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Destination size in 1/100 pixel.
    int64_t width = 100, height = 100;
};

// Where the result goes: its size, and whether the target's present buffer is drawn into.
struct TargetPlan {
    int32_t width = 0, height = 0;
    bool reuseBuffer = false;
};

// The new size is (width / 100) x (height / 100), each 1..8192, and the source rectangle's size
// in pixels must be 1..8192 too (SizeOutOfRange otherwise); unknown methods give BadMethod.
// The target keeps its buffer when `toDestination` is set, it has one (`targetWidth` and
// `targetHeight` its current size, 0 when it has no buffer) and either it already has the new
// size, or `keepBufferOnShrink` is set and both new sides are smaller than its current ones.
EffectStatus PlanScale(const ScaleRequest& request, bool toDestination, int32_t targetWidth,
                       int32_t targetHeight, bool keepBufferOnShrink, TargetPlan& plan);

// Scales the request's rectangle of `source` into `out`, which must have the planned size, with
// the bicubic, reduction or Lanczos methods (BadMethod for the others). `out` may overlap the
// source (it is then read from a copy). The reductions (41-43) draw nothing when asked to
// enlarge (`drawn` false, `dirty` empty).
EffectResult ScalePicture(const ScaleRequest& request, ConstPixelView source, PixelView out,
                          StripeRunner* runner = nullptr);

// The picture keeps the source's size. The target's buffer is reused when `toDestination` is
// set and the target has as many pixels as the source (its size then becomes the source's).
EffectStatus PlanRotate(int32_t sourceWidth, int32_t sourceHeight, bool toDestination, int32_t targetWidth,
                        int32_t targetHeight, TargetPlan& plan);

// Rotates `source` by `angle` degrees about its centre into `out` (the source's size); `out`
// may overlap the source. Angles that are not a multiple of 180 set the alpha-in-use flag (the
// corners become transparent); the others keep it (the source's, which the target has taken).
EffectResult RotatePicture(ConstPixelView source, int64_t angle, int variant, PixelView out,
                           StripeRunner* runner = nullptr);

}  // namespace kr::effects
