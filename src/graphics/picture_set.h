#pragma once
// Picture sets: one file of many pictures, each a JPEG colour image with an optional
// greyscale JPEG alpha image. Every stored image byte k is XORed with ((k & 15) | 0x10).
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kr {

struct PictureSet {
    std::vector<uint8_t> file;  // the whole file, images restored in place
    uint32_t count = 0;
    bool alpha = false;         // every picture has an alpha image
    std::array<int32_t, 3> info{};
    std::vector<uint32_t> offsets, colourLengths, alphaLengths;

    bool open() const { return count > 0; }
    std::span<const uint8_t> colourImage(uint32_t i) const {
        return std::span(file).subspan(offsets[i], colourLengths[i]);
    }
    std::span<const uint8_t> alphaImage(uint32_t i) const {
        return std::span(file).subspan(size_t{offsets[i]} + colourLengths[i], alphaLengths[i]);
    }
    void close() { *this = PictureSet{}; }
};

// Takes `file` as a picture set: the header, the three tables, every image checked to lie
// inside the file, then restored. False (and `out` closed) for a file that is too short or
// whose tables point outside it.
[[nodiscard]] bool OpenPictureSet(std::vector<uint8_t> file, PictureSet& out);

// The XOR of stored images (its own inverse).
void TransformPictureSetImage(std::span<uint8_t> image);

}  // namespace kr
