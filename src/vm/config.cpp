/*
 * Converts the engine configuration between its fixed-offset binary layout and EngineConfig.
 * ParseConfiguration reads each field at its offset into a fresh EngineConfig and checks the
 * sizes, the thread switch and the title. Only when every check passes does it replace the
 * caller's copy. LoadConfiguration fetches the file through the engine and reports a parse error.
 * SerializeConfiguration writes the same offsets back: 32-bit fields from 16 to 68, the 16-bit
 * title length at 76 and the title bytes from 78, least significant byte first.
 */
#include "vm/config.h"

#include <algorithm>
#include <vector>

#include "core/byte_reader.h"
#include "core/errors.h"
#include "core/limits.h"
#include "engine/engine.h"
#include "files/file_access.h"
#include "core/forbidden.h"

namespace kr {

namespace {
constexpr size_t kTitleOffset = 76;
constexpr size_t kMaxTitle = 128;

// Rounds a screen side up to the next of 256, 512, 1024 or 2048, else 4096: 600 gives 1024, 2049
// gives 4096, and the 0 of a desktop-sized screen gives 256.
int32_t TextureSize(int32_t v) {
    for (int32_t s : {256, 512, 1024, 2048})
        if (v <= s) return s;
    return 4096;
}
}  // namespace

int ParseConfiguration(std::span<const uint8_t> file, EngineConfig& out) {
    ByteReader r(file);
    EngineConfig c;
    r.seek(16);
    c.screenWidth = r.i32();
    c.screenHeight = r.i32();
    // Four bytes are read but only the low byte is kept, as with the other switch fields.
    c.showOnFirstFrame = static_cast<uint8_t>(r.u32());
    for (auto& b : c.pictureExtensionOrder) b = r.u8();
    for (auto& b : c.soundExtensionOrder) b = r.u8();
    c.tickOnThread = r.i32();
    c.debugFeatures = static_cast<uint8_t>(r.u32());
    c.useDirectSound = static_cast<uint8_t>(r.u32());
    c.keepSizingFrame = static_cast<uint8_t>(r.u32());
    c.windowStyleVariant = static_cast<uint8_t>(r.u32());
    r.u32();  // not used
    c.preferLooseWhenUnpacked = static_cast<uint8_t>(r.u32());
    c.preferLooseWhenPacked = static_cast<uint8_t>(r.u32());
    r.seek(kTitleOffset);
    uint16_t titleLength = r.u16();
    // A file too short for its fixed fields is as invalid as one with bad sizes.
    if (!r.ok()) return 901020;

    // Only both sides 0 mean the desktop's size; a single 0 fails the range test below.
    bool desktopSize = c.screenWidth == 0 && c.screenHeight == 0;
    if (!desktopSize && (c.screenWidth < 128 || c.screenWidth > kMaxPictureSide || c.screenHeight < 16 ||
                         c.screenHeight > kMaxPictureSide))
        return 901020;
    if (c.tickOnThread != 0 && c.tickOnThread != 1) return 901020;
    if (titleLength > kMaxTitle) return 901000;
    auto title = r.bytes(titleLength);
    if (!r.ok()) return 901000;
    c.title.assign(title.begin(), title.end());
    if (c.title.empty()) c.title = " ";

    c.loaded = true;
    // Texture sizes are set once, by the first successful load.
    c.textureWidth = out.textureWidth ? out.textureWidth : TextureSize(c.screenWidth);
    c.textureHeight = out.textureHeight ? out.textureHeight : TextureSize(c.screenHeight);
    // `out` is written only here, so every error return leaves the caller's configuration as it
    // was.
    out = std::move(c);
    return 0;
}

int LoadConfiguration(Engine& engine) {
    std::vector<uint8_t> file;
    if (loadEngineFile(engine, "krbin\\krcfg.kbn", file) != 0) return -1;
    int error = ParseConfiguration(file, engine.config);
    if (error != 0) return EngineError(engine, error, true);
    return 0;
}

std::string SerializeConfiguration(const EngineConfig& c) {
    // Zero-filled through the two title-length bytes, so the skipped bytes 0 to 15 and the unused
    // field at 60 stay 0.
    std::string out(kTitleOffset + 2, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
    };
    put32(16, static_cast<uint32_t>(c.screenWidth));
    put32(20, static_cast<uint32_t>(c.screenHeight));
    put32(24, c.showOnFirstFrame);
    for (size_t i = 0; i < 8; ++i) out[28 + i] = static_cast<char>(c.pictureExtensionOrder[i]);
    for (size_t i = 0; i < 4; ++i) out[36 + i] = static_cast<char>(c.soundExtensionOrder[i]);
    put32(40, static_cast<uint32_t>(c.tickOnThread));
    put32(44, c.debugFeatures);
    put32(48, c.useDirectSound);
    put32(52, c.keepSizingFrame);
    put32(56, c.windowStyleVariant);
    put32(64, c.preferLooseWhenUnpacked);
    put32(68, c.preferLooseWhenPacked);
    // Capped at the parser's limit of 128, so the length's high byte is always 0.
    size_t len = std::min(c.title.size(), kMaxTitle);
    out[kTitleOffset] = static_cast<char>(len & 0xFF);
    out[kTitleOffset + 1] = static_cast<char>(len >> 8);
    out.append(c.title.substr(0, len));
    return out;
}

}  // namespace kr
