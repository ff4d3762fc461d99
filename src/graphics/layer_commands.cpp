// The script commands that create, change, delete and query layers (LAYER, LAYERDEL, LAYERGET).
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/errors.h"
#include "engine/engine.h"
#include "graphics/layer.h"
#include "graphics/picture_decode.h"
#include "lang/commands.h"
#include "vm/binding.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

using lang::kCmdLayer;
using lang::kCmdLayerDel;
using lang::kCmdLayerGet;

// LAYER argument ids.
enum : int {
    // Each id is computed at compile time from the command and argument names; ApplyAttributes
    // relies on some ids being consecutive, which the static_assert below checks.
    kName = lang::ArgId("LAYER", "NAME"),
    kVisible = lang::ArgId("LAYER", "VISIBLE"),
    kOpacity = lang::ArgId("LAYER", "OPACITY"),
    kX = lang::ArgId("LAYER", "X"),
    kY = lang::ArgId("LAYER", "Y"),
    kOrder = lang::ArgId("LAYER", "ORDER"),
    kWidth = lang::ArgId("LAYER", "WIDTH"),
    kHeight = lang::ArgId("LAYER", "HEIGHT"),
    kMark = lang::ArgId("LAYER", "MARK"),
    kCapture = lang::ArgId("LAYER", "CAPTURE"),
    kGpuX = lang::ArgId("LAYER", "GPUX"),
    kReal1 = lang::ArgId("LAYER", "REAL1"),
    kSpriteX = lang::ArgId("LAYER", "SPRITEX"),
    kLevel = lang::ArgId("LAYER", "LEVEL"),
    kTone = lang::ArgId("LAYER", "TONE"),
    kKind = lang::ArgId("LAYER", "KIND"),
    kTag = lang::ArgId("LAYER", "TAG"),
    kShader = lang::ArgId("LAYER", "SHADER"),
    kKeepBuf = lang::ArgId("LAYER", "KEEPBUF"),
    kFile = lang::ArgId("LAYER", "FILE"),
    kLink = lang::ArgId("LAYER", "LINK"),
    kAlphaFrom = lang::ArgId("LAYER", "ALPHAFROM"),
    kMaskProg = lang::ArgId("LAYER", "MASKPROG"),
    kMask = lang::ArgId("LAYER", "MASK"),
    kMaskSoft = lang::ArgId("LAYER", "MASKSOFT"),
    kBlend = lang::ArgId("LAYER", "BLEND"),
    kUser1 = lang::ArgId("LAYER", "USER1"),
    kUser2 = lang::ArgId("LAYER", "USER2"),
};
constexpr int kDelName = lang::ArgId("LAYERDEL", "NAME");
// The attribute runs that ApplyAttributes steps through by offset.
static_assert(lang::ArgId("LAYER", "GPUSCALEY") == kGpuX + 3 && lang::ArgId("LAYER", "REAL3") == kReal1 + 2 &&
              lang::ArgId("LAYER", "SPRITEY") == kSpriteX + 1);

// The argument combined with `current` by its operator; `changed` notes a difference.
int64_t Operated(const Engine& engine, int id, int64_t current) {
    // ApplyOperator combines the current value with the argument by the operator the script wrote;
    // OperatedClamped does the same and keeps the result within lo..hi.
    return ApplyOperator(ArgOp(engine, id), current, ArgValue(engine, id));
}
int64_t OperatedClamped(const Engine& engine, int id, int64_t current, int64_t lo, int64_t hi) {
    return ApplyOperatorClamped(ArgOp(engine, id), current, ArgValue(engine, id), lo, hi);
}

template <typename T>
void Update(T& field, T value, bool& changed) {
    // `changed` is only ever set, never cleared, so one flag can collect several fields.
    if (field != value) changed = true;
    field = value;
}

// Mask names and tags are cut to kLayerTextLimit bytes.
std::string Truncated(std::string_view text) { return std::string(text.substr(0, kLayerTextLimit)); }

// Steps of LAYER for a layer that does not exist yet. Returns 1 when the command ends with 0
// without creating anything, 0 with `out` set to the new item, -1 after an error.
int CreateForLayerCommand(Engine& engine, const LayerLookup& lookup, int64_t key, TreeItem*& out) {
    std::string_view name = ArgString(engine, kName);
    if (!lookup.isGroup) {
        // A picture layer can only come from FILE or LINK; without either the command quietly does
        // nothing unless error switch 1 is on.
        if (!ArgGiven(engine, kFile) && !ArgGiven(engine, kLink)) {
            if (engine.vm.errorSwitches[1] == 0) return 1;
            return ScriptError(engine, 101230, true, {FormatArg(name)});
        }
        if (!ArgGiven(engine, kOrder)) return ScriptError(engine, 100240, true, {FormatArg(name)});
        // FILE takes precedence when both FILE and LINK are given; the picture itself is loaded
        // later by LayerHandler.
        if (ArgGiven(engine, kFile)) {
            out = createPictureLayer(engine, lookup.path, key);
            return out ? 0 : -1;
        }
        std::string linkName(ArgString(engine, kLink));
        // An empty LINK name ends the command with -1 without a report.
        if (linkName.empty()) return -1;
        LayerLookup target;
        if (findLayer(engine, linkName, target) != 0) return -1;
        // The link target must be an existing picture layer.
        if (!target.item || target.isGroup) return ScriptError(engine, 101250, true, {FormatArg(linkName)});
        out = createLinkedLayer(engine, lookup.path, key, target.item);
        return out ? 0 : -1;
    }
    if (ArgGiven(engine, kFile) || ArgGiven(engine, kLink))
        return ScriptError(engine, 101280, true, {FormatArg(name)});
    // A group is made only when WIDTH, HEIGHT and ORDER are all given; otherwise the command ends
    // with 0.
    if (!ArgGiven(engine, kWidth) || !ArgGiven(engine, kHeight) || !ArgGiven(engine, kOrder)) return 1;
    out = createGroupLayer(engine, lookup.path, ArgValue(engine, kWidth), ArgValue(engine, kHeight), key);
    return out ? 0 : -1;
}

// ALPHAFROM: the other picture layer's blue channel becomes this layer's alpha.
int TakeAlphaFrom(Engine& engine, TreeItem* item, Layer& layer) {
    LayerLookup source;
    if (findLayer(engine, ArgString(engine, kAlphaFrom), source) != 0) return -1;
    // A group name never supplies alpha.
    const Layer* other = source.isGroup ? nullptr : LayerOf(source.item);
    if (!other) return 0;  // a name that finds no picture layer is ignored
    // Sizes are compared before the buffers are checked, so a mismatch stops the script even when
    // a picture is missing.
    if (other->width != layer.width || other->height != layer.height) {
        ShowStopMessage(engine, "", "レイヤ画像とマスクレイヤ画像のサイズが異なります。");
        return -1;
    }
    if (!layer.pixels.data() || !other->pixels.data()) return 0;
    size_t count = static_cast<size_t>(layer.width) * static_cast<size_t>(layer.height);
    uint8_t* dst = layer.pixels.data();
    const uint8_t* src = other->pixels.data();
    // Byte 0 of each source pixel (blue in B, G, R, A order) becomes byte 3 of the destination: a
    // source pixel 40 80 C0 FF gives alpha 0x40.
    for (size_t i = 0; i < count; ++i) dst[i * 4 + 3] = src[i * 4];
    layer.alphaUsed = 1;
    markAreaDirty(item);
    return 0;
}

// Steps 8 to 10 of LAYER: position, group buffer size, picture canvas size.
int ApplyGeometry(Engine& engine, TreeItem* item, Layer& layer, bool created, bool& redraw) {
    auto move = [&](int id, int64_t& field) {
        // 64-bit arithmetic, stored as the sign-extended low 32 bits.
        int64_t value = static_cast<int32_t>(static_cast<uint64_t>(Operated(engine, id, field)));
        if (value != field) {
            // The new area is marked by LayerHandler's final markAreaDirty, because this sets
            // redraw.
            markAreaDirty(item);  // the old area; a moved group keeps its composed content
            redraw = true;
        }
        field = value;
    };
    // The fields are written directly, not through setLayerPosition.
    if (ArgGiven(engine, kX)) move(kX, layer.x);
    if (ArgGiven(engine, kY)) move(kY, layer.y);

    bool widthGiven = ArgGiven(engine, kWidth), heightGiven = ArgGiven(engine, kHeight);
    if (item->isGroup) {
        if (created) return 0;  // made with this size just now
        if (widthGiven) {
            int64_t width = ArgValue(engine, kWidth);
            // While the group has a buffer-capable height, WIDTH resizes at once (resizeGroupLayer
            // refuses a width below 1). On a bufferless group, WIDTH 640 is stored first and a
            // HEIGHT 480 in the same command then sees width 640 and makes the 640x480 buffer.
            if (width < 1 || layer.height >= 1) {
                if (resizeGroupLayer(engine, item, width, layer.height) != 0) return -1;
            } else {
                layer.width = static_cast<int32_t>(width);  // no buffer until the height is set
            }
        }
        if (heightGiven) {
            int64_t height = ArgValue(engine, kHeight);
            if (height < 1 || layer.width >= 1) {
                if (resizeGroupLayer(engine, item, layer.width, height) != 0) return -1;
            } else {
                layer.height = static_cast<int32_t>(height);
            }
        }
        return 0;
    }
    if (widthGiven || heightGiven) {
        std::string_view name = ArgString(engine, kName);
        // A picture canvas can only be resized in the same command that loads its FILE, and both
        // sides are needed.
        if (!ArgGiven(engine, kFile)) return ScriptError(engine, 100244, true, {FormatArg(name)});
        if (!widthGiven || !heightGiven) return ScriptError(engine, 100243, true, {FormatArg(name)});
        if (setCanvasSize(engine, item, ArgValue(engine, kWidth), ArgValue(engine, kHeight)) != 0) return -1;
    }
    return 0;
}

// Steps 11, 12 and 14 of LAYER: the stored attributes.
void ApplyAttributes(Engine& engine, Layer& layer, bool& redraw) {
    auto given = [&](int id) { return ArgGiven(engine, id); };
    // MASKSOFT, BLEND and KIND take the raw value; the other attributes apply the argument's
    // operator, most of them clamped.
    if (given(kMaskProg))
        Update(layer.maskProgress, static_cast<int16_t>(OperatedClamped(engine, kMaskProg, layer.maskProgress, 0, 256)),
               redraw);
    if (given(kMaskSoft)) Update(layer.maskSoftness, static_cast<int16_t>(ArgValue(engine, kMaskSoft)), redraw);
    if (given(kBlend)) Update(layer.blendMode, static_cast<int8_t>(ArgValue(engine, kBlend)), redraw);

    for (int i = 0; i < 4; ++i)
        if (given(kGpuX + i)) Update(layer.gpuDrawParams[i], Operated(engine, kGpuX + i, layer.gpuDrawParams[i]), redraw);
    for (int i = 0; i < 3; ++i)
        if (given(kReal1 + i)) {
            float& real = layer.attrReals[i];
            // The float enters the operator as a clamped whole number, so a current 2.75 is used
            // as 2 and the stored result is integral.
            int64_t whole = static_cast<int64_t>(std::clamp(real, -9.0e18f, 9.0e18f));
            Update(real, static_cast<float>(Operated(engine, kReal1 + i, whole)), redraw);
        }
    for (int i = 0; i < 2; ++i)
        if (given(kSpriteX + i)) Update(layer.spriteOrigin[i], Operated(engine, kSpriteX + i, layer.spriteOrigin[i]), redraw);
    if (given(kLevel))
        Update(layer.attrLevel, static_cast<int32_t>(OperatedClamped(engine, kLevel, layer.attrLevel, 0, 256)), redraw);
    if (given(kTone))
        Update(layer.attrTone, static_cast<int32_t>(OperatedClamped(engine, kTone, layer.attrTone, 0, 0x1000000)),
               redraw);
    if (given(kKind)) Update(layer.attrKind, static_cast<uint8_t>(ArgValue(engine, kKind)), redraw);
    if (given(kTag)) {
        // A tag always requests a redraw, even when the text is the same.
        layer.tagText = Truncated(ArgString(engine, kTag));
        redraw = true;
    }
    if (given(kShader))
        Update(layer.shaderParam, static_cast<int16_t>(OperatedClamped(engine, kShader, layer.shaderParam, 0, 256)),
               redraw);
    if (given(kKeepBuf))
        Update(layer.keepBufferOnShrink,
               static_cast<uint8_t>(OperatedClamped(engine, kKeepBuf, layer.keepBufferOnShrink, 0, 1)), redraw);
    // CAPTURE reads back a graphics-card rendering; without a device it has nothing to do.
    if (given(kUser1)) layer.userValue1 = Operated(engine, kUser1, layer.userValue1);
    if (given(kUser2)) layer.userValue2 = Operated(engine, kUser2, layer.userValue2);
}

}  // namespace

int LayerHandler(Engine& engine) {
    if (BindArguments(engine, kCmdLayer) != 0) return -1;
    LayerLookup lookup;
    if (findLayer(engine, ArgString(engine, kName), lookup) != 0) return -1;
    TreeItem* item = lookup.item;
    bool redraw = false;

    // A new layer starts from key 1 before ORDER is applied.
    int64_t key = item ? item->orderKey : 1;
    if (ArgGiven(engine, kOrder)) {
        uint8_t op = ArgOp(engine, kOrder);
        key = ApplyOperator(op, key, ArgValue(engine, kOrder));
        // For operators 1 to 4 a result below 1 becomes 1.
        if (op >= 1 && op <= 4 && key < 1) key = 1;
        // An existing layer is reordered here; a new one receives the key when it is created.
        if (item) {
            setLayerOrder(item, key);
            redraw = true;
        }
    }

    bool created = false;
    if (!item) {
        int r = CreateForLayerCommand(engine, lookup, key, item);
        // A positive result means nothing was created and the command succeeds with 0.
        if (r != 0) return r > 0 ? 0 : -1;
        created = true;
    }
    Layer* layer = LayerOf(item);
    if (!layer) return -1;

    // FILE runs before ALPHAFROM and the geometry steps, so the alpha and any canvas size apply to
    // the newly loaded picture.
    if (ArgGiven(engine, kFile)) {
        if (item->isGroup) return ScriptError(engine, 101280, true, {FormatArg(ArgString(engine, kName))});
        // The old area is marked before loading; replaceLayerPixels marks again around the swap.
        markAreaDirty(item);
        std::string file(ArgString(engine, kFile));
        DecodedPicture picture;
        if (LoadPictureFile(engine, file, CommandName(engine, kCmdLayer), picture) != 0) {
            // A failed load also asks the engine to quit.
            engine.core.quitRequested.set();
            return -1;
        }
        replaceLayerPixels(item, std::move(picture.pixels), picture.width, picture.height, picture.alphaUsed);
    }
    if (ArgGiven(engine, kAlphaFrom) && !item->isGroup && TakeAlphaFrom(engine, item, *layer) != 0) return -1;
    if (ArgGiven(engine, kMask)) layer->maskLayerName = Truncated(ArgString(engine, kMask));
    // Visibility and opacity only become pending here; they take effect at the next per-frame
    // update.
    if (ArgGiven(engine, kVisible)) setPendingVisible(*layer, static_cast<uint8_t>(ArgValue(engine, kVisible)));
    if (ArgGiven(engine, kOpacity))
        setPendingOpacity(*layer, static_cast<int16_t>(OperatedClamped(engine, kOpacity, layer->opacity, 0, 256)));
    if (ApplyGeometry(engine, item, *layer, created, redraw) != 0) return -1;
    ApplyAttributes(engine, *layer, redraw);
    // Marks the area at the final position and size after any redraw-relevant change.
    if (redraw) markAreaDirty(item);
    return 0;
}

int LayerDelHandler(Engine& engine) {
    if (BindArguments(engine, kCmdLayerDel) != 0) return -1;
    LayerLookup lookup;
    if (findLayer(engine, ArgString(engine, kDelName), lookup) != 0) return -1;
    // A name that finds no layer is not an error.
    if (lookup.item) deleteLayer(engine, lookup.item);  // marks its area first
    return 0;
}

// --- LAYERGET ---------------------------------------------------------------------------

namespace {

// LAYERGET argument ids.
enum : int {
    kGetName = lang::ArgId("LAYERGET", "NAME"),
    kGetExist = lang::ArgId("LAYERGET", "EXIST"),
    kGetVisible = lang::ArgId("LAYERGET", "VISIBLE"),
    kGetOpacity = lang::ArgId("LAYERGET", "OPACITY"),
    kGetX = lang::ArgId("LAYERGET", "X"),
    kGetY = lang::ArgId("LAYERGET", "Y"),
    kGetOrder = lang::ArgId("LAYERGET", "ORDER"),
    kGetMaskProg = lang::ArgId("LAYERGET", "MASKPROG"),
    kGetMask = lang::ArgId("LAYERGET", "MASK"),
    kGetMaskSoft = lang::ArgId("LAYERGET", "MASKSOFT"),
    kGetBlend = lang::ArgId("LAYERGET", "BLEND"),
    kGetWidth = lang::ArgId("LAYERGET", "WIDTH"),
    kGetHeight = lang::ArgId("LAYERGET", "HEIGHT"),
    kGetRgbAt = lang::ArgId("LAYERGET", "RGBAT"),
    kGetAlphaAt = lang::ArgId("LAYERGET", "ALPHAAT"),
    kGetArgbAt = lang::ArgId("LAYERGET", "ARGBAT"),
    kGetPixel = lang::ArgId("LAYERGET", "PIXEL"),
    kGetBounds = lang::ArgId("LAYERGET", "BOUNDS"),
    kGetUser1 = lang::ArgId("LAYERGET", "USER1"),
    kGetUser2 = lang::ArgId("LAYERGET", "USER2"),
    kGetResult = lang::ArgId("LAYERGET", "RESULT"),
    kGetPx = lang::ArgId("LAYERGET", "PX"),
    kGetPy = lang::ArgId("LAYERGET", "PY"),
};

// Property switches in the order in which the first given one is answered.
constexpr int kGetOrderOfSwitches[] = {kGetExist,    kGetVisible, kGetOpacity, kGetMaskProg, kGetMask,
                                       kGetMaskSoft, kGetX,       kGetY,       kGetOrder,    kGetBlend,
                                       kGetWidth,    kGetHeight,  kGetRgbAt,   kGetAlphaAt,  kGetArgbAt,
                                       kGetPixel,    kGetBounds,  kGetUser1,   kGetUser2};

// The pixel (B, G, R, A bytes as 0xAARRGGBB) at layer coordinates, or false outside the picture.
bool PixelAt(const Layer& layer, int64_t x, int64_t y, uint32_t& argb) {
    // Coordinates outside the picture, or a layer without pixels, give false.
    if (x < 0 || y < 0 || x >= layer.width || y >= layer.height || !layer.pixels.data()) return false;
    const uint8_t* p = layer.row(y) + x * 4;
    // Bytes 10 20 30 FF give 0xFF302010.
    argb = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
    return true;
}

// A point of window `window` (the mouse position by default) as the layer's pixel.
bool WindowPixel(Engine& engine, const TreeItem* item, const Layer& layer, int64_t window, uint32_t& argb) {
    // The window number is clamped to 0..3.
    const WindowRecord& w = engine.windows.records[static_cast<size_t>(std::clamp<int64_t>(window, 0, 3))];
    int64_t px = ArgGiven(engine, kGetPx) ? ArgValue(engine, kGetPx) : w.cursorX;
    int64_t py = ArgGiven(engine, kGetPy) ? ArgValue(engine, kGetPy) : w.cursorY;
    // The point is checked against the window's client size before it is converted.
    if (px < 0 || py < 0 || px >= w.clientWidth || py >= w.clientHeight) return false;
    const TreeItem* root = engine.trees.layers.root.get();
    // Subtracts the offsets of the item and of every group above it up to, but not including, the
    // tree root, turning window coordinates into the layer's pixels.
    for (const TreeItem* n = item; n && n != root; n = n->parent) {
        if (const Layer* l = LayerOf(n)) {
            px -= l->x;
            py -= l->y;
        }
    }
    return PixelAt(layer, px, py, argb);
}

// One side of the box around every pixel with alpha other than 0, or -1 when there is none.
int64_t BoundsSide(const Layer& layer, int64_t side) {
    if (!layer.pixels.data()) return -1;
    // Starts empty: left at the width and the others at -1, so the first opaque pixel sets all
    // four.
    int64_t top = -1, bottom = -1, left = layer.width, right = -1;
    for (int64_t y = 0; y < layer.height; ++y) {
        const uint8_t* row = layer.row(y);
        for (int64_t x = 0; x < layer.width; ++x) {
            // Every pixel is scanned, so each call costs width times height.
            if (row[x * 4 + 3] == 0) continue;
            if (top < 0) top = y;
            bottom = y;
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    if (top < 0) return -1;
    switch (side) {
        // Sides 1 to 4 are top, bottom, left and right; any other side gives 0.
        case 1: return top;
        case 2: return bottom;
        case 3: return left;
        case 4: return right;
        default: return 0;
    }
}

}  // namespace

int LayerGetHandler(Engine& engine) {
    if (BindArguments(engine, kCmdLayerGet) != 0) return -1;
    LayerLookup lookup;
    if (findLayer(engine, ArgString(engine, kGetName), lookup) != 0) return -1;
    uint32_t v = 0;
    int64_t index = 0;
    // Without a result variable the command ends, failing only when a quit was requested.
    if (!ArgVariable(engine, kGetResult, v, index)) return engine.core.quitRequested ? -1 : 0;
    const VariableRecord* record = FindVariable(engine, v);
    bool textResult = record && record->type == kVarText;

    const Layer* layer = LayerOf(lookup.item);
    // A missing layer stores empty text or 0, so EXIST reads 0 for it.
    if (!layer) {
        int r = textResult ? StoreText(engine, v, index, {}) : StoreInt(engine, v, index, 0);
        return r < 0 && engine.core.quitRequested ? -1 : 0;
    }
    int which = 0;
    // Only the first given switch in kGetOrderOfSwitches is answered; with none given the result
    // is 0.
    for (int id : kGetOrderOfSwitches)
        if (ArgGiven(engine, id)) {
            which = id;
            break;
        }
    int64_t value = 0;
    uint32_t argb = 0;
    switch (which) {
        case kGetExist: value = 1; break;
        case kGetVisible: value = layer->visible; break;
        case kGetOpacity: value = layer->opacity; break;
        case kGetMaskProg: value = layer->maskProgress; break;
        // MASK is the only text answer; it returns right after storing.
        case kGetMask: return StoreText(engine, v, index, layer->maskLayerName) < 0 && engine.core.quitRequested ? -1 : 0;
        case kGetMaskSoft: value = layer->maskSoftness; break;
        case kGetX: value = layer->x; break;
        case kGetY: value = layer->y; break;
        case kGetOrder: value = lookup.item->orderKey; break;
        case kGetBlend: value = layer->blendMode; break;
        case kGetWidth: value = layer->width; break;
        case kGetHeight: value = layer->height; break;
        case kGetRgbAt:
        case kGetAlphaAt:
        case kGetArgbAt:
            // For these three the switch's own value is the window number.
            if (!WindowPixel(engine, lookup.item, *layer, ArgValue(engine, which), argb)) {
                value = -1;
            } else {
                // RGBAT keeps the low 24 bits, ALPHAAT the top byte, ARGBAT all 32; -1 marks a
                // point outside the window or picture.
                value = which == kGetRgbAt ? (argb & 0xFFFFFF) : which == kGetAlphaAt ? (argb >> 24) : argb;
            }
            break;
        case kGetPixel:
            // PIXEL reads layer coordinates directly and requires both PX and PY.
            if (!ArgGiven(engine, kGetPx) || !ArgGiven(engine, kGetPy))
                return ScriptError(engine, 101295, true, {FormatArg("PIXEL")});
            value = PixelAt(*layer, ArgValue(engine, kGetPx), ArgValue(engine, kGetPy), argb)
                        ? static_cast<int64_t>(argb & 0xFFFFFF)
                        : -1;
            break;
        // For BOUNDS, PX chooses the side.
        case kGetBounds: value = BoundsSide(*layer, ArgValue(engine, kGetPx)); break;
        case kGetUser1: value = layer->userValue1; break;
        case kGetUser2: value = layer->userValue2; break;
        default: value = 0; break;
    }
    return StoreInt(engine, v, index, value) < 0 && engine.core.quitRequested ? -1 : 0;
}

}  // namespace kr
