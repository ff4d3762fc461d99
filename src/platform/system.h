#pragma once
// Text conversion at the host boundary: stateless, so free functions beside the host services.
#include <string>
#include <string_view>

namespace kr {

// Text conversion between the engine's Shift-JIS (code page 932) and UTF-8. Bytes that
// cannot be converted become '?'.
std::string Cp932ToUtf8(std::string_view sjis);
std::string Utf8ToCp932(std::string_view utf8);

}  // namespace kr
