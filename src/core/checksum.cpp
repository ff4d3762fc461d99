/*
 * Provides CRC-32 from a table built at compile time and Adler-32 through zlib, each continuing
 * from a given earlier value.
 */
#include "core/checksum.h"

#include <array>
#include <zlib.h>

#include "core/forbidden.h"

namespace kr {

namespace {
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Bit-reflected form, processing the low bit first.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();
}  // namespace

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc) {
    // Inverting before and after lets a call continue from an earlier result: Crc32(b, Crc32(a))
    // equals the CRC of a followed by b.
    crc = ~crc;
    for (uint8_t b : bytes) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t Adler32(std::span<const uint8_t> bytes, uint32_t adler) {
    // zlib takes a 32-bit length per call; feed large spans in pieces.
    size_t pos = 0;
    do {
        // Pieces of at most 2^30 bytes keep each length within uInt.
        size_t n = std::min<size_t>(bytes.size() - pos, 1u << 30);
        adler = static_cast<uint32_t>(::adler32(adler, bytes.data() + pos, static_cast<uInt>(n)));
        pos += n;
    } while (pos < bytes.size());
    return adler;
}

}  // namespace kr
