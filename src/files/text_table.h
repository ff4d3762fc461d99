#pragma once
// Comma-separated text tables as scripts read them (TEXTLOAD, TEXTCOUNT): Shift-JIS bytes split
// into fields line by line.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace kr {

// One field of a table. `emptyLine` marks the single empty field that stands for a line holding
// nothing but blanks.
using TextFieldSink = std::function<void(std::string_view field, bool emptyLine)>;

// Splits `bytes` into fields, in order:
// - a comma ends a field unless it stands inside double or single quotes; a quote character
//   switches its own quoting state and stays in the field;
// - CR, LF or CR LF ends a line, also inside quotes, and clears both quoting states;
// - spaces and tabs before a field's first other byte are skipped;
// - a double-byte character (a lead byte and a trail byte, 0x40-0xFC but 0x7F) is one unit: a
//   trail byte of 0x5C or 0x7C is no separator; a lead byte before any other byte stands alone;
// - at a line end the text since the last comma is the line's last field; a line that held
//   nothing but blanks gives one empty field marked `emptyLine`.
// Bytes after the last line end form a last line only when they hold more than blanks.
void SplitTextTable(std::span<const uint8_t> bytes, const TextFieldSink& sink);

// TEXTCOUNT's number: the fields SplitTextTable gives, without those of empty lines.
int64_t CountTextTableFields(std::span<const uint8_t> bytes);

}  // namespace kr
