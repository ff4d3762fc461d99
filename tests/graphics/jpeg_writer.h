/*
 * Compresses a caller's sample buffer into JPEG bytes in memory through libjpeg. It sets the
 * picture size, colour space, quality and optional progressive scans, then writes the rows one at
 * a time.
 */
#pragma once
// Test pictures written with libjpeg itself, independent of the engine's JPEG code.
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace kr::test {

// Writes a JPEG file with libjpeg from interleaved samples.
inline std::vector<uint8_t> WriteJpeg(int width, int height, int components, J_COLOR_SPACE space,
                               const std::vector<uint8_t>& samples, int quality = 90,
                               bool progressive = false) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows buffer itself and sets size when compression finishes, so both
    // are read only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Rows are packed with no padding: row y starts at y * width * components, so y=2,
        // width=4, components=3 gives offset 24.
        JSAMPROW row =
            const_cast<uint8_t*>(samples.data()) + static_cast<size_t>(c.next_scanline) * width * components;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // The bytes are copied out before jpeg_destroy_compress and before the buffer libjpeg
    // allocated is released with free.
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

}  // namespace kr::test
