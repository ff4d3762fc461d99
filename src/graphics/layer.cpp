/*
 * Implements the layer tree: tree items hold layer records through LayerPayload, and the record's
 * shownAt list and refCount count the items that show it, freeing the record when the last one
 * goes. Every change runs through the marking functions, which carry the changed rectangle up
 * through each parent group. Each group collects one merged dirtyRect with needsCompose and
 * changed set. The per-frame calls come in order: applyPendingChanges turns pending visibility and
 * opacity into marks, the compositor recomposes, and resetDirtyState clears the marks of groups
 * that are no longer owed a composition. InitLayerTree gives the root and W0 their records and
 * binds W0 to window 0.
 */
#include "graphics/layer.h"

#include <algorithm>
#include <new>

#include "core/errors.h"
#include "engine/engine.h"
#include "graphics/compositor.h"
#include "graphics/graphics_state.h"
#include "platform/system.h"
#include "core/forbidden.h"

namespace kr {

// Registers this item as a place of the record; refCount is kept equal to the number of places.
LayerPayload::LayerPayload(TreeItem* item, Layer* layer) : item(item), layer(layer) {
    layer->shownAt.push_back(item);
    layer->refCount = static_cast<int64_t>(layer->shownAt.size());
}

// Removes every entry for this item; the record is deleted here when no place is left, so callers
// must not use it after the last payload goes.
LayerPayload::~LayerPayload() {
    auto& places = layer->shownAt;
    places.erase(std::remove(places.begin(), places.end(), item), places.end());
    layer->refCount = static_cast<int64_t>(places.size());
    if (places.empty()) delete layer;
}

Layer* LayerOf(const TreeItem* item) {
    if (!item || !item->payload) return nullptr;
    // Any other payload type in the tree yields null, as does an item without a payload.
    auto* p = dynamic_cast<LayerPayload*>(item->payload.get());
    return p ? p->layer : nullptr;
}

namespace {

// Negative sides become 0 and values above INT32_MAX become INT32_MAX, e.g. -5 gives 0.
int32_t ClampSide(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// A clean group (dirtyCount 0) takes the rectangle as is, so a stale dirtyRect is never merged in;
// only this first mark sets needsCompose and the count. Later marks widen the box.
void MergeDirty(Layer& group, const LayerRect& r) {
    if (group.dirtyCount == 0) {
        group.dirtyRect = r;
        group.dirtyCount = 1;
        group.needsCompose = 1;
    } else {
        group.dirtyRect.merge(r);
    }
    group.changed = 1;
}

// Marks the area one tree item shows in every group above it. The area is clipped to each
// group's buffer and carried up in the coordinates of the next group, so a change deep in the
// tree recomposes only what it touches; an area that leaves a group's buffer is invisible above.
// `part` (the layer's own pixel coordinates) limits the area to a part of the layer.
void MarkPlaceDirty(TreeItem* place, const LayerRect* part = nullptr) {
    // Worked case: a layer at (10,20) of 30x40 has bounds {10,20,39,59}; a part {5,5,100,100} is
    // clipped to {5,5,29,39} and becomes {15,25,39,59} in the parent.
    const Layer* layer = LayerOf(place);
    if (!layer) return;
    LayerRect r = layer->bounds();
    if (part) {
        LayerRect p = part->intersect(layer->whole());
        if (p.empty()) return;
        r = {layer->x + p.left, layer->y + p.top, layer->x + p.right, layer->y + p.bottom};
    }
    // Stops at the tree root, at a parent without a record, or once the clipped area is empty;
    // each step adds the group's own offset to move into the next group up.
    for (TreeItem* node = place; node->parent; node = node->parent) {
        Layer* group = LayerOf(node->parent);
        if (!group) return;
        LayerRect clipped = r.intersect(group->whole());
        if (clipped.empty()) return;
        MergeDirty(*group, clipped);
        r = {clipped.left + group->x, clipped.top + group->y, clipped.right + group->x, clipped.bottom + group->y};
    }
}

bool AttachRecord(Engine& engine, TreeItem* item, Layer* layer) {
    // On failure the record is untouched and stays with the caller, who must free it.
    auto* payload = new (std::nothrow) LayerPayload(item, layer);
    if (!payload) {
        EngineError(engine, 100010, true);
        return false;
    }
    // The payload now owns the hold; reset destroys any earlier payload of the item, which
    // releases that payload's record.
    item->payload.reset(payload);
    return true;
}

void DiscardItem(TreeItem* item) {
    UnlinkNode(item);
    FreeTreeNode(item);
}

int SizeRefused(Engine& engine, const char* argument, int64_t value) {
    // The 64-bit value is reported as its low and high 32-bit halves, e.g. -1 gives 0xFFFFFFFF and
    // 0xFFFFFFFF.
    uint64_t bits = static_cast<uint64_t>(value);
    return ScriptError(engine, 101010, true,
                       {FormatArg("LAYER"), FormatArg(argument), FormatArg(static_cast<uint32_t>(bits)),
                        FormatArg(static_cast<uint32_t>(bits >> 32)), FormatArg(1)});
}

}  // namespace

int findLayer(Engine& engine, std::string_view name, LayerLookup& out) {
    // Cleared first so that every failure leaves both pointers null.
    out.item = nullptr;
    out.parent = nullptr;
    TreeItem* root = engine.trees.layers.root.get();
    if (!root) return -1;
    int kind = ResolveObjectPath(engine.errors, out.path, name, engine.trees.layers.basePath, false);
    if (kind < 0) return -1;
    // ResolveObjectPath returns 1 for a group name.
    out.isGroup = kind == 1;
    out.parent = WalkToParent(engine.errors, root, out.path);
    if (!out.parent) return -1;
    // The walk above succeeded, so this one reports nothing; it finds the item through the
    // parent's index.
    out.item = FindObject(engine.errors, root, out.path, out.isGroup ? 1 : 0);
    return 0;
}

// A new tree item holding a new default record; `record` (optional) receives the record.
TreeItem* CreateWithNewRecord(Engine& engine, std::string_view path, bool isGroup, int64_t key,
                              Layer** record = nullptr) {
    // The node is made first, then the record; each failure undoes what came before it, so nothing
    // is left behind.
    TreeItem* item = CreateNamedNode(engine.errors, engine.trees.layers.root.get(), path, isGroup, key);
    if (!item) return nullptr;
    Layer* layer = new (std::nothrow) Layer;
    if (!layer) {
        DiscardItem(item);
        EngineError(engine, 100010, true);
        return nullptr;
    }
    if (!AttachRecord(engine, item, layer)) {
        // The record is freed here because no payload took it.
        delete layer;
        DiscardItem(item);
        return nullptr;
    }
    if (record) *record = layer;
    return item;
}

TreeItem* createPictureLayer(Engine& engine, std::string_view path, int64_t key) {
    return CreateWithNewRecord(engine, path, false, key);
}

TreeItem* createLinkedLayer(Engine& engine, std::string_view path, int64_t key, TreeItem* target) {
    // Only a picture layer with a record can be shared; groups own composed buffers.
    Layer* shared = LayerOf(target);
    if (!shared || target->isGroup) return nullptr;
    TreeItem* item = CreateNamedNode(engine.errors, engine.trees.layers.root.get(), path, false, key);
    if (!item) return nullptr;
    if (!AttachRecord(engine, item, shared)) {
        DiscardItem(item);
        return nullptr;
    }
    // Only the new place is marked: the places that already showed the record look the same.
    MarkPlaceDirty(item);
    return item;
}

TreeItem* createGroupLayer(Engine& engine, std::string_view path, int64_t width, int64_t height, int64_t key) {
    PixelBuffer buffer;
    bool sized = width >= 1 && height >= 1;
    // The buffer is made before the node, so an allocation failure creates nothing.
    if (sized && allocatePixels(engine, buffer, width, height, {}, false) != 0) return nullptr;
    Layer* layer = nullptr;
    TreeItem* item = CreateWithNewRecord(engine, path, true, key, &layer);
    if (!item) return nullptr;
    layer->width = ClampSide(width);
    layer->height = ClampSide(height);
    if (sized) {
        layer->pixels = std::move(buffer);
        layer->fullRedraw = 1;
        markChainDirty(item);
    }
    return item;
}

void deleteLayer(Engine& engine, TreeItem* item) {
    // The tree root, which has no parent, is never deleted.
    if (!item || !item->parent) return;
    // Marked while the item is still linked, since the marking walks up the parents.
    MarkPlaceDirty(item);
    // Run for the item and for every item below it: each window showing a deleted group is
    // unbound, and the message display is told about its layer.
    auto forget = [&](TreeItem* node) {
        for (int w = 0; w < 4; ++w)
            if (engine.windows.records[w].rootLayer == node) bindWindowRoot(engine, w, nullptr);
        Layer* layer = LayerOf(node);
        if (layer && layer->isMessageLayer && engine.graphics.forgetMessageLayer)
            engine.graphics.forgetMessageLayer(engine, node);
    };
    forget(item);
    ForEachLayerItem(item, forget);
    // Freeing the nodes destroys their payloads, which delete each record that has no other place
    // left.
    DiscardItem(item);
}

int RefusePictureSize(Engine& engine, int64_t width, int64_t height) {
    engine.platform.messageBox(0, "",
                               Cp932ToUtf8(FormatText(Utf8ToCp932("ＣＧサイズが大きすぎます。X=%d, Y=%d"),
                                                      {FormatArg(width), FormatArg(height)})),
                               MessageBoxButtons::Ok, MessageBoxIcon::None);
    return EngineError(engine, 100010, true);
}

int allocatePixels(Engine& engine, PixelBuffer& buffer, int64_t width, int64_t height, std::string_view fileName,
                   bool keepContent) {
    // The width limit is checked before the size is computed, so an over-wide picture gets the
    // message box.
    if (width > kMaxPixelWidth) return RefusePictureSize(engine, width, height);
    size_t bytes = PixelBufferBytes(width, height);
    // A zero byte count from PixelBufferBytes is refused as an error.
    if (bytes == 0) return EngineError(engine, 100010, true);
    bool ok = keepContent ? buffer.reallocate(bytes) : buffer.allocate(bytes);
    if (!ok) {
        if (!fileName.empty()) return EngineError(engine, 104030, true, {FormatArg(fileName)});
        return EngineError(engine, 100010, true);
    }
    return 0;
}

void replaceLayerPixels(TreeItem* item, PixelBuffer&& pixels, int32_t width, int32_t height, bool alphaUsed) {
    Layer* layer = LayerOf(item);
    if (!layer) return;
    // The old area is marked before the swap and the new one after, since the size can change.
    markAreaDirty(item);
    layer->pixels = std::move(pixels);
    layer->width = width;
    layer->height = height;
    layer->alphaUsed = alphaUsed ? 1 : 0;
    markAreaDirty(item);
}

int resizeGroupLayer(Engine& engine, TreeItem* group, int64_t width, int64_t height) {
    Layer* layer = LayerOf(group);
    if (!layer || !group->isGroup) return -1;
    if (width < 1) return SizeRefused(engine, "WIDTH", width);
    if (height < 1) return SizeRefused(engine, "HEIGHT", height);
    PixelBuffer buffer;
    if (allocatePixels(engine, buffer, width, height, {}, false) != 0) return -1;
    markChainDirty(group);
    // Width fits in 32 bits here because allocatePixels refused anything above kMaxPixelWidth.
    layer->width = static_cast<int32_t>(width);
    layer->height = ClampSide(height);
    layer->pixels = std::move(buffer);  // zero-filled: the whole buffer is cleared
    layer->fullRedraw = 1;
    layer->dirtyRect = layer->whole();
    // Marked both before and after, so the old and new areas are dirty in the groups above.
    markChainDirty(group);
    // Pending changes are applied first so the immediate composition sees current visibility and
    // opacity; the result of composeGroup is returned.
    applyPendingChanges(engine);
    return composeGroup(engine, group, true);
}

int setCanvasSize(Engine& engine, TreeItem* item, int64_t width, int64_t height) {
    Layer* layer = LayerOf(item);
    if (!layer || item->isGroup) return -1;
    if (width < 1) return SizeRefused(engine, "WIDTH", width);
    if (height < 1) return SizeRefused(engine, "HEIGHT", height);
    PixelBuffer buffer;
    if (allocatePixels(engine, buffer, width, height, {}, false) != 0) return -1;
    const PixelRoutineSet& r = *engine.graphics.routines->set;
    size_t stride = static_cast<size_t>(width) * 4;
    r.fillWords(buffer.data(), 0xFF000000u, stride * static_cast<size_t>(height + 1));
    if (layer->pixels) {
        // Only the overlap is copied: old 100x50 to new 80x60 copies 50 rows of 320 bytes.
        int64_t rows = std::min<int64_t>(height, layer->height);
        size_t bytes = static_cast<size_t>(std::min<int64_t>(width, layer->width)) * 4;
        for (int64_t y = 0; y < rows; ++y) r.copyBytes(buffer.data() + static_cast<size_t>(y) * stride, layer->row(y), bytes);
    }
    // The old area is marked before the swap and the new one after, as in replaceLayerPixels.
    markAreaDirty(item);
    layer->pixels = std::move(buffer);
    layer->width = static_cast<int32_t>(width);
    layer->height = ClampSide(height);
    markAreaDirty(item);
    return 0;
}

void markAreaDirty(TreeItem* item) {
    Layer* layer = LayerOf(item);
    if (!layer) return;
    // A shared record is shown in several places: every one of them changes.
    for (TreeItem* place : layer->shownAt) MarkPlaceDirty(place);
}

void markLayerPartDirty(TreeItem* item, const LayerRect& part) {
    Layer* layer = LayerOf(item);
    if (!layer) return;
    for (TreeItem* place : layer->shownAt) MarkPlaceDirty(place, &part);
}

void markChainDirty(TreeItem* group) {
    Layer* layer = LayerOf(group);
    if (!layer) return;
    // The whole buffer becomes dirty; unlike MergeDirty, every call raises dirtyCount.
    if (layer->dirtyCount == 0) {
        layer->dirtyRect = layer->whole();
    } else {
        layer->dirtyRect.merge(layer->whole());
    }
    layer->needsCompose = 1;
    layer->changed = 1;
    ++layer->dirtyCount;
    markAreaDirty(group);
}

void setLayerOrder(TreeItem* item, int64_t key) {
    // The area stays the same, so marking it once after the new key is enough.
    RekeyNode(item, key);
    MarkPlaceDirty(item);
}

bool setLayerPosition(TreeItem* item, int64_t x, int64_t y) {
    Layer* layer = LayerOf(item);
    // Nothing is marked when there is no record or the position is unchanged.
    if (!layer || (layer->x == x && layer->y == y)) return false;
    markAreaDirty(item);
    layer->x = x;
    layer->y = y;
    markAreaDirty(item);
    return true;
}

void setPendingVisible(Layer& layer, uint8_t visible) {
    // The set flag tells a requested 0 apart from no request; the value only takes effect in
    // applyPendingChanges.
    layer.pendingVisible = visible;
    layer.pendingVisibleSet = 1;
}

void setPendingOpacity(Layer& layer, int16_t opacity) {
    layer.pendingOpacity = opacity;
    layer.pendingOpacitySet = 1;
}

void bindWindowRoot(Engine& engine, int window, TreeItem* group) {
    // Window numbers outside 0..3 are ignored.
    if (window < 0 || window > 3) return;
    WindowRecord& record = engine.windows.records[window];
    TreeItem* old = record.rootLayer;
    record.rootLayer = group;
    if (Layer* o = LayerOf(old)) {
        bool stillShown = false;
        // The old group stays a window root if any other window still shows it; the new binding is
        // already stored, so this also handles rebinding the same group.
        for (const WindowRecord& r : engine.windows.records) stillShown |= r.rootLayer == old;
        o->isWindowRoot = stillShown ? 1 : 0;
    }
    if (Layer* g = LayerOf(group)) {
        g->isWindowRoot = 1;
        // A group without a buffer is bound but not marked.
        if (g->pixels) {
            g->fullRedraw = 1;
            markChainDirty(group);
        }
    }
}

void applyPendingChanges(Engine& engine) {
    TreeItem* root = engine.trees.layers.root.get();
    if (!root) return;
    // The root itself is not visited; only items below it are.
    ForEachLayerItem(root, [](TreeItem* item) {
        Layer* layer = LayerOf(item);
        if (!layer) return;
        bool changed = false;
        if (layer->pendingVisibleSet) {
            // Flags are cleared even when the value matches, and only a real difference marks the
            // area.
            layer->pendingVisibleSet = 0;
            if (layer->pendingVisible != layer->visible) {
                layer->visible = layer->pendingVisible;
                changed = true;
            }
        }
        if (layer->pendingOpacitySet) {
            layer->pendingOpacitySet = 0;
            if (layer->pendingOpacity != layer->opacity) {
                layer->opacity = layer->pendingOpacity;
                changed = true;
            }
        }
        if (changed) markAreaDirty(item);
    });
}

void resetDirtyState(Engine& engine) {
    TreeItem* root = engine.trees.layers.root.get();
    if (!root) return;
    auto reset = [](TreeItem* item) {
        Layer* layer = LayerOf(item);
        if (!layer) return;
        // The present rectangle is always cleared.
        layer->presentRect = LayerRect::Empty();
        if (layer->needsCompose) return;  // still owed: keep the marks
        layer->dirtyCount = 0;
        layer->changed = 0;
    };
    // Called on the root explicitly because ForEachLayerItem visits only what lies below it.
    reset(root);
    ForEachLayerItem(root, reset);
}

int InitLayerTree(Engine& engine) {
    TreeItem* root = engine.trees.layers.root.get();
    if (!root) return -1;
    TreeItem* w0 = FindGroupChild(root, "W0");
    if (!w0) return -1;
    const WindowState& ws = engine.windows;
    // A configured size wins over the screen size; either side below 1 falls back to 1x1.
    int64_t width = ws.configuredWidth > 0 ? ws.configuredWidth : ws.screenWidth;
    int64_t height = ws.configuredHeight > 0 ? ws.configuredHeight : ws.screenHeight;
    if (width < 1 || height < 1) width = height = 1;

    Layer* rootLayer = new (std::nothrow) Layer;
    Layer* screen = new (std::nothrow) Layer;
    if (!rootLayer || !screen) {
        delete rootLayer;
        delete screen;
        return EngineError(engine, 100010, true);
    }
    rootLayer->width = screen->width = ClampSide(width);
    rootLayer->height = screen->height = ClampSide(height);
    if (!AttachRecord(engine, root, rootLayer)) {
        delete rootLayer;
        delete screen;
        return -1;
    }
    // If this fails the root's record is already owned by its payload, so only the screen record
    // is freed.
    if (!AttachRecord(engine, w0, screen)) {
        delete screen;
        return -1;
    }
    // After a failure here both records stay attached, and W0 has no buffer and is not bound.
    if (allocatePixels(engine, screen->pixels, width, height, {}, false) != 0) return -1;
    screen->fullRedraw = 1;
    markChainDirty(w0);
    bindWindowRoot(engine, 0, w0);
    return 0;
}

}  // namespace kr
