#pragma once
// LAYERFX: one picture operation on a source layer — scaling, rotation, filters, fills, text,
// drawing one layer onto another, transitions, difference pictures, trimming, margins, copies
// and the exchange of two layers. The handler binds the arguments and hands them to
// RunLayerFx, which tests call directly.
#include <array>
#include <cstdint>
#include <string_view>

#include "lang/commands.h"

namespace kr {

struct Engine;

using lang::kCmdLayerFx;

// Argument ids of LAYERFX.
enum LayerFxArg : int {
    kFxSrc = lang::ArgId("LAYERFX", "SRC"),
    kFxDst = lang::ArgId("LAYERFX", "DST"),
    kFxDst2 = lang::ArgId("LAYERFX", "DST2"),
    kFxDst3 = lang::ArgId("LAYERFX", "DST3"),
    kFxP = lang::ArgId("LAYERFX", "P"),
    kFxQ = lang::ArgId("LAYERFX", "Q"),
    kFxText = lang::ArgId("LAYERFX", "TEXT"),
    kFxX0 = lang::ArgId("LAYERFX", "X0"),
    kFxY0 = lang::ArgId("LAYERFX", "Y0"),
    kFxX1 = lang::ArgId("LAYERFX", "X1"),
    kFxY1 = lang::ArgId("LAYERFX", "Y1"),
    kFxW = lang::ArgId("LAYERFX", "W"),
    kFxH = lang::ArgId("LAYERFX", "H"),
    kFxX0F = lang::ArgId("LAYERFX", "X0F"),
    kFxY0F = lang::ArgId("LAYERFX", "Y0F"),
    kFxX1F = lang::ArgId("LAYERFX", "X1F"),
    kFxY1F = lang::ArgId("LAYERFX", "Y1F"),
    kFxWF = lang::ArgId("LAYERFX", "WF"),
    kFxHF = lang::ArgId("LAYERFX", "HF"),
    kFxNearest = lang::ArgId("LAYERFX", "NEAREST"),
    kFxSmooth = lang::ArgId("LAYERFX", "SMOOTH"),
    kFxScale3 = lang::ArgId("LAYERFX", "SCALE3"),
    kFxScale4 = lang::ArgId("LAYERFX", "SCALE4"),
    kFxScale5 = lang::ArgId("LAYERFX", "SCALE5"),
    kFxRotate = lang::ArgId("LAYERFX", "ROTATE"),
    kFxSaturation = lang::ArgId("LAYERFX", "SATURATION"),
    kFxBalance = lang::ArgId("LAYERFX", "BALANCE"),
    kFxSepia = lang::ArgId("LAYERFX", "SEPIA"),
    kFxDraw = lang::ArgId("LAYERFX", "DRAW"),
    kFxDrawOpa = lang::ArgId("LAYERFX", "DRAWOPA"),
    kFxCrossfade = lang::ArgId("LAYERFX", "CROSSFADE"),
    kFxRule = lang::ArgId("LAYERFX", "RULE"),
    kFxDiff = lang::ArgId("LAYERFX", "DIFF"),
    kFxSame = lang::ArgId("LAYERFX", "SAME"),
    kFxTrim = lang::ArgId("LAYERFX", "TRIM"),
    kFxMargin = lang::ArgId("LAYERFX", "MARGIN"),
    kFxBright = lang::ArgId("LAYERFX", "BRIGHT"),
    kFxMono = lang::ArgId("LAYERFX", "MONO"),
    kFxFlipV = lang::ArgId("LAYERFX", "FLIPV"),
    kFxFlipH = lang::ArgId("LAYERFX", "FLIPH"),
    kFxMosaic = lang::ArgId("LAYERFX", "MOSAIC"),
    kFxBlur = lang::ArgId("LAYERFX", "BLUR"),
    kFxBlurH = lang::ArgId("LAYERFX", "BLURH"),
    kFxBlurV = lang::ArgId("LAYERFX", "BLURV"),
    kFxBlur2 = lang::ArgId("LAYERFX", "BLUR2"),
    kFxScatter = lang::ArgId("LAYERFX", "SCATTER"),
    kFxWaveH = lang::ArgId("LAYERFX", "WAVEH"),
    kFxWaveV = lang::ArgId("LAYERFX", "WAVEV"),
    kFxWave = lang::ArgId("LAYERFX", "WAVE"),
    kFxNega = lang::ArgId("LAYERFX", "NEGA"),
    kFxFill = lang::ArgId("LAYERFX", "FILL"),
    kFxFillA = lang::ArgId("LAYERFX", "FILLA"),
    kFxFillArgb = lang::ArgId("LAYERFX", "FILLARGB"),
    kFxSwirl = lang::ArgId("LAYERFX", "SWIRL"),
    kFxFont = lang::ArgId("LAYERFX", "FONT"),
    kFxTextDraw = lang::ArgId("LAYERFX", "TEXTDRAW"),
    kFxCopyAttr = lang::ArgId("LAYERFX", "COPYATTR"),
    kFxCopy = lang::ArgId("LAYERFX", "COPY"),
    kFxSwap = lang::ArgId("LAYERFX", "SWAP"),
    kFxSwapAll = lang::ArgId("LAYERFX", "SWAPALL"),
    kFxSprite = lang::ArgId("LAYERFX", "SPRITE"),
    kLayerFxArgCount = lang::ArgCount("LAYERFX"),
};

// The bound arguments of one LAYERFX instruction. Texts are views: they must outlive the call.
struct LayerFxArgs {
    std::array<bool, kLayerFxArgCount> given{};
    std::array<int64_t, kLayerFxArgCount> value{};
    std::array<std::string_view, kLayerFxArgCount> text{};

    bool has(int id) const { return id >= 0 && id < kLayerFxArgCount && given[id]; }
    int64_t num(int id) const { return has(id) ? value[id] : 0; }
    std::string_view str(int id) const { return has(id) ? text[id] : std::string_view(); }

    LayerFxArgs& set(int id, int64_t v) {
        given[id] = true;
        value[id] = v;
        return *this;
    }
    LayerFxArgs& setText(int id, std::string_view t) {
        given[id] = true;
        text[id] = t;
        return *this;
    }
};

// Carries out LAYERFX with bound arguments: 0 to go on, -1 after a reported error (or a
// TEXTDRAW without TEXT, which ends the task's slice without a message).
[[nodiscard]] int RunLayerFx(Engine& engine, const LayerFxArgs& args);

// Command slot 2.
int LayerFxHandler(Engine& engine);

}  // namespace kr
