#pragma once
// Single-file builds: packs appended to the engine executable.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kr {

// The engine executable carries a marked 16-byte field: 4 bytes holding the length of the
// executable proper (0 in a plain build), then a 12-byte marker. A single-file build is the
// executable with that length patched in, the 16-byte appended-data header ("KRER", pack
// position relative to the header, preview size, 0) and the pack.
constexpr size_t kSingleFileFieldSize = 16;
constexpr size_t kAppendedHeaderSize = 16;

// The length stored in this executable's field.
uint32_t SingleFileFieldValue();
// The offset of the field in an executable image. False with `error` set when the marker is
// missing or occurs more than once.
[[nodiscard]] bool FindSingleFileField(std::span<const uint8_t> image, size_t& offset, std::string& error);
std::vector<uint8_t> AppendedDataHeader(uint32_t packPosition, uint32_t previewSize);

}  // namespace kr
