#pragma once
// The compiled configuration krbin\krcfg.kbn.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace kr {

struct Engine;

struct EngineConfig {
    bool loaded = false;
    int32_t screenWidth = 0, screenHeight = 0;  // 0 and 0: the desktop's size
    uint8_t showOnFirstFrame = 0;
    std::array<uint8_t, 8> pictureExtensionOrder{};  // 1 .png, 2 .bmp, 3 .jpg, 4 .gif
    std::array<uint8_t, 4> soundExtensionOrder{};    // 1 .ogg, 2 .wav
    int32_t tickOnThread = 0;
    uint8_t debugFeatures = 0;
    uint8_t useDirectSound = 0;
    uint8_t keepSizingFrame = 0;
    uint8_t windowStyleVariant = 0;
    uint8_t preferLooseWhenUnpacked = 0;
    uint8_t preferLooseWhenPacked = 0;
    std::string title;  // Shift-JIS; never empty after a load
    int32_t textureWidth = 0, textureHeight = 0;
};

// Parses the bytes of krbin\krcfg.kbn. Returns 0, or the error number (901020 for a size
// or switch out of range, 901000 for a title that is too long or truncated).
[[nodiscard]] int ParseConfiguration(std::span<const uint8_t> file, EngineConfig& config);
// Loads krbin\krcfg.kbn through the engine's file access; reports and returns -1 on failure.
[[nodiscard]] int LoadConfiguration(Engine& engine);

// Writes the bytes of a krbin\krcfg.kbn holding `config` (used by the compiler).
std::string SerializeConfiguration(const EngineConfig& config);

}  // namespace kr
