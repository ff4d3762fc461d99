#pragma once
// The software compositor: recomposes the dirty rectangle of a group from its children.
#include <array>
#include <cstdint>

#include "graphics/layer.h"
#include "graphics/pixel_routines.h"

namespace kr {

struct Engine;

// One child's blend, ready to run over any band of rows: pointers at the clip's top-left.
struct BlendItem {
    uint8_t* dst;
    size_t dstStride;
    const uint8_t* src;
    size_t srcStride;
    const uint8_t* mask;  // null: no mask
    size_t maskStride;
    size_t bytes;
    int opacity;
    int64_t top, bottom;  // rows of the group
    BlendRowFn row;
    MaskRowFn maskRow;
    const int32_t* weights;
    int weightTable;  // index of the weights in the compositor's scratch, -1 for none
};

// Recomposes the group's dirty rectangle (if it needs it): from the top-most child that
// covers the rectangle opaquely, or from a cleared rectangle, every child in draw order is
// blended with its blend mode, opacity, alpha and mask. Nested groups are composed first and
// drawn as opaque pictures. 0, or -1 after a reported error (a bad mask name, a mask whose
// size differs from its layer's).
[[nodiscard]] int composeGroup(Engine& engine, TreeItem* group, bool nested);

// Blends the clipped rectangle `clip` (group coordinates) of `child` into `group`, with the
// routine chosen by the child's alpha flag, blend mode, opacity and mask. Returns when every
// stripe is done.
void blendChild(Engine& engine, Layer& group, const Layer& child, const LayerRect& clip, const Layer* mask);

// The mask weight of every mask byte for progress p, softness c and opacity a.
void BuildMaskWeights(int p, int c, int a, std::array<int32_t, 256>& weights);

}  // namespace kr
