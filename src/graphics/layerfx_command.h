#pragma once
// LAYERFX: one picture operation on a source layer — scaling, rotation, filters, fills, text,
// drawing one layer onto another, transitions, difference pictures, trimming, margins, copies
// and the exchange of two layers. The handler binds the arguments and hands them to
// RunLayerFx, which tests call directly.
#include <array>
#include <cstdint>
#include <string_view>

namespace kr {

struct Engine;

// Command slot of LAYERFX.
constexpr uint8_t kCmdLayerFx = 2;

// Argument ids of LAYERFX.
enum LayerFxArg : int {
    kFxSrc = 0,
    kFxDst = 1,
    kFxDst2 = 2,
    kFxDst3 = 3,
    kFxP = 5,
    kFxQ = 6,
    kFxText = 7,
    kFxX0 = 8,
    kFxY0 = 9,
    kFxX1 = 10,
    kFxY1 = 11,
    kFxW = 12,
    kFxH = 13,
    kFxX0F = 14,
    kFxY0F = 15,
    kFxX1F = 16,
    kFxY1F = 17,
    kFxWF = 18,
    kFxHF = 19,
    kFxNearest = 20,
    kFxSmooth = 21,
    kFxScale3 = 22,
    kFxScale4 = 23,
    kFxScale5 = 24,
    kFxRotate = 25,
    kFxSaturation = 27,
    kFxBalance = 28,
    kFxSepia = 29,
    kFxDraw = 30,
    kFxDrawOpa = 31,
    kFxCrossfade = 32,
    kFxRule = 33,
    kFxDiff = 34,
    kFxSame = 35,
    kFxTrim = 36,
    kFxMargin = 37,
    kFxBright = 38,
    kFxMono = 39,
    kFxFlipV = 40,
    kFxFlipH = 41,
    kFxMosaic = 42,
    kFxBlur = 43,
    kFxBlurH = 44,
    kFxBlurV = 45,
    kFxBlur2 = 46,
    kFxScatter = 47,
    kFxWaveH = 48,
    kFxWaveV = 49,
    kFxWave = 50,
    kFxNega = 51,
    kFxFill = 52,
    kFxFillA = 53,
    kFxFillArgb = 54,
    kFxSwirl = 55,
    kFxFont = 56,
    kFxTextDraw = 57,
    kFxCopyAttr = 58,
    kFxCopy = 59,
    kFxSwap = 60,
    kFxSwapAll = 61,
    kFxSprite = 62,
    kLayerFxArgCount = 63,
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
int RunLayerFx(Engine& engine, const LayerFxArgs& args);

// Command slot 2.
int LayerFxHandler(Engine& engine);

}  // namespace kr
