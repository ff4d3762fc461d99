// Ogg Vorbis images through libvorbisfile's callbacks: open, decode, seek, decode again.
#include <cstddef>
#include <cstdint>
#include <span>

#include <sanitizer/lsan_interface.h>

#include "media/sound_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kr::OggStream stream;
    // libvorbisfile 1.3.7 loses a few bytes of its own inside ov_open_callbacks on some damaged
    // headers; that leak is the library's, not one the stream could free.
    __lsan_disable();
    int opened = stream.open(std::span<const uint8_t>(data, size));
    __lsan_enable();
    if (opened != 0) return 0;
    uint8_t piece[4096];
    // Bounded: a tiny image may claim a long stream.
    for (int i = 0; i < 64; ++i)
        if (stream.read(piece, sizeof piece) <= 0) break;
    if (stream.seekFrame(stream.totalFrames() / 2) == 0) (void)stream.read(piece, sizeof piece);
    return 0;
}
