#include "graphics/picture_decode.h"

#include <string>

#include "core/byte_reader.h"
#include "core/errors.h"
#include "engine/engine.h"
#include "files/file_access.h"
#include "platform/system.h"
#include "core/forbidden.h"

namespace kr {

bool AllocatePicture(DecodedPicture& out, int32_t width, int32_t height) {
    out.width = 0;
    out.height = 0;
    out.pixels.reset();
    if (width < 0 || height < 0) return false;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // A header asking for up to 8192 x 8192 is valid, but zero-filling 256 MB per input would
    // slow the fuzzers to a crawl; the size checks before this point are what they exercise.
    if (static_cast<int64_t>(width) * height > (int64_t{1} << 20)) return false;
#endif
    size_t rowBytes = 0, total = 0;
    if (!CheckedMulAdd(static_cast<size_t>(width), 4, 0, rowBytes) ||
        !CheckedMulAdd(rowBytes, static_cast<size_t>(height) + 1, 4, total) || !out.pixels.allocate(total))
        return false;
    out.width = width;
    out.height = height;
    return true;
}

int DecodePicture(std::span<const uint8_t> bytes, uint8_t kind, DecodedPicture& out) {
    out = DecodedPicture{};
    switch (kind) {
        case kPictureBmp:
            return DecodeBmp(bytes, out);
        case kPicturePng:
            return DecodePng(bytes, out);
        case kPictureJpeg:
            return DecodeJpeg(bytes, out);
        case kPictureGif:
            return DecodeGif(bytes, out);
        case kPicturePsd:
            return kErrPsdRefused;
        default:
            return kErrUnknownPictureKind;
    }
}

void NeutralizeTransparentPixels(DecodedPicture& picture) {
    size_t count = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
    uint8_t* p = picture.pixels.data();
    for (size_t i = 0; i < count; ++i, p += 4) {
        if (p[3] != 0) continue;
        p[0] = kNeutralTransparent & 0xFF;
        p[1] = (kNeutralTransparent >> 8) & 0xFF;
        p[2] = (kNeutralTransparent >> 16) & 0xFF;
    }
}

int ReportPictureError(Engine& engine, int error, uint8_t kind, std::string_view pictureName,
                       std::string_view commandName) {
    switch (error) {
        case kErrUnknownPictureKind:
            return EngineError(engine, error, true, {FormatArg(commandName), FormatArg(pictureName)});
        case kErrBmpSignature:
        case kErrBmpHeader:
        case kErrBmpTopDown:
        case kErrPsdRefused:
            return ScriptError(engine, error, true, {FormatArg(pictureName)});
        case kErrPictureTooLarge:
            ScriptError(engine, error, true, {FormatArg(pictureName)});
            // The JPEG and GIF readers fail as a whole after the size report.
            if (kind == kPictureJpeg) EngineError(engine, kErrJpegDecode, true, {FormatArg(pictureName)});
            if (kind == kPictureGif) EngineError(engine, kErrGifDecode, true, {FormatArg(pictureName)});
            return -1;
        default:
            return EngineError(engine, error, true, {FormatArg(pictureName)});
    }
}

// With the game's debug switch on, a picture that no file has is named once on standard error
// and in the trace, with the script line that asked for it.
void NoteMissingPicture(Engine& engine, std::string_view name) {
    if (name.empty() || engine.config.debugFeatures == 0 || !engine.graphics.missingPicturesNoted.emplace(name).second) return;
    std::string place;
    std::string file;
    int line = 0;
    if (engine.errors.currentLocation && engine.errors.currentLocation(file, line))
        place = " (" + Cp932ToUtf8(file) + " line " + std::to_string(line) + ")";
    const std::string note = "picture '" + Cp932ToUtf8(name) + "' not found" + place + ": shown as one grey pixel";
    engine.platform.writeStandardError("krengine: " + note + "\n");
    engine.trace.text(note);
}

int LoadPictureFile(Engine& engine, std::string_view name, std::string_view commandName,
                    DecodedPicture& out) {
    out = DecodedPicture{};
    FileLocation location;
    std::string found;
    int resolved = name.empty() ? 1 : resolveMediaName(engine, location, found, name, kWantPicture);
    if (resolved < 0) return -1;
    if (resolved == 1) {
        // No file under any of the tried names: one pixel, made neutral grey below.
        NoteMissingPicture(engine, name);
        if (!AllocatePicture(out, 1, 1))
            return ReportPictureError(engine, kErrPictureMemory, 0, name, commandName);
    } else {
        if (readLocatedFile(engine, location, found) != 0) return -1;
        uint8_t kind = static_cast<uint8_t>(location.kind);
        int error = DecodePicture(location.data, kind, out);
        if (error != 0) {
            out = DecodedPicture{};
            return ReportPictureError(engine, error, kind, found, commandName);
        }
    }
    NeutralizeTransparentPixels(out);
    // Loading time is not lateness: the frame pacing starts its period again from now.
    engine.core.frameDeadline = engine.platform.ticks();
    return 0;
}

}  // namespace kr
