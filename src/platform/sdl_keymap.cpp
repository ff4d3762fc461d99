#include "platform/sdl_keymap.h"

#include <cstring>

namespace kr {

void BuildScancodeTable(uint8_t (&t)[SDL_NUM_SCANCODES], bool jp) {
    std::memset(t, 0, sizeof t);
    for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = static_cast<uint8_t>('A' + i);
    t[SDL_SCANCODE_0] = '0';
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_1 + i] = static_cast<uint8_t>('1' + i);
    for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F1 + i] = static_cast<uint8_t>(0x70 + i);
    for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F13 + i] = static_cast<uint8_t>(0x7C + i);
    struct Pair {
        SDL_Scancode sc;
        uint8_t vk;
    };
    static const Pair common[] = {
        {SDL_SCANCODE_BACKSPACE, 0x08}, {SDL_SCANCODE_TAB, 0x09}, {SDL_SCANCODE_RETURN, 0x0D},
        {SDL_SCANCODE_KP_ENTER, 0x0D}, {SDL_SCANCODE_PAUSE, 0x13}, {SDL_SCANCODE_CAPSLOCK, 0x14},
        {SDL_SCANCODE_ESCAPE, 0x1B}, {SDL_SCANCODE_SPACE, 0x20}, {SDL_SCANCODE_PAGEUP, 0x21},
        {SDL_SCANCODE_PAGEDOWN, 0x22}, {SDL_SCANCODE_END, 0x23}, {SDL_SCANCODE_HOME, 0x24},
        {SDL_SCANCODE_LEFT, 0x25}, {SDL_SCANCODE_UP, 0x26}, {SDL_SCANCODE_RIGHT, 0x27},
        {SDL_SCANCODE_DOWN, 0x28}, {SDL_SCANCODE_PRINTSCREEN, 0x2C}, {SDL_SCANCODE_INSERT, 0x2D},
        {SDL_SCANCODE_DELETE, 0x2E}, {SDL_SCANCODE_HELP, 0x2F}, {SDL_SCANCODE_LGUI, 0x5B},
        {SDL_SCANCODE_RGUI, 0x5C}, {SDL_SCANCODE_APPLICATION, 0x5D}, {SDL_SCANCODE_KP_0, 0x60},
        {SDL_SCANCODE_KP_1, 0x61}, {SDL_SCANCODE_KP_2, 0x62}, {SDL_SCANCODE_KP_3, 0x63},
        {SDL_SCANCODE_KP_4, 0x64}, {SDL_SCANCODE_KP_5, 0x65}, {SDL_SCANCODE_KP_6, 0x66},
        {SDL_SCANCODE_KP_7, 0x67}, {SDL_SCANCODE_KP_8, 0x68}, {SDL_SCANCODE_KP_9, 0x69},
        {SDL_SCANCODE_KP_MULTIPLY, 0x6A}, {SDL_SCANCODE_KP_PLUS, 0x6B}, {SDL_SCANCODE_KP_MINUS, 0x6D},
        {SDL_SCANCODE_KP_PERIOD, 0x6E}, {SDL_SCANCODE_KP_DIVIDE, 0x6F}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x90},
        {SDL_SCANCODE_SCROLLLOCK, 0x91}, {SDL_SCANCODE_LSHIFT, 0xA0}, {SDL_SCANCODE_RSHIFT, 0xA1},
        {SDL_SCANCODE_LCTRL, 0xA2}, {SDL_SCANCODE_RCTRL, 0xA3}, {SDL_SCANCODE_LALT, 0xA4},
        {SDL_SCANCODE_RALT, 0xA5}, {SDL_SCANCODE_COMMA, 0xBC}, {SDL_SCANCODE_MINUS, 0xBD},
        {SDL_SCANCODE_PERIOD, 0xBE}, {SDL_SCANCODE_SLASH, 0xBF},
        // Keys of the Japanese keyboard: ro (\_), yen, kana, henkan, muhenkan.
        {SDL_SCANCODE_INTERNATIONAL1, 0xE2}, {SDL_SCANCODE_INTERNATIONAL3, 0xDC},
        {SDL_SCANCODE_INTERNATIONAL2, 0x15}, {SDL_SCANCODE_INTERNATIONAL4, 0x1C},
        {SDL_SCANCODE_INTERNATIONAL5, 0x1D}, {SDL_SCANCODE_LANG1, 0x15}, {SDL_SCANCODE_LANG2, 0x19},
        {SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
    };
    for (const Pair& p : common) t[p.sc] = p.vk;
    // Symbol keys: the same positions carry other codes on the two layouts.
    struct Symbol {
        SDL_Scancode sc;
        uint8_t us, ja;
    };
    static const Symbol symbols[] = {
        {SDL_SCANCODE_SEMICOLON, 0xBA, 0xBB},    // US ;:  JP ;+
        {SDL_SCANCODE_APOSTROPHE, 0xDE, 0xBA},   // US '"  JP :*
        {SDL_SCANCODE_LEFTBRACKET, 0xDB, 0xC0},  // US [{  JP @`
        {SDL_SCANCODE_RIGHTBRACKET, 0xDD, 0xDB}, // US ]}  JP [{
        {SDL_SCANCODE_BACKSLASH, 0xDC, 0xDD},    // US \|  JP ]}
        {SDL_SCANCODE_NONUSHASH, 0xDC, 0xDD},
        {SDL_SCANCODE_EQUALS, 0xBB, 0xDE},       // US =+  JP ^~
        {SDL_SCANCODE_GRAVE, 0xC0, 0xF3},        // US `~  JP hankaku/zenkaku
    };
    for (const Symbol& s : symbols) t[s.sc] = jp ? s.ja : s.us;
}

bool KeyboardLayoutIsJapanese() { return SDL_GetKeyFromScancode(SDL_SCANCODE_LEFTBRACKET) == '@'; }

}  // namespace kr
