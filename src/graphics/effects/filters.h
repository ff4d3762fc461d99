#pragma once
// Image filters of the picture-operation command: brightness, blurs, colour balance,
// saturation, monochrome threshold, mosaic, scatter, mirrors, negative, sepia, waves, swirl,
// fills and region copies.
//
// Use from the command:
//   1. ClampFilterRect turns the command's rectangle into one inside the source;
//   2. FilterOutputSize gives the size of the picture the filter writes;
//   3. the command allocates that picture (or, for the in-place forms of codes 17 and 22,
//      passes the source's own view), and ApplyFilter fills it;
//   4. the command puts the new picture in place (a destination takes the source's
//      alpha-in-use flag), applies the result's AlphaChange and marks `dirty`.
#include <cstdint>
#include <random>

#include "graphics/effects/pixel_view.h"

namespace kr::effects {

// Filter codes as the picture-operation command numbers them.
enum FilterCode : int {
    kFilterBrightness = 1,
    kFilterBoxBlur = 2,
    kFilterHorizontalBlur = 3,
    kFilterVerticalBlur = 4,
    kFilterBoxBlurRunning = 5,
    kFilterCopyWithAttributes = 6,  // a copy; the command also hands the source's display attributes over
    kFilterCopy = 7,
    kFilterScatter = 8,
    kFilterMirrorLeftRight = 9,
    kFilterColourBalance = 10,
    kFilterMonochrome = 17,
    kFilterMosaic = 18,
    kFilterHorizontalWave = 19,
    kFilterVerticalWave = 20,
    kFilterWave = 21,
    kFilterFill = 22,
    kFilterNegative = 25,
    kFilterSaturation = 27,
    kFilterMirrorTopBottom = 35,
    kFilterSepia = 36,
    kFilterSwirl = 37,
};

// Variants of the fill (code 22).
enum FillVariant : int {
    kFillColour = 1,  // every pixel becomes P & 0xFFFFFF with alpha 255
    kFillAlpha = 2,   // every alpha byte becomes P & 0xFF
    kFillArgb = 3,    // every pixel becomes the 32-bit value P (0xAARRGGBB)
};

bool IsFilterCode(int code);

// Codes 17 and 22 change the rectangle inside a picture of the source's size (in place, or in
// a full copy of the source); every other code makes a new picture of the rectangle's size.
bool FilterKeepsSize(int code);

struct FilterRequest {
    int code = 0;
    // Inclusive, in the source's pixels; must lie inside the source (see ClampFilterRect).
    LayerRect rect = LayerRect::Empty();
    // The strength P, the wave phase Q in degrees, the fill variant.
    int64_t p = 0;
    int64_t q = 0;
    int fillVariant = 0;
    // The source's alpha-in-use flag: blurs average alpha only when it is set.
    bool alphaUsed = false;
    // The scatter's random source (the engine's generator, engine.core.random). Required for code 8.
    std::mt19937* random = nullptr;
};

// The command's rectangle (inclusive corners, 64-bit) with each corner clamped into a source of
// the given size: below 0 to 0, beyond the last column or row to it. The result is empty when
// the corners are the wrong way round.
LayerRect ClampFilterRect(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t sourceWidth,
                          int32_t sourceHeight);

// Size of the picture ApplyFilter writes for a source of the given size: the source's for
// codes 17 and 22, the rectangle's otherwise. SizeOutOfRange when the rectangle is empty, does
// not lie inside the source, or a side is outside 1..8192; BadMethod for an unknown code.
EffectStatus FilterOutputSize(const FilterRequest& request, int32_t sourceWidth, int32_t sourceHeight,
                              int32_t& width, int32_t& height);

// Runs the filter from `source` into `out`, which has the size FilterOutputSize gave.
// Codes 17 and 22: `out` may be the source's own view (the rectangle is changed in place);
// any other `out` first receives a copy of the source. Other codes: `out` may overlap the
// source (it is then read from a copy). `dirty` is in `out`'s coordinates. The fill's
// variants 2 and 3 set or clear the alpha-in-use flag; every other filter keeps it.
EffectResult ApplyFilter(const FilterRequest& request, ConstPixelView source, PixelView out,
                         StripeRunner* runner = nullptr);

}  // namespace kr::effects
