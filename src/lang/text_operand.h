#pragma once
// The operand of a text literal in a compiled expression: a delimiter byte, the characters,
// the delimiter again. Inside, `\\`, `\n` and `\t` are the only escapes; a backslash before
// any other byte is dropped and that byte read as usual (so it cannot protect the delimiter),
// and a double-byte character is copied whole and never ends the text.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/sjis.h"

namespace kr::lang {

// Decodes `operand` into `out` (room for `limit` bytes); returns the length. A text longer
// than `limit` is cut before the first character that does not fit.
inline size_t DecodeTextOperand(std::span<const uint8_t> operand, char* out, size_t limit) {
    size_t length = 0;
    if (operand.empty()) return 0;
    const uint8_t delimiter = operand[0];
    for (size_t i = 1; i < operand.size();) {
        const uint8_t c = operand[i];
        if (c == delimiter) break;
        if (IsSjisLeadByte(c) && i + 1 < operand.size()) {
            if (length + 2 > limit) break;
            out[length++] = static_cast<char>(c);
            out[length++] = static_cast<char>(operand[i + 1]);
            i += 2;
            continue;
        }
        if (c == '\\') {
            const uint8_t e = i + 1 < operand.size() ? operand[i + 1] : 0;
            if (e != '\\' && e != 'n' && e != 't') {
                ++i;
                continue;
            }
            if (length + 1 > limit) break;
            out[length++] = e == 'n' ? '\n' : e == 't' ? '\t' : '\\';
            i += 2;
            continue;
        }
        if (length + 1 > limit) break;
        out[length++] = static_cast<char>(c);
        ++i;
    }
    return length;
}

// The operand for `text` (Shift-JIS bytes): escapes for backslash, line feed and tab, and a
// delimiter that occurs nowhere in the text as a single-byte character.
inline std::string EncodeTextOperand(std::string_view text) {
    std::string body;
    bool used[256] = {};
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (IsSjisLeadByte(c) && i + 1 < text.size()) {
            body.append(text.substr(i, 2));
            ++i;
            continue;
        }
        used[c] = true;
        if (c == '\\') body += "\\\\";
        else if (c == '\n') body += "\\n";
        else if (c == '\t') body += "\\t";
        else body += static_cast<char>(c);
    }
    static constexpr uint8_t kCandidates[] = {'"', '\'', '|', '~', '^', '`', '#', '$', '@', '!', '&', '%'};
    uint8_t delimiter = 0;
    for (uint8_t d : kCandidates)
        if (!used[d]) {
            delimiter = d;
            break;
        }
    for (int d = 1; !delimiter && d < 0x80; ++d)
        if (!used[d] && d != '\\' && d != 'n' && d != 't') delimiter = static_cast<uint8_t>(d);
    return static_cast<char>(delimiter) + body + static_cast<char>(delimiter);
}

}  // namespace kr::lang
