#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kr {

// CRC-32 with the zlib polynomial, computed from the engine's own table.
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);
inline uint32_t Crc32(std::string_view text, uint32_t crc = 0) {
    return Crc32({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, crc);
}

// Adler-32 continuing from `adler` (the usual start value is 1; the object tree uses 0).
uint32_t Adler32(std::span<const uint8_t> bytes, uint32_t adler = 1);
inline uint32_t Adler32(std::string_view text, uint32_t adler = 1) {
    return Adler32({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, adler);
}

}  // namespace kr
