// Windows bitmaps: uncompressed 1-, 4-, 8-, 24- and 32-bit pictures, rows bottom-up.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/byte_reader.h"
#include "graphics/picture_decode.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// The 14-byte file header precedes the information header, whose fields are read below at fixed
// offsets from it.
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kPaletteOffset = 54;  // after a 40-byte information header, whatever its stated size

// Bytes per stored row for a bit count; 0 for bit counts the reader does not draw.
size_t BmpRowStride(uint16_t bitCount, size_t width) {
    switch (bitCount) {
        case 1:
            // Rows are padded to a multiple of 4 bytes; for 1 bit, width 33 gives (33 + 31) / 32 *
            // 4 = 8 bytes.
            return (width + 31) / 32 * 4;
        case 4:
            // For 4 bits, each group of 8 pixels takes 4 bytes; width 9 gives 2 * 4 = 8 bytes.
            return (width + 7) / 8 * 4;
        case 8:
            return (width + 3) & ~size_t{3};
        case 24:
            // For 24 bits, width 5 gives 15 bytes, rounded up to 16.
            return (3 * width + 3) & ~size_t{3};
        case 32:
            return 4 * width;
        default:
            return 0;
    }
}

// `stride` bytes of the file from `offset`; a row cut short by the end of the file is
// completed with zeros in `scratch`.
const uint8_t* FileRow(std::span<const uint8_t> file, size_t offset, size_t stride,
                       std::vector<uint8_t>& scratch) {
    // The test is written as stride <= size - offset so that offset + stride cannot overflow;
    // `scratch` must hold at least `stride` bytes.
    if (offset <= file.size() && stride <= file.size() - offset) return file.data() + offset;
    std::fill(scratch.begin(), scratch.end(), 0);
    // Only the bytes left before the end are copied, always fewer than `stride` here.
    if (offset < file.size()) std::memcpy(scratch.data(), file.data() + offset, file.size() - offset);
    return scratch.data();
}

// Writes the bytes blue, green, red, alpha, the order of DecodedPicture pixels.
inline void PutColour(uint8_t* px, uint32_t argb) {
    px[0] = static_cast<uint8_t>(argb);
    px[1] = static_cast<uint8_t>(argb >> 8);
    px[2] = static_cast<uint8_t>(argb >> 16);
    px[3] = static_cast<uint8_t>(argb >> 24);
}

}  // namespace

int DecodeBmp(std::span<const uint8_t> bytes, DecodedPicture& out) {
    out = DecodedPicture{};
    ByteReader r(bytes);
    uint8_t b0 = r.u8(), b1 = r.u8();
    if (!r.ok() || b0 != 'B' || b1 != 'M') return kErrBmpSignature;

    r.seek(10);
    uint32_t dataOffset = r.u32();
    // Rows past the end of the file are read as zeros by FileRow, so only the offset itself is
    // checked.
    if (!r.ok() || dataOffset < 11 || dataOffset > bytes.size()) return kErrBmpHeader;

    // Skips the stated header size; width and height follow at bytes 18 and 22.
    r.seek(kFileHeaderSize + 4);
    int32_t width = r.i32();
    int32_t height = r.i32();
    r.skip(2);  // planes
    uint16_t bitCount = r.u16();
    uint32_t compression = r.u32();
    r.seek(kFileHeaderSize + 32);
    uint32_t coloursUsed = r.u32();
    if (!r.ok()) return kErrBmpHeader;

    // A negative height marks rows stored top-down, which gets its own error.
    if (width > kMaxPictureSide || height > kMaxPictureSide || width < 0) return kErrPictureTooLarge;
    if (height < 0) return kErrBmpTopDown;
    // Only 4- and 8-bit pictures are checked for compression.
    if ((bitCount == 4 || bitCount == 8) && compression != 0) return kErrBmpCompressed;

    // Palette entries are always opaque; indices beyond the stored entries draw opaque black.
    std::array<uint32_t, 256> palette;
    palette.fill(0xFF000000u);
    if (bitCount == 1 || bitCount == 4 || bitCount == 8) {
        size_t limit = size_t{1} << bitCount;
        // A count of 0 means the full table, and larger counts are capped: 300 colours at 8 bits
        // read 256 entries.
        size_t count = coloursUsed != 0 ? std::min<size_t>(coloursUsed, limit) : limit;
        ByteReader pr(bytes);
        pr.seek(kPaletteOffset);
        for (size_t i = 0; i < count; ++i) {
            uint32_t entry = pr.u32();
            // If the file ends inside the palette, the remaining entries stay opaque black.
            if (!pr.ok()) break;
            palette[i] = entry | 0xFF000000u;
        }
    }

    if (!AllocatePicture(out, width, height)) return kErrPictureMemory;
    size_t stride = BmpRowStride(bitCount, static_cast<size_t>(width));
    // The buffer is still allocated and returned as success.
    if (stride == 0) return 0;  // other bit counts (16) stay zero-filled
    std::vector<uint8_t> scratch(stride);
    for (int32_t j = 0; j < height; ++j) {
        const uint8_t* src = FileRow(bytes, dataOffset + static_cast<size_t>(j) * stride, stride, scratch);
        // Rows are stored bottom-up; with height 3, file row 0 becomes picture row 2.
        uint8_t* dst = out.row(height - 1 - j);
        switch (bitCount) {
            case 1:
                for (int32_t x = 0; x < width; ++x)
                    PutColour(dst + 4 * x, palette[(src[x >> 3] >> (7 - (x & 7))) & 1]);
                break;
            case 4:
                for (int32_t x = 0; x < width; ++x) {
                    uint8_t v = src[x >> 1];
                    // The high nibble holds the even, left pixel.
                    PutColour(dst + 4 * x, palette[(x & 1) ? (v & 0x0F) : (v >> 4)]);
                }
                break;
            case 8:
                for (int32_t x = 0; x < width; ++x) PutColour(dst + 4 * x, palette[src[x]]);
                break;
            case 24:
                for (int32_t x = 0; x < width; ++x) {
                    dst[4 * x + 0] = src[3 * x + 0];
                    dst[4 * x + 1] = src[3 * x + 1];
                    dst[4 * x + 2] = src[3 * x + 2];
                    dst[4 * x + 3] = 255;
                }
                break;
            case 32:
                // 32-bit rows are already in the buffer's byte order, with the alpha taken from
                // the file.
                std::memcpy(dst, src, stride);
                break;
        }
    }
    if (bitCount == 32) out.alphaUsed = true;
    return 0;
}

}  // namespace kr
