#include "graphics/compositor.h"

#include <algorithm>

#include "core/errors.h"
#include "engine/engine.h"
#include "graphics/graphics_state.h"
#include "graphics/pixel_workers.h"
#include "core/forbidden.h"

namespace kr {

namespace {

void BlendItemRows(const BlendItem& b, int64_t from, int64_t to) {
    for (int64_t y = from; y <= to; ++y) {
        const size_t r = static_cast<size_t>(y - b.top);
        uint8_t* d = b.dst + r * b.dstStride;
        const uint8_t* s = b.src + r * b.srcStride;
        if (b.mask) {
            b.maskRow(d, s, b.mask + r * b.maskStride, b.weights, b.bytes);
        } else {
            b.row(d, s, b.opacity, b.bytes);
        }
    }
}

BlendItem MakeBlendItem(const PixelRoutines& routines, Layer& group, const Layer& child, const LayerRect& clip,
                        const Layer* mask, const int32_t* weights) {
    const RowBlendTable& table = *routines.blend;
    const int opacity = std::clamp<int>(child.opacity, 0, 256);
    const int mode = std::clamp<int>(child.blendMode, 0, kBlendModeCount - 1);
    const int64_t srcX = clip.left - child.x, srcY = clip.top - child.y;
    BlendItem b{};
    b.weightTable = -1;
    b.dstStride = group.stride();
    b.dst = group.row(clip.top) + static_cast<size_t>(clip.left) * 4;
    b.srcStride = child.stride();
    b.src = child.row(srcY) + static_cast<size_t>(srcX) * 4;
    b.bytes = static_cast<size_t>(clip.right - clip.left + 1) * 4;
    b.opacity = opacity;
    b.top = clip.top;
    b.bottom = clip.bottom;
    if (mask) {
        b.weights = weights;
        b.mask = mask->row(srcY) + static_cast<size_t>(srcX) * 4;
        b.maskStride = mask->stride();
        b.maskRow = child.alphaUsed ? table.alphaMask[mode] : table.opaqueMask[mode][opacity >> 8];
    } else {
        b.row = child.alphaUsed ? table.alpha[mode][opacity >> 8] : table.opaque[mode][opacity >> 8];
    }
    return b;
}

// The blends of one group composition. Rows are worked in bands small enough to stay in the
// processor's cache while every child is blended into them, so the group's buffer goes through
// memory once instead of once per child. A row's result depends only on that row of each child,
// so the order of bands (and the split between workers) cannot change a byte.
struct GroupBlend {
    const std::vector<BlendItem>* items;
    uint8_t* clearStart;  // the dirty rectangle's top-left when it is cleared first, else null
    size_t clearBytes;
    size_t stride;
    int64_t top;          // the dirty rectangle's first row
    int64_t bandRows;
    void (*zeroFill)(uint8_t*, size_t);
};

void RunGroupBands(const StripeJob& job, int, int rowBegin, int rowEnd) {
    const GroupBlend& g = *static_cast<const GroupBlend*>(job.context);
    for (int64_t band = rowBegin; band < rowEnd; band += g.bandRows) {
        const int64_t from = g.top + band, to = g.top + std::min<int64_t>(band + g.bandRows, rowEnd) - 1;
        if (g.clearStart)
            for (int64_t y = from; y <= to; ++y) g.zeroFill(g.clearStart + static_cast<size_t>(y - g.top) * g.stride, g.clearBytes);
        for (const BlendItem& b : *g.items) {
            const int64_t a = std::max(from, b.top), z = std::min(to, b.bottom);
            if (a <= z) BlendItemRows(b, a, z);
        }
    }
}

void RunBlendItem(const StripeJob& job, int, int rowBegin, int rowEnd) {
    const BlendItem& b = *static_cast<const BlendItem*>(job.context);
    BlendItemRows(b, b.top + rowBegin, b.top + rowEnd - 1);
}

// The child may stand in for everything below it inside `r`: it is drawn as an opaque copy.
bool CoversOpaquely(const Layer& c, const LayerRect& r) {
    return c.visible == 1 && c.blendMode == 0 && c.opacity == 256 && c.alphaUsed == 0 &&
           (c.maskLayerName.empty() || c.maskProgress == 256) && c.pixels && c.x <= r.left && c.y <= r.top &&
           c.x + c.width - 1 >= r.right && c.y + c.height - 1 >= r.bottom;
}

// Finds the mask layer of `child`. -1 after a reported error; `mask` null when none applies.
int FindMask(Engine& engine, const TreeItem* item, const Layer& child, const Layer*& mask) {
    mask = nullptr;
    if (child.maskLayerName.empty()) return 0;
    LayerLookup lookup;
    lookup.path.swap(engine.graphics.maskPath);  // reuse the scratch text
    int result = findLayer(engine, child.maskLayerName, lookup);
    engine.graphics.maskPath.swap(lookup.path);
    if (result != 0) return -1;
    if (child.maskProgress >= 256 || !lookup.item) return 0;
    const Layer* m = LayerOf(lookup.item);
    if (!m) return 0;
    if (m->width != child.width || m->height != child.height) {
        return ScriptError(engine, 100310, true,
                           {FormatArg(item->name), FormatArg(child.width), FormatArg(child.height),
                            FormatArg(child.maskLayerName), FormatArg(m->width), FormatArg(m->height)});
    }
    // A mask layer without pixels has nothing to read: the child is drawn without it.
    if (m->pixels) mask = m;
    return 0;
}


}  // namespace

void BuildMaskWeights(int p, int c, int a, std::array<int32_t, 256>& weights) {
    for (int m = 0; m < 256; ++m) {
        int32_t w;
        if (c == 256) {
            w = m < 256 - p ? 0 : 256;
        } else {
            w = std::min(255, ((m * c) >> 1) + p * (c >> 1) + p - 128 * c) + 1;
        }
        weights[m] = (w * a) >> 8;
    }
}

void blendChild(Engine& engine, Layer& group, const Layer& child, const LayerRect& clip, const Layer* mask) {
    GraphicsState& g = engine.graphics;
    if (mask) BuildMaskWeights(child.maskProgress, child.maskSoftness, std::clamp<int>(child.opacity, 0, 256), g.maskWeights);
    BlendItem b = MakeBlendItem(*g.routines, group, child, clip, mask, g.maskWeights.data());
    StripeJob job;
    job.kind = mask ? (child.alphaUsed ? 104 : 102) : (child.alphaUsed ? 103 : 101);
    job.rows = static_cast<int>(clip.bottom - clip.top + 1);
    job.run = RunBlendItem;
    job.context = &b;
    const int64_t pixels = (clip.right - clip.left + 1) * (clip.bottom - clip.top + 1);
    runStripes(engine, job, pixels);
    ++g.stats.childrenBlended;
    g.stats.pixelsBlended += static_cast<uint64_t>(pixels);
}

int composeGroup(Engine& engine, TreeItem* groupItem, bool nested) {
    Layer* group = LayerOf(groupItem);
    if (!group) return 0;
    group->alphaUsed = nested ? 0 : 1;  // a nested group is drawn into its parent as opaque
    if (!group->pixels || !group->needsCompose) return 0;

    const int64_t maxX = group->width - 1, maxY = group->height - 1;
    LayerRect r = group->dirtyRect;
    r.left = std::clamp<int64_t>(r.left, 0, maxX);
    r.right = std::clamp<int64_t>(r.right, 0, maxX);
    r.top = std::clamp<int64_t>(r.top, 0, maxY);
    r.bottom = std::clamp<int64_t>(r.bottom, 0, maxY);
    group->needsCompose = 0;
    group->dirtyCount = 0;
    group->dirtyRect = LayerRect::Empty();
    if (r.empty()) return 0;
    group->presentRect.merge(r);
    if (group->fullRedraw) {
        group->fullRedraw = 0;
        group->presentRect = group->whole();
    }
    GraphicsState& g = engine.graphics;
    ++g.stats.groupsComposed;

    // Nothing below the top-most child that covers the whole rectangle opaquely is drawn.
    TreeItem* start = nullptr;
    for (TreeItem* c = groupItem->lastChild; c; c = c->prev) {
        const Layer* layer = LayerOf(c);
        if (layer && CoversOpaquely(*layer, r)) {
            start = c;
            break;
        }
    }
    const bool clear = !start;
    if (clear) start = groupItem->firstChild;

    // Nested groups first: their buffers are final before anything is blended here.
    for (TreeItem* c = start; c; c = c->next)
        if (c->isGroup && composeGroup(engine, c, true) != 0) return -1;

    // Then the list of blends in draw order (scratch kept between frames).
    std::vector<BlendItem>& items = g.blendItems;
    items.clear();
    size_t masks = 0;
    for (TreeItem* c = start; c; c = c->next) {
        Layer* child = LayerOf(c);
        if (!child) continue;
        if (!child->visible || child->opacity <= 0 || (!child->maskLayerName.empty() && child->maskProgress == 0))
            continue;
        LayerRect clip = child->bounds().intersect(r);
        if (clip.empty()) continue;
        const Layer* mask = nullptr;
        if (FindMask(engine, c, *child, mask) != 0) return -1;
        if (!child->pixels) continue;
        int table = -1;
        if (mask) {
            if (g.maskTables.size() <= masks) g.maskTables.emplace_back();
            BuildMaskWeights(child->maskProgress, child->maskSoftness, std::clamp<int>(child->opacity, 0, 256),
                             g.maskTables[masks]);
            table = static_cast<int>(masks++);
        }
        items.push_back(MakeBlendItem(*g.routines, *group, *child, clip, mask, nullptr));
        items.back().weightTable = table;
        ++g.stats.childrenBlended;
        g.stats.pixelsBlended += static_cast<uint64_t>((clip.right - clip.left + 1) * (clip.bottom - clip.top + 1));
    }

    // The weight tables are in place now (the list of them may have grown above).
    for (BlendItem& b : items)
        if (b.weightTable >= 0) b.weights = g.maskTables[static_cast<size_t>(b.weightTable)].data();

    const int64_t width = r.right - r.left + 1, rows = r.bottom - r.top + 1;
    if (clear) g.stats.pixelsCleared += static_cast<uint64_t>(width * rows);
    GroupBlend job{&items,
                   clear ? group->row(r.top) + static_cast<size_t>(r.left) * 4 : nullptr,
                   static_cast<size_t>(width) * 4,
                   group->stride(),
                   r.top,
                   std::max<int64_t>(1, g.settings.bandBytes / (width * 4)),
                   g.routines->set->zeroFill};
    StripeJob stripes;
    stripes.kind = 100;
    stripes.rows = static_cast<int>(rows);
    stripes.run = RunGroupBands;
    stripes.context = &job;
    int64_t work = clear ? width * rows : 0;
    for (const BlendItem& b : items) work += static_cast<int64_t>(b.bytes / 4) * (b.bottom - b.top + 1);
    runStripes(engine, stripes, work);
    return 0;
}

}  // namespace kr
