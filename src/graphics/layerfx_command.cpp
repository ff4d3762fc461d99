/*
 * Runs the layer effects command: it reads the script's switches, resolves a source layer and up
 * to three destination layers, and performs exactly one operation chosen by table order. Each
 * operation is one `Operation` row, and `Execute` checks that row's rectangle, P, value and
 * destination rules before sending it to a `Run*` function. Those functions either write into the
 * target's existing buffer and mark the changed part, or build a new `PictureBuffer` and install
 * it. Every failure becomes a script or engine error through `Report` or `OutOfRange`, and the
 * returned int is passed back to the caller.
 */
#include "graphics/layerfx_command.h"

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "core/errors.h"
#include "engine/engine.h"
#include "graphics/compositor.h"
#include "graphics/effects/effects_engine.h"
#include "graphics/effects/filters.h"
#include "graphics/effects/transitions.h"
#include "graphics/effects/trim_margin.h"
#include "graphics/layer.h"
#include "platform/system.h"
#include "vm/binding.h"
#include "text/glyph.h"
#include "core/forbidden.h"

namespace kr {

namespace {

namespace fx = effects;

constexpr int kErrRange = 101000;
constexpr int kErrGroupDestination = 101291;
constexpr int kErrNoMemory = 100010;
constexpr int kErrFilterNeedsDestination = 101296;
constexpr int kErrSwapNeedsDestination = 101297;
constexpr int kErrDrawNeedsDestination = 101298;
// Upper bound for the width and height of any picture this command creates; the lower bound used
// with it is 1.
constexpr int64_t kMaxSide = fx::kMaxEffectSide;
// FONT accepts slots 0 through this value, inclusive.
constexpr int64_t kLastTextSlot = 7;

// Picks the `Run*` function in `Execute`; Filter also covers fills and both copy switches.
enum class OpKind : uint8_t {
    Scale,
    Rotate,
    Filter,
    Draw,
    DrawWithDestinationOpacity,
    Crossfade,
    Rule,
    Difference,
    Same,
    Trim,
    Margin,
    Swap,
    SwapAll,
    Sprite,
};

// Accepted values, inclusive; min > max accepts everything.
struct Range {
    // The default {1, 0} has min > max, so a row that never sets a range accepts every value.
    int64_t min = 1, max = 0;
    constexpr bool checked() const { return min <= max; }
    constexpr bool holds(int64_t v) const { return !checked() || (v >= min && v <= max); }
};
// Used as the "no check" range for P in `Filter` rows that pass no range.
constexpr Range kAny{};

// One switch of the command. Every fact about it lives in its row.
struct Operation {
    // Every check field starts at its "no check" value, so a row only constrains what its builder
    // functions set.
    constexpr Operation(int id, OpKind kind, int code = 0, bool addsValue = false)
        : id(id), kind(kind), code(code), addsValue(addsValue) {}

    int id;
    OpKind kind;
    // Filter code, or the scaling method or rotation variant (plus the switch's value when
    // `addsValue` is set).
    int code = 0;
    bool addsValue = false;
    // Only `Fill` sets this; it is passed to the filter request as `fillVariant`.
    int fillVariant = 0;
    Range p;            // range of P (error 101000 with the name of P)
    Range value;        // switch values that name a method or variant that exists
    int rectError = 0;  // error when rectangle arguments are given; 0: they are allowed
    // Error when the first `destinations` destinations are not all given; 0: none needed.
    int destinationError = 0;
    int destinations = 0;
};

// A plain row with no filter code, no value check and no extra requirements.
constexpr Operation Of(int id, OpKind kind) {
    return Operation(id, kind);
}
// A filter row whose P must fall in `p`; without a range, any P is accepted.
constexpr Operation Filter(int id, int code, Range p = kAny) {
    Operation op(id, OpKind::Filter, code);
    op.p = p;
    return op;
}
// Every fill uses the same fill filter code, and the variant chooses the kind of fill.
constexpr Operation Fill(int id, int variant) {
    Operation op(id, OpKind::Filter, fx::kFilterFill);
    op.fillVariant = variant;
    return op;
}
// The switch's value is added to `base` to give the method or variant.
constexpr Operation ByValue(int id, OpKind kind, int base, Range values) {
    Operation op(id, kind, base, true);
    op.value = values;
    return op;
}
// The wrappers below copy a row and set one kind of check, so they can be nested, as in
// `NoRectangle(Needs(...))`.
constexpr Operation WithP(Operation op, Range p) {
    op.p = p;
    return op;
}
constexpr Operation NoRectangle(Operation op, int error) {
    op.rectError = error;
    return op;
}
constexpr Operation Needs(Operation op, int error, int destinations) {
    op.destinationError = error;
    op.destinations = destinations;
    return op;
}

// P ranges shared by many rows: 0..256, a 24-bit colour, and an on/off flag.
constexpr Range kP256{0, 256};
constexpr Range kPColour{0, 0xFFFFFF};
constexpr Range kPFlag{0, 1};

// Orders 1-26: the first switch given runs, and nothing after it.
constexpr Operation kExclusiveOperations[] = {
    Operation(kFxNearest, OpKind::Scale, fx::kScaleNearest),
    ByValue(kFxSmooth, OpKind::Scale, 20, {1, 1}),
    ByValue(kFxScale3, OpKind::Scale, 30, {1, 1}),
    ByValue(kFxScale4, OpKind::Scale, 40, {1, 3}),
    ByValue(kFxScale5, OpKind::Scale, 50, {1, 1}),
    NoRectangle(ByValue(kFxRotate, OpKind::Rotate, 10, {1, 2}), 101282),
    Filter(kFxSaturation, fx::kFilterSaturation, kP256),
    Filter(kFxBalance, fx::kFilterColourBalance, kPColour),
    Filter(kFxSepia, fx::kFilterSepia, kPColour),
    Filter(kFxBright, fx::kFilterBrightness, kP256),
    Filter(kFxMono, fx::kFilterMonochrome, kP256),
    Filter(kFxFlipV, fx::kFilterMirrorTopBottom, kPFlag),
    Filter(kFxFlipH, fx::kFilterMirrorLeftRight, kPFlag),
    NoRectangle(Filter(kFxMosaic, fx::kFilterMosaic, kP256), 101283),
    Filter(kFxBlur, fx::kFilterBoxBlur, kP256),
    Filter(kFxBlurH, fx::kFilterHorizontalBlur, kP256),
    Filter(kFxBlurV, fx::kFilterVerticalBlur, kP256),
    Filter(kFxBlur2, fx::kFilterBoxBlurRunning, kP256),
    NoRectangle(Filter(kFxScatter, fx::kFilterScatter, kP256), 101284),
    Filter(kFxWaveH, fx::kFilterHorizontalWave),
    Filter(kFxWaveV, fx::kFilterVerticalWave),
    Filter(kFxWave, fx::kFilterWave),
    Filter(kFxSwirl, fx::kFilterSwirl),
    Filter(kFxNega, fx::kFilterNegative, kPFlag),
    Fill(kFxFill, fx::kFillColour),
    Fill(kFxFillA, fx::kFillAlpha),
    Fill(kFxFillArgb, fx::kFillArgb),
};

// Orders 28-40, tried after the text switches.
constexpr Operation kLaterOperations[] = {
    Needs(Of(kFxDraw, OpKind::Draw), kErrDrawNeedsDestination, 1),
    Needs(Of(kFxDrawOpa, OpKind::DrawWithDestinationOpacity), kErrDrawNeedsDestination, 1),
    Needs(Of(kFxCrossfade, OpKind::Crossfade), kErrDrawNeedsDestination, 2),
    Needs(Of(kFxRule, OpKind::Rule), kErrDrawNeedsDestination, 3),
    Needs(Of(kFxDiff, OpKind::Difference), kErrDrawNeedsDestination, 1),
    Needs(Of(kFxSame, OpKind::Same), kErrDrawNeedsDestination, 1),
    WithP(Of(kFxTrim, OpKind::Trim), {0, 15}),
    Of(kFxMargin, OpKind::Margin),
    Needs(Filter(kFxCopyAttr, fx::kFilterCopyWithAttributes), kErrFilterNeedsDestination, 1),
    Needs(Filter(kFxCopy, fx::kFilterCopy), kErrFilterNeedsDestination, 1),
    NoRectangle(Needs(Of(kFxSwap, OpKind::Swap), kErrSwapNeedsDestination, 1), 101281),
    NoRectangle(Needs(Of(kFxSwapAll, OpKind::SwapAll), kErrSwapNeedsDestination, 1), 101281),
    Of(kFxSprite, OpKind::Sprite),
};

// The first row in table order whose switch is given wins, whatever order the script wrote them
// in. If both the rotate and the blur switches are given, rotate runs because its row comes first.
const Operation* FirstGiven(std::span<const Operation> table, const LayerFxArgs& args) {
    for (const Operation& op : table)
        if (args.has(op.id)) return &op;
    return nullptr;
}

// ---- Names and reports --------------------------------------------------------------------------

std::string_view CommandNameOf(const Engine& engine) {
    // Uses the declared command name when the engine has one, otherwise the built-in name table.
    std::string_view name = CommandName(engine, kCmdLayerFx);
    return name.empty() ? lang::kCommands[kCmdLayerFx].name : name;
}

// Looks in the VM's declarations first and falls back to the built-in argument list; an id beyond
// both gives an empty name.
std::string_view ArgName(const Engine& engine, int id) {
    const auto& commands = engine.vm.declarations.commands;
    if (kCmdLayerFx < commands.size() && static_cast<size_t>(id) < commands[kCmdLayerFx].args.size())
        return commands[kCmdLayerFx].args[static_cast<size_t>(id)].name;
    const auto args = lang::kCommands[kCmdLayerFx].args;
    return static_cast<size_t>(id) < args.size() ? args[static_cast<size_t>(id)].name : std::string_view();
}

// 101000 with the argument's name, the value as two 32-bit halves and the accepted range.
int OutOfRange(Engine& engine, int id, int64_t value, int64_t min, int64_t max) {
    // The value is split into low and high 32-bit words. For example -1 gives 4294967295 for both
    // halves, and 5 gives 5 and 0.
    const uint64_t bits = static_cast<uint64_t>(value);
    return ScriptError(engine, kErrRange, true,
                       {FormatArg(CommandNameOf(engine)), FormatArg(ArgName(engine, id)),
                        FormatArg(static_cast<uint32_t>(bits)), FormatArg(static_cast<uint32_t>(bits >> 32)),
                        FormatArg(min), FormatArg(max)});
}

// The failure of an effect as the command reports it; 0 for success and for "no pixels".
int Report(Engine& engine, fx::EffectStatus status, int64_t width, int64_t height) {
    // Turns an effect status into the command's return value; only a bad size and a failed
    // allocation produce a report.
    switch (status) {
        case fx::EffectStatus::Ok:
        case fx::EffectStatus::NoPixels:
            return 0;
        case fx::EffectStatus::SizeOutOfRange:
            return RefusePictureSize(engine, width, height);
        case fx::EffectStatus::NoMemory:
            return EngineError(engine, kErrNoMemory, true);
        case fx::EffectStatus::InvalidSize:
        case fx::EffectStatus::BadMethod:
            break;  // refused before the call
    }
    return 0;
}

// ---- Arithmetic on script values ------------------------------------------------------------------

int64_t Saturate(__int128 v) {
    // Clamps a 128-bit intermediate into the int64 range, so products of script values cannot
    // wrap.
    constexpr __int128 lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(v < lo ? lo : v > hi ? hi : v);
}
// Turns whole pixels into hundredths: 5 becomes 500, and INT64_MAX saturates instead of
// overflowing.
int64_t Times100(int64_t v) {
    return Saturate(static_cast<__int128>(v) * 100);
}

// ---- The command's state ----------------------------------------------------------------------------

struct FxRun {
    Engine& engine;
    const LayerFxArgs& args;
    // The source's tree node; `RunLayerFx` sets it before any operation runs.
    TreeItem* srcItem = nullptr;
    // Slots 0..2 hold DST, DST2 and DST3; a slot stays null when that switch is absent.
    std::array<TreeItem*, 3> dstItem{};
    // If DST and DST3 are given but DST2 is not, this is 1, so an operation that needs two
    // destinations is refused.
    int leadingDestinations = 0;  // DST, DST2, DST3 given without a gap

    Layer& src() const { return *LayerOf(srcItem); }
    // Where operations with one picture write: the first destination, else the source.
    TreeItem* targetItem() const { return dstItem[0] ? dstItem[0] : srcItem; }
    bool toDestination() const { return dstItem[0] != nullptr; }

    // True when any corner switch is given, in pixels or in hundredths.
    bool rectangleGiven() const {
        for (int id : {kFxX0, kFxY0, kFxX1, kFxY1, kFxX0F, kFxY0F, kFxX1F, kFxY1F})
            if (args.has(id)) return true;
        return false;
    }
    // The rectangle in pixels with its defaults (the whole source), not clamped.
    int64_t x0() const { return args.num(kFxX0); }
    int64_t y0() const { return args.num(kFxY0); }
    // Defaults to the source's last column and row, so with no corners the rectangle spans the
    // whole source.
    int64_t x1() const { return args.has(kFxX1) ? args.num(kFxX1) : int64_t{src().width} - 1; }
    int64_t y1() const { return args.has(kFxY1) ? args.num(kFxY1) : int64_t{src().height} - 1; }
};

// The source read by an operation.
fx::ConstPixelView SourceView(const Layer& layer) {
    return fx::ViewOf(layer);
}

// Puts a new picture into a layer: both its old and its new area are marked.
void Install(TreeItem* item, fx::PictureBuffer&& picture, bool alphaUsed) {
    // The layer takes the buffer's pixels by move, so `picture` must not be used after this call.
    replaceLayerPixels(item, std::move(picture.pixels), picture.width, picture.height, alphaUsed);
}

// After a change inside a layer's own buffer: the changed part is marked, or the whole layer
// when its alpha-in-use flag changed (that changes how all of it is drawn).
void ChangedInPlace(TreeItem* item, const fx::EffectResult& result, bool alphaBefore) {
    Layer& layer = *LayerOf(item);
    // The filter's alpha result is combined with the previous flag to give the new alpha-in-use
    // flag.
    layer.alphaUsed = fx::ApplyAlphaChange(result.alpha, alphaBefore) ? 1 : 0;
    if (layer.alphaUsed != (alphaBefore ? 1 : 0)) {
        markAreaDirty(item);
    } else if (!result.dirty.empty()) {
        markLayerPartDirty(item, result.dirty);
    }
}

// A buffer is kept only when it also holds the spare row and bytes of the new size (a picture
// of the same pixel count but another width may need more).
bool BufferFits(const Layer& layer, const fx::TargetPlan& plan) {
    // Compares bytes, not pixels, because `PixelBufferBytes` covers the spare row and bytes for
    // the given width and height.
    return layer.pixels.size() >= PixelBufferBytes(plan.width, plan.height);
}

// A kept buffer now holds a picture of a new size.
void Resize(TreeItem* item, int32_t width, int32_t height) {
    Layer& layer = *LayerOf(item);
    // Marked before and after the size change, so both the old area and the new area are redrawn.
    markAreaDirty(item);
    layer.width = width;
    layer.height = height;
    markAreaDirty(item);
}

// ---- Operations -------------------------------------------------------------------------------------

int RunScale(FxRun& run, const Operation& op) {
    Engine& engine = run.engine;
    const LayerFxArgs& a = run.args;
    fx::ScaleRequest request;
    // For a `ByValue` row the switch value is added to the base: a Scale4 value of 3 gives method
    // 43, while the nearest row uses its code as it is.
    request.method = op.code + (op.addsValue ? static_cast<int>(a.num(op.id)) : 0);
    // Corners given in hundredths win over pixel corners; pixel corners and their defaults are
    // multiplied by 100.
    request.x0 = a.has(kFxX0F) ? a.num(kFxX0F) : Times100(run.x0());
    request.y0 = a.has(kFxY0F) ? a.num(kFxY0F) : Times100(run.y0());
    request.x1 = a.has(kFxX1F) ? a.num(kFxX1F) : Times100(run.x1());
    request.y1 = a.has(kFxY1F) ? a.num(kFxY1F) : Times100(run.y1());
    request.width = a.has(kFxWF) ? a.num(kFxWF) : Times100(a.num(kFxW));
    request.height = a.has(kFxHF) ? a.num(kFxHF) : Times100(a.num(kFxH));
    // The destination size, in 64 bits: nothing is allocated outside 1..8192.
    const int64_t width = request.width / 100, height = request.height / 100;
    if (width < 1 || width > kMaxSide) return OutOfRange(engine, kFxW, width, 1, kMaxSide);
    if (height < 1 || height > kMaxSide) return OutOfRange(engine, kFxH, height, 1, kMaxSide);

    Layer& src = run.src();
    // A source without a buffer has nothing to scale; this is not an error.
    if (!src.pixels) return 0;
    TreeItem* targetItem = run.targetItem();
    Layer& target = *LayerOf(targetItem);
    fx::TargetPlan plan;
    const bool hasBuffer = static_cast<bool>(target.pixels);
    // The planner chooses the output size and whether the target's current buffer can be reused; a
    // target with no buffer is passed as 0 by 0.
    fx::EffectStatus status =
        fx::PlanScale(request, run.toDestination(), hasBuffer ? target.width : 0,
                      hasBuffer ? target.height : 0, target.keepBufferOnShrink != 0, plan);
    if (status == fx::EffectStatus::SizeOutOfRange) {
        // The source rectangle: reversed is nothing to scale, too large is refused.
        const int64_t sw = request.x1 / 100 - request.x0 / 100 + 1,
                      sh = request.y1 / 100 - request.y0 / 100 + 1;
        if (sw < 1 || sh < 1) return 0;
        return RefusePictureSize(engine, sw, sh);
    }
    if (status != fx::EffectStatus::Ok) return Report(engine, status, width, height);

    // The buffer is reused only when the plan allows it and the bytes are enough for the planned
    // size; otherwise a new picture is allocated.
    if (plan.reuseBuffer && BufferFits(target, plan)) {
        fx::PixelView out = fx::ViewOf(target.pixels.data(), plan.width, plan.height);
        fx::EffectResult r = fx::ScaleLayerPicture(engine, request, SourceView(src), out);
        if (r.status != fx::EffectStatus::Ok) return Report(engine, r.status, width, height);
        if (target.width != plan.width || target.height != plan.height) {
            Resize(targetItem, plan.width, plan.height);
        } else {
            ChangedInPlace(targetItem, r, target.alphaUsed != 0);
        }
        return 0;
    }
    fx::PictureBuffer picture;
    // The new picture is allocated at the planned size, which can differ from W and H after the
    // planner's adjustment.
    if (fx::EffectStatus s = fx::AllocatePicture(picture, plan.width, plan.height); s != fx::EffectStatus::Ok)
        return Report(engine, s, plan.width, plan.height);
    fx::EffectResult r = fx::ScaleLayerPicture(engine, request, SourceView(src), picture.view());
    if (r.status != fx::EffectStatus::Ok) return Report(engine, r.status, width, height);
    // The new picture takes the source's alpha-in-use flag as it is.
    Install(targetItem, std::move(picture), src.alphaUsed != 0);
    return 0;
}

int RunRotate(FxRun& run, const Operation& op) {
    Engine& engine = run.engine;
    Layer& src = run.src();
    if (!src.pixels) return 0;
    // Rotate has no base-only row: the switch value, checked to 1..2 by `Execute`, is always added
    // to the code.
    const int variant = op.code + static_cast<int>(run.args.num(op.id));
    TreeItem* targetItem = run.targetItem();
    Layer& target = *LayerOf(targetItem);
    const bool hasBuffer = static_cast<bool>(target.pixels);
    fx::TargetPlan plan;
    if (fx::EffectStatus s =
            fx::PlanRotate(src.width, src.height, run.toDestination(), hasBuffer ? target.width : 0,
                           hasBuffer ? target.height : 0, plan);
        s != fx::EffectStatus::Ok)
        return Report(engine, s, src.width, src.height);
    fx::EngineStripes stripes(engine);
    const bool alpha = src.alphaUsed != 0;
    // Uses the same reuse rule as scaling, with the rotated size from `PlanRotate`.
    if (plan.reuseBuffer && BufferFits(target, plan)) {
        fx::PixelView out = fx::ViewOf(target.pixels.data(), plan.width, plan.height);
        fx::EffectResult r = fx::RotatePicture(SourceView(src), run.args.num(kFxP), variant, out, &stripes);
        if (r.status != fx::EffectStatus::Ok) return Report(engine, r.status, plan.width, plan.height);
        if (target.width != plan.width || target.height != plan.height) {
            Resize(targetItem, plan.width, plan.height);
            // After a resize the whole area is already marked, so only the flag is updated here.
            target.alphaUsed = fx::ApplyAlphaChange(r.alpha, alpha) ? 1 : 0;
        } else {
            ChangedInPlace(targetItem, r, alpha);
        }
        return 0;
    }
    fx::PictureBuffer picture;
    if (fx::EffectStatus s = fx::AllocatePicture(picture, plan.width, plan.height); s != fx::EffectStatus::Ok)
        return Report(engine, s, plan.width, plan.height);
    fx::EffectResult r =
        fx::RotatePicture(SourceView(src), run.args.num(kFxP), variant, picture.view(), &stripes);
    if (r.status != fx::EffectStatus::Ok) return Report(engine, r.status, plan.width, plan.height);
    // P goes to `RotatePicture` as is; this row puts no range on it.
    Install(targetItem, std::move(picture), fx::ApplyAlphaChange(r.alpha, alpha));
    return 0;
}

// The display attributes that a copy with attributes hands over.
void CopyAttributes(const Layer& from, TreeItem* toItem) {
    Layer& to = *LayerOf(toItem);
    // Copying attributes from a layer onto itself would change nothing and would only cause a
    // redraw.
    if (&from == &to) return;
    to.visible = from.visible;
    to.opacity = from.opacity;
    to.maskProgress = from.maskProgress;
    to.maskSoftness = from.maskSoftness;
    to.blendMode = from.blendMode;
    to.maskLayerName = from.maskLayerName;
    markAreaDirty(toItem);
}

int RunFilter(FxRun& run, const Operation& op) {
    Engine& engine = run.engine;
    Layer& src = run.src();
    if (!src.pixels) return 0;
    fx::FilterRequest request;
    request.code = op.code;
    // The pixel rectangle is clamped to the source; corners given the wrong way round give an
    // empty rectangle.
    request.rect = fx::ClampFilterRect(run.x0(), run.y0(), run.x1(), run.y1(), src.width, src.height);
    request.p = run.args.num(kFxP);
    request.q = run.args.num(kFxQ);
    request.fillVariant = op.fillVariant;
    request.alphaUsed = src.alphaUsed != 0;
    request.random = &engine.core.random;
    if (request.rect.empty()) return 0;  // corners the wrong way round: no pixel to change
    const bool keepsSize = fx::FilterKeepsSize(op.code);
    int32_t width = 0, height = 0;
    if (fx::EffectStatus s = fx::FilterOutputSize(request, src.width, src.height, width, height);
        s != fx::EffectStatus::Ok) {
        // A filter that keeps the size reports the source's size; any other reports the
        // rectangle's size.
        return Report(engine, s, keepsSize ? src.width : fx::RectWidth(request.rect),
                      keepsSize ? src.height : fx::RectHeight(request.rect));
    }
    fx::EngineStripes stripes(engine);
    TreeItem* targetItem = run.targetItem();
    const bool alpha = src.alphaUsed != 0;
    // Without a destination, a filter that keeps the size writes into the source's own buffer;
    // every other case writes a newly allocated picture, which is installed in the target.
    if (!run.toDestination() && keepsSize) {
        // Threshold and fills change the rectangle inside the source itself.
        fx::EffectResult r = fx::ApplyFilter(request, SourceView(src), fx::ViewOf(src), &stripes);
        if (r.status != fx::EffectStatus::Ok) return Report(engine, r.status, width, height);
        ChangedInPlace(targetItem, r, alpha);
    } else {
        fx::PictureBuffer picture;
        if (fx::EffectStatus s = fx::AllocatePicture(picture, width, height); s != fx::EffectStatus::Ok)
            return Report(engine, s, width, height);
        fx::EffectResult r = fx::ApplyFilter(request, SourceView(src), picture.view(), &stripes);
        if (r.status != fx::EffectStatus::Ok) return Report(engine, r.status, width, height);
        Install(targetItem, std::move(picture), fx::ApplyAlphaChange(r.alpha, alpha));
    }
    Layer& target = *LayerOf(targetItem);
    // A FILL value above 1 turns on the target's alpha-in-use flag after filling, even if the
    // filter result left it off.
    if (op.id == kFxFill && run.args.num(kFxFill) > 1 && !target.alphaUsed) {
        target.alphaUsed = 1;
        markAreaDirty(targetItem);
    }
    // Both copy switches pass the tag text along, and the attribute copy also hands over display
    // attributes; with no destination the target is the source, so both steps are skipped.
    if (op.code == fx::kFilterCopy || op.code == fx::kFilterCopyWithAttributes) {
        if (&target != &src) target.tagText = src.tagText;
        if (op.code == fx::kFilterCopyWithAttributes) CopyAttributes(src, targetItem);
    }
    return 0;
}

// Operations that draw into a destination's own buffer: the destination keeps its size.
int RunDrawing(FxRun& run, const Operation& op) {
    Engine& engine = run.engine;
    const LayerFxArgs& a = run.args;
    const int64_t x = a.num(kFxX0), y = a.num(kFxY0);
    Layer& src = run.src();
    // Index of the destination that receives the result: Crossfade writes DST2 and reads DST, Rule
    // writes DST3 and reads DST and DST2, and all others write DST. `Execute` has already required
    // that many leading destinations.
    const int written = op.kind == OpKind::Crossfade ? 1 : op.kind == OpKind::Rule ? 2 : 0;
    TreeItem* targetItem = run.dstItem[static_cast<size_t>(written)];
    Layer& target = *LayerOf(targetItem);
    Layer& first = *LayerOf(run.dstItem[0]);
    fx::EngineStripes stripes(engine);
    // The alpha flag is taken from the destination being written, not from the source.
    const bool alpha = target.alphaUsed != 0;
    fx::PixelView out = fx::ViewOf(target);
    fx::EffectResult r;
    switch (op.kind) {
        case OpKind::Draw:
            r = fx::DrawLayerOnto(SourceView(src), src.opacity, out, x, y, &stripes);
            break;
        case OpKind::DrawWithDestinationOpacity:
            r = fx::DrawLayerOntoWithDestinationOpacity(SourceView(src), src.opacity, out, target.opacity, x,
                                                        y, &stripes);
            break;
        case OpKind::Crossfade:
            r = fx::CrossfadeLayers(*engine.graphics.routines, SourceView(src), SourceView(first), out, x, y,
                                    a.num(kFxP), &stripes);
            break;
        case OpKind::Rule:
            r = fx::RuleTransition(SourceView(src), SourceView(first), SourceView(*LayerOf(run.dstItem[1])),
                                   out, x, y, a.num(kFxP), a.num(kFxQ), &stripes);
            break;
        case OpKind::Difference:
            r = fx::ComparePictures(SourceView(src), out, x, y, false);
            break;
        case OpKind::Same:
            r = fx::ComparePictures(SourceView(src), out, x, y, true);
            break;
        default:
            return 0;
    }
    // No buffer on either side means there is nothing to draw; this is not an error.
    if (r.status == fx::EffectStatus::NoPixels) return 0;  // a layer without a buffer: nothing to draw
    if (r.status != fx::EffectStatus::Ok) return Report(engine, r.status, target.width, target.height);
    ChangedInPlace(targetItem, r, alpha);
    return 0;
}

int RunTrim(FxRun& run) {
    Engine& engine = run.engine;
    Layer& src = run.src();
    if (!src.pixels) return 0;
    fx::FilterRequest request;
    request.code = fx::kFilterCopy;
    // P, limited to 0..15 by the table, is passed to `TrimBounds`, and the bounds it finds become
    // a copy rectangle.
    request.rect = fx::TrimBounds(SourceView(src), static_cast<int>(run.args.num(kFxP)));
    int32_t width = 0, height = 0;
    if (fx::EffectStatus s = fx::FilterOutputSize(request, src.width, src.height, width, height);
        s != fx::EffectStatus::Ok)
        return Report(engine, s, fx::RectWidth(request.rect), fx::RectHeight(request.rect));
    TreeItem* targetItem = run.targetItem();
    Layer& target = *LayerOf(targetItem);
    // With no destination and bounds that already match the whole source, the layer is left as it
    // is.
    if (&target == &src && width == src.width && height == src.height) return 0;  // nothing to cut
    // A destination that already has the trimmed size is overwritten in place instead of being
    // given a new buffer.
    if (target.pixels && target.width == width && target.height == height) {
        // The result has the destination's size: its buffer is written (the source is read
        // from a copy when they share it).
        fx::EffectResult r = fx::ApplyFilter(request, SourceView(src), fx::ViewOf(target));
        if (r.status != fx::EffectStatus::Ok) return Report(engine, r.status, width, height);
        const bool before = target.alphaUsed != 0;
        // The trimmed copy takes the source's alpha flag; a change in that flag needs a full
        // redraw.
        target.alphaUsed = src.alphaUsed;
        if ((target.alphaUsed != 0) != before) {
            markAreaDirty(targetItem);
        } else {
            markLayerPartDirty(targetItem, r.dirty);
        }
        return 0;
    }
    fx::PictureBuffer picture;
    if (fx::EffectStatus s = fx::AllocatePicture(picture, width, height); s != fx::EffectStatus::Ok)
        return Report(engine, s, width, height);
    fx::EffectResult r = fx::ApplyFilter(request, SourceView(src), picture.view());
    if (r.status != fx::EffectStatus::Ok) return Report(engine, r.status, width, height);
    Install(targetItem, std::move(picture), src.alphaUsed != 0);
    return 0;
}

int RunMargin(FxRun& run) {
    Engine& engine = run.engine;
    const LayerFxArgs& a = run.args;
    Layer& src = run.src();
    if (!src.pixels) return 0;
    // Margins that are not given are 0 (the rectangle's defaults do not apply to them).
    fx::Margins margins;
    margins.left = a.num(kFxX0);
    margins.top = a.num(kFxY0);
    margins.right = a.num(kFxX1);
    margins.bottom = a.num(kFxY1);
    int32_t width = 0, height = 0;
    fx::EffectStatus status = fx::MarginSize(src.width, src.height, margins, width, height);
    if (status == fx::EffectStatus::InvalidSize) {
        // A margin size that `MarginSize` marks invalid shows a message box instead of raising a
        // script error, and the command fails.
        engine.platform.messageBox(0, "", "リサイズ後のサイズが不正です。", MessageBoxButtons::Ok,
                                   MessageBoxIcon::None);
        return -1;
    }
    if (status != fx::EffectStatus::Ok) {
        // The attempted size is summed in 128 bits and saturated, so huge margins are reported
        // without overflow.
        const __int128 w = static_cast<__int128>(margins.left) + src.width + margins.right;
        const __int128 h = static_cast<__int128>(margins.top) + src.height + margins.bottom;
        return Report(engine, status, Saturate(w), Saturate(h));
    }
    fx::PictureBuffer picture;
    if (fx::EffectStatus s = fx::AllocatePicture(picture, width, height); s != fx::EffectStatus::Ok)
        return Report(engine, s, width, height);
    fx::EffectResult r = fx::AddMargins(SourceView(src), margins, picture.view());
    if (r.status != fx::EffectStatus::Ok) return Report(engine, r.status, width, height);
    Install(run.targetItem(), std::move(picture), fx::ApplyAlphaChange(r.alpha, src.alphaUsed != 0));
    return 0;
}

// Two layers exchange their places: order keys (each in its own parent), names and
// positions, and with `all` their display attributes. The pixels stay with their records.
int RunSwap(FxRun& run, bool all) {
    TreeItem* a = run.srcItem;
    TreeItem* b = run.dstItem[0];
    // Swapping a layer with itself does nothing and marks nothing.
    if (a == b) return 0;
    markAreaDirty(a);
    markAreaDirty(b);
    std::swap(a->name, b->name);
    std::swap(a->nameLength, b->nameLength);
    // Each item keeps its kind, so the hash is that of the new name for that kind (for two
    // picture layers this is the other's hash).
    a->nameHash = TreeNameHash(a->name, a->isGroup);
    b->nameHash = TreeNameHash(b->name, b->isGroup);
    // Both keys are read before the first rekey, so each node receives the other's old key.
    const int64_t keyA = a->orderKey, keyB = b->orderKey;
    RekeyNode(a, keyB);
    RekeyNode(b, keyA);
    Layer& la = *LayerOf(a);
    Layer& lb = *LayerOf(b);
    // Positions and attributes are exchanged only between two distinct layer records.
    if (&la != &lb) {
        std::swap(la.x, lb.x);
        std::swap(la.y, lb.y);
        if (all) {
            std::swap(la.visible, lb.visible);
            std::swap(la.opacity, lb.opacity);
            std::swap(la.maskProgress, lb.maskProgress);
            std::swap(la.maskSoftness, lb.maskSoftness);
            std::swap(la.blendMode, lb.blendMode);
        }
    }
    // Marked again after the exchange, so the old and the new places of both layers are redrawn.
    markAreaDirty(a);
    markAreaDirty(b);
    return 0;
}

int Execute(FxRun& run, const Operation& op) {
    Engine& engine = run.engine;
    const LayerFxArgs& a = run.args;
    // Checks run in this order: rectangle, P, the switch's value, then destinations. Only the
    // first failure is reported.
    if (op.rectError != 0 && run.rectangleGiven()) return ScriptError(engine, op.rectError, true);
    if (!op.p.holds(a.num(kFxP))) return OutOfRange(engine, kFxP, a.num(kFxP), op.p.min, op.p.max);
    if (!op.value.holds(a.num(op.id)))
        return OutOfRange(engine, op.id, a.num(op.id), op.value.min, op.value.max);
    // The error message names the switch that needed the destinations.
    if (op.destinationError != 0 && run.leadingDestinations < op.destinations)
        return ScriptError(engine, op.destinationError, true, {FormatArg(ArgName(engine, op.id))});
    switch (op.kind) {
        case OpKind::Scale:
            return RunScale(run, op);
        case OpKind::Rotate:
            return RunRotate(run, op);
        case OpKind::Filter:
            return RunFilter(run, op);
        case OpKind::Draw:
        case OpKind::DrawWithDestinationOpacity:
        case OpKind::Crossfade:
        case OpKind::Rule:
        case OpKind::Difference:
        case OpKind::Same:
            return RunDrawing(run, op);
        case OpKind::Trim:
            return RunTrim(run);
        case OpKind::Margin:
            return RunMargin(run);
        case OpKind::Swap:
            return RunSwap(run, false);
        case OpKind::SwapAll:
            return RunSwap(run, true);
        case OpKind::Sprite:
            return 0;  // no layer holds graphics-card textures here
    }
    return 0;
}

// A group is read as it looks now: its whole buffer is marked and composed first.
int ComposeSourceGroup(Engine& engine, TreeItem* item) {
    Layer* group = LayerOf(item);
    if (!group || !group->pixels) return 0;
    // The whole chain is marked and the dirty rectangle is set to the full group, so
    // `composeGroup` redraws all of it before it is read.
    markChainDirty(item);
    group->dirtyRect = group->whole();
    return composeGroup(engine, item, group->isWindowRoot == 0);
}

// Finds the destination, creating a missing picture layer with key 1. -1 after a report.
int FindDestination(Engine& engine, std::string_view name, TreeItem*& item) {
    LayerLookup lookup;
    if (findLayer(engine, name, lookup) != 0) return -1;
    if (lookup.isGroup) return ScriptError(engine, kErrGroupDestination, true, {FormatArg(name)});
    // A missing destination is created as a picture layer at the looked-up path; a null result
    // means failure.
    item = lookup.item ? lookup.item : createPictureLayer(engine, lookup.path, 1);
    return item ? 0 : -1;
}

// FONT selects a text slot for TEXTDRAW, which draws TEXT into the source on one line from
// (X0, Y0) with P as the thickening. Slot 0 is current again afterwards.
int DrawText(FxRun& run) {
    const LayerFxArgs& args = run.args;
    Engine& engine = run.engine;
    int slot = 0;
    if (args.has(kFxFont)) {
        // FONT is range-checked whenever it is given, even when no text is drawn.
        if (args.num(kFxFont) < 0 || args.num(kFxFont) > kLastTextSlot)
            return OutOfRange(engine, kFxFont, args.num(kFxFont), 0, kLastTextSlot);
        slot = static_cast<int>(args.num(kFxFont));
    }
    if (!args.has(kFxTextDraw)) return 0;
    if (!args.has(kFxText)) return -1;  // ends the slice without a message
    // The start point is clamped into the source; `max(..., 0)` keeps the range valid for a
    // zero-sized source.
    const int64_t x = std::clamp<int64_t>(run.x0(), 0, std::max(run.src().width - 1, 0));
    const int64_t y = std::clamp<int64_t>(run.y0(), 0, std::max(run.src().height - 1, 0));
    DrawString(engine, run.srcItem, x, y, args.str(kFxText), slot, args.num(kFxP));
    // A quit request raised while drawing ends the command with -1.
    return engine.core.quitRequested ? -1 : 0;
}

}  // namespace

int RunLayerFx(Engine& engine, const LayerFxArgs& args) {
    // Without SRC the command does nothing and succeeds.
    if (!args.has(kFxSrc)) return 0;
    LayerLookup lookup;
    if (findLayer(engine, args.str(kFxSrc), lookup) != 0) return -1;
    // A name that resolves to no layer is not an error.
    if (!lookup.item || !LayerOf(lookup.item)) return 0;  // no source: nothing to do
    FxRun run{engine, args};
    run.srcItem = lookup.item;
    // A group source is composed before any operation reads its pixels.
    if (run.srcItem->isGroup && ComposeSourceGroup(engine, run.srcItem) != 0) return -1;

    bool gap = false;
    // All three destination slots are resolved before any operation is chosen, so missing
    // destinations are created even if the operation later fails or no operation switch is given.
    for (int i = 0; i < 3; ++i) {
        if (!args.has(kFxDst + i)) {
            gap = true;
            continue;
        }
        if (FindDestination(engine, args.str(kFxDst + i), run.dstItem[static_cast<size_t>(i)]) != 0)
            return -1;
        // The count grows only until the first missing slot; destinations after a gap are still
        // resolved but do not count.
        if (!gap) run.leadingDestinations = i + 1;
    }

    // An exclusive operation ends the command, so the text switches and the later table are not
    // considered.
    if (const Operation* op = FirstGiven(kExclusiveOperations, args)) return Execute(run, *op);

    // Text is drawn into the source before the later operations, so a following draw or copy uses
    // the source with the text on it.
    if (DrawText(run) != 0) return -1;
    if (const Operation* op = FirstGiven(kLaterOperations, args)) return Execute(run, *op);
    return 0;
}

int LayerFxHandler(Engine& engine) {
    // Argument binding must succeed before any argument is read.
    if (BindArguments(engine, kCmdLayerFx) != 0) return -1;
    LayerFxArgs args;
    for (int id = 0; id < kLayerFxArgCount; ++id) {
        if (!ArgGiven(engine, id)) continue;
        args.given[static_cast<size_t>(id)] = true;
        args.value[static_cast<size_t>(id)] = ArgValue(engine, id);
    }
    // Only these five switches are read as strings; all others are kept as numbers.
    for (int id : {kFxSrc, kFxDst, kFxDst2, kFxDst3, kFxText})
        args.text[static_cast<size_t>(id)] = ArgString(engine, id);
    return RunLayerFx(engine, args);
}

}  // namespace kr
