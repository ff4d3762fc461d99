// Picture-set files: opening checks every table entry against the file; each picture's
// colour and alpha images then go through the JPEG reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/picture_decode.h"
#include "graphics/picture_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kr::PictureSet set;
    if (!kr::OpenPictureSet(std::vector<uint8_t>(data, data + size), set)) return 0;
    for (uint32_t i = 0; i < set.count && i < 8; ++i) {
        kr::DecodedPicture picture;
        int components = 0;
        (void)kr::DecodeJpeg(set.colourImage(i), picture, &components);
        (void)kr::DecodeJpeg(set.alphaImage(i), picture, &components);
    }
    return 0;
}
