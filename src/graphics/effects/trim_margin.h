#pragma once
// Trimming a picture to its visible pixels and adding (or cutting) margins around it.
#include <cstdint>

#include "graphics/effects/pixel_view.h"

namespace kr::effects {

// Sides a trim may cut, as the command's flags.
enum TrimSide : int {
    kTrimRight = 1,
    kTrimLeft = 2,
    kTrimBottom = 4,
    kTrimTop = 8,
};

// The part of `source` a trim keeps: on the flagged sides the edge of the bounding box of the
// pixels whose alpha is not 0, on the others the picture's own edge. A picture without any such
// pixel is kept whole. The command then copies that part (ApplyFilter with kFilterCopy and this
// rectangle) into the destination, which takes the source's alpha-in-use flag.
LayerRect TrimBounds(ConstPixelView source, int sides);

struct Margins {
    int64_t left = 0, top = 0, right = 0, bottom = 0;  // negative values cut
};

// Size of the picture with margins: left + width + right by top + height + bottom, computed in
// 64 bits. InvalidSize when either side is 0 or less, SizeOutOfRange above 8192.
EffectStatus MarginSize(int32_t sourceWidth, int32_t sourceHeight, const Margins& margins, int32_t& width,
                        int32_t& height);

// Fills `out` (of MarginSize) with 0x00808080 and copies the source in at (left, top), clipped.
// Any margin above 0 sets the alpha-in-use flag; otherwise the flag is the source's.
EffectResult AddMargins(ConstPixelView source, const Margins& margins, PixelView out);

}  // namespace kr::effects
