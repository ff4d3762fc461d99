#pragma once
// Picture files (BMP, PNG, JPEG, GIF) decoded into the 32-bit pixel layout of a layer.
// The decoders know nothing of layers or of the engine: they take a file image and give
// pixels or an error number; LoadPictureFile adds the file lookup and the reports.
#include <cstdint>
#include <span>
#include <string_view>

#include "graphics/pixel_buffer.h"

namespace kr {

struct Engine;

// Widest and tallest picture a decoder accepts.
// Colour given to every fully transparent pixel after a load: grey 128, alpha 0, so that
// filtering at the edge of a transparent area blends towards grey.
constexpr uint32_t kNeutralTransparent = 0x00808080;

// Picture kinds, as the file lookup reports them.
enum PictureKind : uint8_t {
    kPictureBmp = 1,
    kPicturePng = 2,
    kPictureJpeg = 3,
    kPictureGif = 4,
    kPicturePsd = 7,
};

// Numbered errors of picture loading.
enum PictureError : int {
    kErrUnknownPictureKind = 100030,
    kErrBmpSignature = 100070,
    kErrBmpHeader = 100080,
    kErrBmpCompressed = 100090,
    kErrPictureTooLarge = 100091,
    kErrBmpTopDown = 100092,
    kErrPngDecode = 100200,
    kErrJpegDecode = 100210,
    kErrGifDecode = 100215,
    kErrPsdRefused = 100220,
    kErrPictureMemory = 104030,
};

// A decoded picture in the layer's buffer layout: bytes blue, green, red, alpha, top row
// first, stride width * 4, allocated as width * 4 * (height + 1) + 4 bytes (one spare row
// and four spare bytes), zero where the file gives nothing.
struct DecodedPicture {
    int32_t width = 0;
    int32_t height = 0;
    PixelBuffer pixels;  // handed to a layer as it is
    // The per-pixel alpha is meant to be used when the picture is drawn.
    bool alphaUsed = false;

    uint8_t* row(int32_t y) {
        return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    }
    const uint8_t* row(int32_t y) const {
        return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    }
};

// Sizes `out` to width x height with a zero-filled buffer. False when the buffer cannot
// be allocated (negative sizes included); `out` is then empty.
[[nodiscard]] bool AllocatePicture(DecodedPicture& out, int32_t width, int32_t height);

// Each decoder returns 0, or the number of the error to report; `out` is complete only
// on 0. They never read outside `bytes`.
[[nodiscard]] int DecodeBmp(std::span<const uint8_t> bytes, DecodedPicture& out);
[[nodiscard]] int DecodePng(std::span<const uint8_t> bytes, DecodedPicture& out);
// `components`, when given, receives the decoder's output component count (3 for colour;
// any other count is taken as grey from the first component of each pixel).
[[nodiscard]] int DecodeJpeg(std::span<const uint8_t> bytes, DecodedPicture& out, int* components = nullptr);
[[nodiscard]] int DecodeGif(std::span<const uint8_t> bytes, DecodedPicture& out);
// By kind: PSD gives kErrPsdRefused, a kind that is no picture kErrUnknownPictureKind.
[[nodiscard]] int DecodePicture(std::span<const uint8_t> bytes, uint8_t kind, DecodedPicture& out);

// Replaces every pixel whose alpha is 0 with kNeutralTransparent.
void NeutralizeTransparentPixels(DecodedPicture& picture);

// Reports a decoding error of `kind` with the picture's name, with stop. A picture that
// is too large is followed by the reader's own failure for JPEG and GIF. Returns -1.
int ReportPictureError(Engine& engine, int error, uint8_t kind, std::string_view pictureName,
                       std::string_view commandName);

// Looks up `name` as a picture (the configured extensions are tried when it has none of
// its own), decodes it and replaces transparent pixels with the neutral colour. An empty
// name or a picture that no source has gives a 1 x 1 neutral grey picture, not an error.
// Returns 0, or -1 after the error was reported with stop. `commandName` names the
// command in the unknown-kind error.
[[nodiscard]] int LoadPictureFile(Engine& engine, std::string_view name, std::string_view commandName, DecodedPicture& out);

}  // namespace kr
