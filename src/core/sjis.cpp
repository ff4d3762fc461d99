/*
 * Cuts and lower-cases Shift-JIS text, stepping over each double-byte character as a unit so that
 * neither splits it or touches its trail byte.
 */
#include "core/sjis.h"

#include "core/forbidden.h"

namespace kr {

size_t SjisCutLength(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t step = (IsSjisLeadByte(static_cast<uint8_t>(text[pos])) && pos + 1 < text.size()) ? 2 : 1;
        // Example: "ab" followed by one double-byte character with maxBytes 3; the character would
        // end at 4, so 2 is returned.
        if (pos + step > maxBytes) break;
        pos += step;
    }
    return pos;
}

std::string SjisLowerAscii(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(out[i]);
        if (IsSjisLeadByte(b)) {
            ++i;  // skip the trail byte
        } else if (b >= 'A' && b <= 'Z') {
            out[i] = static_cast<char>(b + 32);
        }
    }
    return out;
}

}  // namespace kr
