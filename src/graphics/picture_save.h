#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"

namespace kr {

struct Engine;

struct PngEncodeOptions {
    bool opaque = false;      // write every alpha as 255 (a screen picture)
    int level = -1;           // zlib compression level 0..9; -1: the library's default
    bool allFilters = false;  // let the encoder choose among all five row filters
    bool gamma = false;       // store a gamma chunk of 1/2.2
};

// Encodes 32-bit BGRA pixels (top row first) as an RGBA PNG file image.
// `opaque` writes every alpha as 255 (a screen picture).
[[nodiscard]] bool EncodePng(const uint8_t* bgra, int width, int height, int stride, std::vector<uint8_t>& out,
               bool opaque = false);
[[nodiscard]] bool EncodePng(const uint8_t* bgra, int width, int height, int stride, std::vector<uint8_t>& out,
               const PngEncodeOptions& options);
// Writes them to `path` (host path, UTF-8) through `host`.
[[nodiscard]] bool SavePng(HostServices& host, const std::string& path, const uint8_t* bgra, int width, int height,
                           int stride, bool opaque = false);

// Encodes 32-bit BGRA pixels as a baseline JPEG file image (RGB, alpha dropped) with
// `quality` 1..100. False on a library error.
[[nodiscard]] bool EncodeJpeg(const uint8_t* bgra, int width, int height, int stride, int quality,
                std::vector<uint8_t>& out);

// Encodes 32-bit BGRA pixels as an uncompressed 24-bit Windows bitmap: the 14-byte file header,
// the 40-byte information header, rows bottom-up, each padded to four bytes; alpha is dropped.
[[nodiscard]] bool EncodeBmp24(const uint8_t* bgra, int width, int height, int stride, std::vector<uint8_t>& out);

enum class PictureFileFormat : uint8_t { Png, Jpeg, Bmp };

// Writes a layer's picture (BGRA, stride width * 4) to the host file `path`: PNG with
// compression `level` 0..9, JPEG with quality `level` 1..100 (the caller clamps), or a 24-bit
// BMP (`level` unused).
// Saving as PNG a picture whose alpha is not used first sets every alpha byte of `pixels`
// to 255; the buffer keeps that change. Returns 0; -1 when the file cannot be created
// (after the message "File Create Error.") or the PNG cannot be written; -2 on a JPEG
// library error.
[[nodiscard]] int savePicture(Engine& engine, uint8_t* pixels, int width, int height, bool alphaUsed,
                const std::string& path, PictureFileFormat format, int level);

}  // namespace kr
