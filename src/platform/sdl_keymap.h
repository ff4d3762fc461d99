#pragma once
// SDL scancodes (key positions) to Windows-style virtual-key codes, which scripts use.
#include <SDL.h>

#include <cstdint>

namespace kr {

// Fills `table` (indexed by SDL scancode) with virtual-key codes; `japaneseLayout` picks the
// Japanese keyboard's codes for the symbol keys, whose codes follow the printed layout.
void BuildScancodeTable(uint8_t (&table)[SDL_NUM_SCANCODES], bool japaneseLayout);
// True when the current keyboard layout is Japanese (the key right of P types '@').
bool KeyboardLayoutIsJapanese();

}  // namespace kr
