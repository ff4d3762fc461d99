#pragma once
// Width and case conversion of Shift-JIS (code page 932) text: ASCII and half-width katakana
// against their full-width forms, and the case of the two-byte Latin, Greek and Cyrillic
// letters.
#include <string>
#include <string_view>

namespace kr {

// Every single-byte character that has a full-width form in code page 932 replaced by it;
// everything else copied.
std::string SjisToWide(std::string_view text);
// Every double-byte character that has a half-width form replaced by it (a voiced katakana
// becomes its base and the half-width voicing mark); everything else copied.
std::string SjisToNarrow(std::string_view text);
// Upper- or lower-cases ASCII letters and the two-byte Latin, Greek and Cyrillic letters.
std::string SjisMultiByteCase(std::string_view text, bool upper);
// Upper- or lower-cases ASCII letters only; double-byte characters are left whole.
std::string SjisAsciiCase(std::string_view text, bool upper);

}  // namespace kr
