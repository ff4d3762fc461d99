#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kr {

// A byte in 0x81-0x9F or 0xE0-0xFC starts a two-byte Shift-JIS character.
constexpr bool IsSjisLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Largest length <= maxBytes that does not split a double-byte character of `text`.
size_t SjisCutLength(std::string_view text, size_t maxBytes);

// ASCII letters lower-cased; both bytes of a double-byte character left alone.
std::string SjisLowerAscii(std::string_view text);

}  // namespace kr
