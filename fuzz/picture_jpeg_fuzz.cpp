// The picture reader for JPEG files (through libjpeg).
#include "picture_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kr::fuzz::FuzzPictureReader(
        [](std::span<const uint8_t> bytes, kr::DecodedPicture& out) { return kr::DecodeJpeg(bytes, out); }, data, size);
}
