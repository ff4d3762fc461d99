// The WAV reader: every chunk size and offset of an outside image.
#include <cstddef>
#include <cstdint>
#include <span>

#include "media/sound_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> image(data, size);
    kr::WavInfo info;
    if (kr::ParseWav(image, info) != 0) return 0;
    // What the reader accepts lies inside the image and holds whole frames.
    if (static_cast<size_t>(info.dataOffset) + info.dataSize > size) __builtin_trap();
    if (info.format.blockAlign == 0 || info.dataSize % info.format.blockAlign != 0) __builtin_trap();
    volatile uint32_t sum = 0;
    for (uint32_t i = 0; i < info.dataSize; ++i) sum += data[info.dataOffset + i];
    return 0;
}
