#pragma once
// Layers and the layer tree. A layer is the payload of a node of the engine's layer tree: a
// picture layer (a leaf) or a group layer, which owns a buffer into which its children are
// composed. Windows show the group they are bound to. Everything here runs on the thread of
// the frame tick.
//
// Dirty tracking: a change to a layer marks the area it covers in every group above it (as one
// bounding rectangle per group); the per-frame update applies the pending visibility and
// opacity, the compositor recomposes only dirty rectangles, and after presentation the marks
// are cleared.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/object_tree.h"
#include "graphics/pixel_buffer.h"

namespace kr {

struct Engine;

// Inclusive rectangle.
struct LayerRect {
    int64_t left, top, right, bottom;

    static constexpr LayerRect Empty() { return {999999999, 999999999, -999999999, -999999999}; }
    bool empty() const { return left > right || top > bottom; }
    void merge(const LayerRect& r) {
        left = std::min(left, r.left);
        top = std::min(top, r.top);
        right = std::max(right, r.right);
        bottom = std::max(bottom, r.bottom);
    }
    LayerRect intersect(const LayerRect& r) const {
        return {std::max(left, r.left), std::max(top, r.top), std::min(right, r.right), std::min(bottom, r.bottom)};
    }
    bool operator==(const LayerRect&) const = default;
};

constexpr size_t kLayerTextLimit = 260;  // mask name and tag text, in bytes

// The layer record. One record may be shown by several tree items (a link); it lives until the
// last of them is deleted.
struct Layer {
    uint8_t isWindowRoot = 0;    // a window shows this group
    uint8_t isMessageLayer = 0;  // the message text display draws into it
    int32_t dirtyCount = 0;      // dirty marks since this group was last composed; 0 = clean
    LayerRect presentRect = LayerRect::Empty();  // recomposed since the last present
    LayerRect dirtyRect = LayerRect::Empty();    // still to be recomposed (group buffer coordinates)
    uint8_t needsCompose = 0;
    uint8_t fullRedraw = 0;  // present the whole buffer
    uint8_t changed = 0;     // something here or below changed since the last present
    std::string maskLayerName;  // transition mask layer; empty = none
    int64_t refCount = 1;
    int64_t userValue1 = 0, userValue2 = 0;
    int64_t x = 0, y = 0;  // top-left corner in the parent group
    int32_t width = 1, height = 1;
    int16_t opacity = 256;       // 0..256
    int16_t maskProgress = 256;  // 256: mask not applied
    int16_t maskSoftness = 0;    // 256: hard edge
    uint8_t alphaUsed = 0;       // per-pixel alpha applies when drawn
    int8_t blendMode = 0;        // 0..18
    uint8_t visible = 1;
    uint8_t pendingVisible = 0, pendingVisibleSet = 0;
    int16_t pendingOpacity = 0;
    uint8_t pendingOpacitySet = 0;
    PixelBuffer pixels;
    uint8_t keepBufferOnShrink = 0;
    // Stored for the layer attribute command and the graphics-card path; not used in drawing.
    std::array<int64_t, 4> gpuDrawParams{};  // offset x, offset y, scale x, scale y (1/100)
    std::array<int64_t, 2> spriteOrigin{};
    std::array<float, 3> attrReals{};
    int32_t attrLevel = 128;
    int32_t attrTone = 0x808080;
    uint8_t attrKind = 0;
    std::string tagText;
    int16_t shaderParam = 0;
    // Every tree item that shows this record (refCount of them).
    std::vector<TreeItem*> shownAt;

    size_t stride() const { return static_cast<size_t>(width) * 4; }
    uint8_t* row(int64_t y) { return pixels.data() + static_cast<size_t>(y) * stride(); }
    const uint8_t* row(int64_t y) const { return pixels.data() + static_cast<size_t>(y) * stride(); }
    LayerRect bounds() const { return {x, y, x + width - 1, y + height - 1}; }  // in the parent
    LayerRect whole() const { return {0, 0, static_cast<int64_t>(width) - 1, static_cast<int64_t>(height) - 1}; }
};

// A tree item's hold on its layer record.
struct LayerPayload final : TreePayload {
    LayerPayload(TreeItem* item, Layer* layer);
    ~LayerPayload() override;
    LayerPayload(const LayerPayload&) = delete;
    LayerPayload& operator=(const LayerPayload&) = delete;
    TreeItem* item;
    Layer* layer;
};

// The record of a layer-tree item, or null.
Layer* LayerOf(const TreeItem* item);

// --- Finding ---------------------------------------------------------------------------

struct LayerLookup {
    std::string path;           // full path below the tree root
    bool isGroup = false;       // the name ended in '/'
    TreeItem* parent = nullptr; // the group that holds (or would hold) the layer
    TreeItem* item = nullptr;   // the layer; null when it does not exist
};

// Resolves a script name against the layer tree's base path and finds the layer (group names
// find only groups, other names only picture layers). -1 after a reported error (bad name, a
// missing group on the way); 0 otherwise, with `item` null when the layer does not exist.
int findLayer(Engine& engine, std::string_view name, LayerLookup& out);

// --- Creating and deleting ---------------------------------------------------------------

// A picture layer with the default record and no pixels yet, at `path` (resolved, as in
// LayerLookup::path) with the order key. Null after a reported error.
TreeItem* createPictureLayer(Engine& engine, std::string_view path, int64_t key);
// A picture layer that shows the record of `target` (a picture layer). Null after an error.
TreeItem* createLinkedLayer(Engine& engine, std::string_view path, int64_t key, TreeItem* target);
// A group layer. With both sides at least 1 it gets its zero-filled buffer and is marked for a
// full composition; a group given a side below 1 keeps that size and has no buffer (it draws
// nothing) until it is resized. Null after a reported error (nothing is created then).
TreeItem* createGroupLayer(Engine& engine, std::string_view path, int64_t width, int64_t height, int64_t key);
// Deletes the item and everything below it: its area is marked dirty, windows bound to a
// deleted group are unbound, the message display forgets its layer, records whose last item
// goes are freed.
void deleteLayer(Engine& engine, TreeItem* item);

// --- Pixels ------------------------------------------------------------------------------

// Allocates (keepContent false: zero-filled) or reallocates (true: the common prefix of the
// bytes kept, the rest zero) `buffer` for width x height. Refuses a width above 8192 with the
// size message and error 100010, a side below 1 with error 100010; when memory is short,
// error 104030 with `fileName`, or 100010 without one. -1 after the report, the buffer
// unchanged.
[[nodiscard]] int allocatePixels(Engine& engine, PixelBuffer& buffer, int64_t width, int64_t height, std::string_view fileName,
                   bool keepContent);
// The size message ("too large", with both sides) followed by error 100010. Returns -1.
int RefusePictureSize(Engine& engine, int64_t width, int64_t height);
// Gives a picture layer a new picture (from a decoder or an effect): both areas are marked.
void replaceLayerPixels(TreeItem* item, PixelBuffer&& pixels, int32_t width, int32_t height, bool alphaUsed);
// Resizes a group: the new buffer is made first (on failure nothing changes), then the size is
// stored, the buffer cleared and the group recomposed at once. Sizes below 1 are refused with
// error 101010 (as the layer command's width or height argument).
[[nodiscard]] int resizeGroupLayer(Engine& engine, TreeItem* group, int64_t width, int64_t height);
// Gives a picture layer a canvas of a new size: opaque black with the old picture in the
// top-left corner.
[[nodiscard]] int setCanvasSize(Engine& engine, TreeItem* item, int64_t width, int64_t height);

// --- Changes -----------------------------------------------------------------------------

// Marks the area of the layer dirty in every group above every place its record is shown.
void markAreaDirty(TreeItem* item);
// Marks only `part` (in the layer's own pixels, clipped to it) of the layer, as markAreaDirty does.
void markLayerPartDirty(TreeItem* item, const LayerRect& part);
// Marks a group's whole buffer for recomposition and its area in the groups above.
void markChainDirty(TreeItem* group);
// Moves the layer behind every sibling with a key <= `key`; marks its area.
void setLayerOrder(TreeItem* item, int64_t key);
// New position. When it differs, the old area is marked before the change and the new one
// after it. Returns true when the position changed.
bool setLayerPosition(TreeItem* item, int64_t x, int64_t y);
// Visibility and opacity take effect together at the next per-frame update.
void setPendingVisible(Layer& layer, uint8_t visible);
void setPendingOpacity(Layer& layer, int16_t opacity);

// --- Windows -----------------------------------------------------------------------------

// Shows `group` in window 0..3 (null unbinds). The group is recomposed and presented whole.
void bindWindowRoot(Engine& engine, int window, TreeItem* group);

// --- Per frame ---------------------------------------------------------------------------

// Applies pending visibility and opacity (groups before their children) and marks what changed.
void applyPendingChanges(Engine& engine);
// Clears the change marks after presentation. A group whose composition is still owed (it lay
// below a covering layer, or its window was not drawn) keeps its marks for a later frame.
void resetDirtyState(Engine& engine);

// Start-up: the layer records of the tree root and of the group W0 (window 0's size), and
// W0 bound to window 0. Called once BuildObjectTrees has made the nodes.
[[nodiscard]] int InitLayerTree(Engine& engine);

// Visits every item below `node` depth first, groups before their children.
template <typename F>
void ForEachLayerItem(TreeItem* node, F&& f) {
    for (TreeItem* c = node->firstChild; c; c = c->next) {
        f(c);
        if (c->isGroup) ForEachLayerItem(c, f);
    }
}

}  // namespace kr
