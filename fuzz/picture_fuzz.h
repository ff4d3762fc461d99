#pragma once
// One body for the picture readers' fuzz targets: any bytes give a picture or an error number,
// never a read or write outside the buffers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "graphics/picture_decode.h"

namespace kr::fuzz {

inline int FuzzPictureReader(int (*decode)(std::span<const uint8_t>, DecodedPicture&), const uint8_t* data,
                             size_t size) {
    DecodedPicture picture;
    if (decode({data, size}, picture) == 0) {
        // The buffer has the layer's shape; every byte of it is readable.
        size_t expected =
            static_cast<size_t>(picture.width) * 4 * (static_cast<size_t>(picture.height) + 1) + 4;
        if (picture.width < 0 || picture.width > kMaxPictureSide || picture.height < 0 ||
            picture.height > kMaxPictureSide || picture.pixels.size() != expected)
            __builtin_trap();
        NeutralizeTransparentPixels(picture);
        volatile uint8_t sink = 0;
        for (size_t i = 0; i < picture.pixels.size(); ++i) sink = sink ^ picture.pixels.data()[i];
        (void)sink;
    }
    return 0;
}

}  // namespace kr::fuzz
