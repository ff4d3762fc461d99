#pragma once
// SDL scancodes (key positions) to Windows-style virtual-key codes, which scripts use. The
// map names each key as scripts spell it; the codes come from the engine's key table.
#include <SDL.h>

#include <cstdint>

#include "platform/platform.h"

namespace kr {

// Fills `table` (indexed by SDL scancode) with the codes `codeOf` gives for the keys' names;
// `japaneseLayout` picks the Japanese keyboard's codes for the symbol keys, whose codes
// follow the printed layout.
void BuildScancodeTable(uint8_t (&table)[SDL_NUM_SCANCODES], bool japaneseLayout, KeyCodeLookup codeOf);
// True when the current keyboard layout is Japanese (the key right of P types '@').
bool KeyboardLayoutIsJapanese();

}  // namespace kr
