// The picture reader for Windows bitmaps.
#include "picture_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kr::fuzz::FuzzPictureReader(
        [](std::span<const uint8_t> bytes, kr::DecodedPicture& out) { return kr::DecodeBmp(bytes, out); }, data, size);
}
