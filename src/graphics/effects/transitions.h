#pragma once
// Layer-to-layer drawing and transitions: drawing one picture onto another at an offset with
// its opacity, cross-fading two pictures into a third, the rule (mask) transition, and the
// difference and equality pictures.
//
// A source of size sw x sh is placed with its top-left corner at (x, y) of the picture that is
// written (x and y may be negative or far outside); only the overlap is touched. Pictures read
// at "the same source positions" (the second picture of a cross-fade, the rule picture) cut the
// overlap to their own size as well. A written picture may be one of the pictures it is drawn
// from: those are then read from a copy. A picture without pixels makes the operation do
// nothing (NoPixels).
#include <cstdint>

#include "graphics/effects/pixel_view.h"

namespace kr {
struct PixelRoutines;
}

namespace kr::effects {

// The picture-operation command's layer-to-layer switches.
enum class LayerOperation : uint8_t {
    Draw,                        // source onto the first destination
    DrawWithDestinationOpacity,  // the same, with the destination's opacity
    Crossfade,                   // source and first destination into the second destination
    Rule,                        // source, first destination, rule = second, into the third
    Difference,                  // source against the first destination
    Same,
};

// Error of an operation whose destinations are not all given.
constexpr int kErrMissingDestination = 101298;

int RequiredDestinations(LayerOperation operation);
// 0 when `given` destinations are enough for `operation`, else kErrMissingDestination (the
// command reports it with the switch's name).
[[nodiscard]] int CheckDestinations(LayerOperation operation, int given);

// The overlap of a sourceWidth x sourceHeight source placed at (x, y) of a destinationWidth x
// destinationHeight picture: the part of the source (its coordinates) and where that part's
// top-left corner lands. False when they do not meet.
bool PlaceOnto(int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth, int32_t destinationHeight,
               int64_t x, int64_t y, LayerRect& sourcePart, int32_t& destinationX, int32_t& destinationY);

// `source` (opacity 0..256) drawn onto `destination`, source alpha over destination alpha.
// Opacity 0 does nothing; otherwise the destination's alpha-in-use flag is set.
EffectResult DrawLayerOnto(ConstPixelView source, int sourceOpacity, PixelView destination, int64_t x, int64_t y,
                           StripeRunner* runner = nullptr);

// The same after scaling the destination's alpha by its own opacity (0..256); opacity 0 of
// the source is not special here. Sets the destination's alpha-in-use flag.
EffectResult DrawLayerOntoWithDestinationOpacity(ConstPixelView source, int sourceOpacity, PixelView destination,
                                                 int destinationOpacity, int64_t x, int64_t y,
                                                 StripeRunner* runner = nullptr);

// Every byte of the overlap becomes f + (((g - f) * a) >> 8), f from `first`, g from `second`
// at the same source position, a = t + 1 below 256, else 256 (t = 255 gives `second`).
// Drawn with the routine set's cross-fade routine.
EffectResult CrossfadeLayers(const PixelRoutines& routines, ConstPixelView first, ConstPixelView second,
                             PixelView destination, int64_t x, int64_t y, int64_t t, StripeRunner* runner = nullptr);

// The rule transition: the rule picture's blue byte decides, pixel by pixel, when `first` gives
// way to `second`. Progress 0 shows `first`, 255 (and above) `second`; softness 256 is a hard
// edge, lower values a soft one (0: the rule has no influence and the progress cross-fades).
EffectResult RuleTransition(ConstPixelView first, ConstPixelView second, ConstPixelView rule, PixelView destination,
                            int64_t x, int64_t y, int64_t progress, int64_t softness,
                            StripeRunner* runner = nullptr);

// Difference picture: over the overlap, a destination pixel equal to the source pixel (all four
// bytes) becomes 0, any other takes the source pixel. Equality picture (`same`): the other way
// round. Both set the destination's alpha-in-use flag.
EffectResult ComparePictures(ConstPixelView source, PixelView destination, int64_t x, int64_t y, bool same);

}  // namespace kr::effects
