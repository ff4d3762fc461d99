#pragma once
// The registry a game reads (REGREAD): a read-only text file of the game, "registry.ini", in
// UTF-8. Sections name keys by their full path, lines give a key's values:
//   ; a comment
//   [HKEY_CURRENT_USER\Software\Maker\Game]
//   name=value
//   @=the key's default value
#include <string>
#include <string_view>

namespace kr {

inline constexpr std::string_view kRegistryFileName = "registry.ini";

// The value `valueName` (empty or "@": the default value) of the key `keyPath`
// ("HKEY_CURRENT_USER\Software\Maker\Game"; '/' may stand for '\') in the registry file text
// `fileText`. Keys match with their root spelt exactly and the rest in any case, value names in
// any case; blanks around names and values are dropped, and so is one pair of double quotes
// around either. When a value is given more than once the last one counts. False when the key
// or the value is not there.
[[nodiscard]] bool FindRegistryValue(std::string_view fileText, std::string_view keyPath, std::string_view valueName,
                                     std::string& value);

}  // namespace kr
