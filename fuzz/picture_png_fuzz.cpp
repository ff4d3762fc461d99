// The picture reader for PNG files (through libpng): any bytes give a picture or an error number, never a
// read or write outside the buffers.
#include <cstddef>
#include <cstdint>

#include "graphics/picture_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kr::DecodedPicture picture;
    if (kr::DecodePng({data, size}, picture) == 0) {
        // The buffer has the layer's shape; every byte of it is readable.
        size_t expected =
            static_cast<size_t>(picture.width) * 4 * (static_cast<size_t>(picture.height) + 1) + 4;
        if (picture.width < 0 || picture.width > 8192 || picture.height < 0 || picture.height > 8192 ||
            picture.pixels.size() != expected)
            __builtin_trap();
        kr::NeutralizeTransparentPixels(picture);
        volatile uint8_t sink = 0;
        for (size_t i = 0; i < picture.pixels.size(); ++i) sink = sink ^ picture.pixels.data()[i];
        (void)sink;
    }
    return 0;
}
