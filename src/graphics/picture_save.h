#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kr {

// Encodes 32-bit BGRA pixels (top row first) as an RGBA PNG file image.
// `opaque` writes every alpha as 255 (a screen picture).
bool EncodePng(const uint8_t* bgra, int width, int height, int stride, std::vector<uint8_t>& out,
               bool opaque = false);
// Writes them to `path` (host path, UTF-8).
bool SavePng(const std::string& path, const uint8_t* bgra, int width, int height, int stride,
             bool opaque = false);

}  // namespace kr
