#include "platform/sdl_keymap.h"

#include <cstring>

#include "lang/keys.h"

namespace kr {

namespace {

using lang::KeyCode;

// The runs of codes the table fills by offset.
static_assert(KeyCode("Z") == KeyCode("A") + 25 && KeyCode("9") == KeyCode("1") + 8 &&
              KeyCode("F12") == KeyCode("F1") + 11 && KeyCode("F24") == KeyCode("F13") + 11);

}  // namespace

void BuildScancodeTable(uint8_t (&t)[SDL_NUM_SCANCODES], bool jp) {
    std::memset(t, 0, sizeof t);
    // Letters, digits and function keys run in the same order in both numberings.
    for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = static_cast<uint8_t>(KeyCode("A") + i);
    t[SDL_SCANCODE_0] = KeyCode("0");
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_1 + i] = static_cast<uint8_t>(KeyCode("1") + i);
    for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F1 + i] = static_cast<uint8_t>(KeyCode("F1") + i);
    for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F13 + i] = static_cast<uint8_t>(KeyCode("F13") + i);
    struct Pair {
        SDL_Scancode sc;
        uint8_t vk;
    };
    static const Pair common[] = {
        {SDL_SCANCODE_BACKSPACE, KeyCode("BACK")},
        {SDL_SCANCODE_TAB, KeyCode("TAB")},
        {SDL_SCANCODE_RETURN, KeyCode("RETURN")},
        {SDL_SCANCODE_KP_ENTER, KeyCode("RETURN")},
        {SDL_SCANCODE_PAUSE, KeyCode("PAUSE")},
        {SDL_SCANCODE_CAPSLOCK, KeyCode("CAPSLOCK")},
        {SDL_SCANCODE_ESCAPE, KeyCode("ESCAPE")},
        {SDL_SCANCODE_SPACE, KeyCode("SPACE")},
        {SDL_SCANCODE_PAGEUP, KeyCode("PAGEUP")},
        {SDL_SCANCODE_PAGEDOWN, KeyCode("PAGEDOWN")},
        {SDL_SCANCODE_END, KeyCode("END")},
        {SDL_SCANCODE_HOME, KeyCode("HOME")},
        {SDL_SCANCODE_LEFT, KeyCode("LEFT")},
        {SDL_SCANCODE_UP, KeyCode("UP")},
        {SDL_SCANCODE_RIGHT, KeyCode("RIGHT")},
        {SDL_SCANCODE_DOWN, KeyCode("DOWN")},
        {SDL_SCANCODE_PRINTSCREEN, KeyCode("PRINTSCREEN")},
        {SDL_SCANCODE_INSERT, KeyCode("INSERT")},
        {SDL_SCANCODE_DELETE, KeyCode("DELETE")},
        {SDL_SCANCODE_HELP, KeyCode("HELP")},
        {SDL_SCANCODE_LGUI, KeyCode("LWIN")},
        {SDL_SCANCODE_RGUI, KeyCode("RWIN")},
        {SDL_SCANCODE_APPLICATION, KeyCode("APPS")},
        {SDL_SCANCODE_KP_0, KeyCode("NUMPAD0")},
        {SDL_SCANCODE_KP_1, KeyCode("NUMPAD1")},
        {SDL_SCANCODE_KP_2, KeyCode("NUMPAD2")},
        {SDL_SCANCODE_KP_3, KeyCode("NUMPAD3")},
        {SDL_SCANCODE_KP_4, KeyCode("NUMPAD4")},
        {SDL_SCANCODE_KP_5, KeyCode("NUMPAD5")},
        {SDL_SCANCODE_KP_6, KeyCode("NUMPAD6")},
        {SDL_SCANCODE_KP_7, KeyCode("NUMPAD7")},
        {SDL_SCANCODE_KP_8, KeyCode("NUMPAD8")},
        {SDL_SCANCODE_KP_9, KeyCode("NUMPAD9")},
        {SDL_SCANCODE_KP_MULTIPLY, KeyCode("MULTIPLY")},
        {SDL_SCANCODE_KP_PLUS, KeyCode("ADD")},
        {SDL_SCANCODE_KP_MINUS, KeyCode("SUBTRACT")},
        {SDL_SCANCODE_KP_PERIOD, KeyCode("DECIMAL")},
        {SDL_SCANCODE_KP_DIVIDE, KeyCode("DIVIDE")},
        {SDL_SCANCODE_NUMLOCKCLEAR, KeyCode("NUMLOCK")},
        {SDL_SCANCODE_SCROLLLOCK, KeyCode("SCROLLLOCK")},
        {SDL_SCANCODE_LSHIFT, KeyCode("LSHIFT")},
        {SDL_SCANCODE_RSHIFT, KeyCode("RSHIFT")},
        {SDL_SCANCODE_LCTRL, KeyCode("LCONTROL")},
        {SDL_SCANCODE_RCTRL, KeyCode("RCONTROL")},
        {SDL_SCANCODE_LALT, KeyCode("LALT")},
        {SDL_SCANCODE_RALT, KeyCode("RALT")},
        {SDL_SCANCODE_COMMA, KeyCode("COMMA")},
        {SDL_SCANCODE_MINUS, KeyCode("MINUS")},
        {SDL_SCANCODE_PERIOD, KeyCode("PERIOD")},
        {SDL_SCANCODE_SLASH, KeyCode("SLASH")},
        // Keys of the Japanese keyboard: ro (\_), yen, kana, henkan, muhenkan.
        {SDL_SCANCODE_INTERNATIONAL1, KeyCode("BACKSLASH")},
        {SDL_SCANCODE_INTERNATIONAL3, KeyCode("YEN")},
        {SDL_SCANCODE_INTERNATIONAL2, KeyCode("KANA")},
        {SDL_SCANCODE_INTERNATIONAL4, KeyCode("CONVERT")},
        {SDL_SCANCODE_INTERNATIONAL5, KeyCode("NONCONVERT")},
        {SDL_SCANCODE_LANG1, KeyCode("KANA")},
        {SDL_SCANCODE_LANG2, KeyCode("KANJI")},
        {SDL_SCANCODE_NONUSBACKSLASH, KeyCode("BACKSLASH")},
    };
    for (const Pair& p : common) t[p.sc] = p.vk;
    // Symbol keys: the same positions carry other codes on the two layouts.
    struct Symbol {
        SDL_Scancode sc;
        uint8_t us, ja;
    };
    static const Symbol symbols[] = {
        {SDL_SCANCODE_SEMICOLON, KeyCode("COLON"), KeyCode("SEMICOLON")},       // US ;:  JP ;+
        {SDL_SCANCODE_APOSTROPHE, KeyCode("CARET"), KeyCode("COLON")},          // US '"  JP :*
        {SDL_SCANCODE_LEFTBRACKET, KeyCode("LBRACKET"), KeyCode("AT")},         // US [{  JP @`
        {SDL_SCANCODE_RIGHTBRACKET, KeyCode("RBRACKET"), KeyCode("LBRACKET")},  // US ]}  JP [{
        {SDL_SCANCODE_BACKSLASH, KeyCode("YEN"), KeyCode("RBRACKET")},          // US \|  JP ]}
        {SDL_SCANCODE_NONUSHASH, KeyCode("YEN"), KeyCode("RBRACKET")},
        {SDL_SCANCODE_EQUALS, KeyCode("SEMICOLON"), KeyCode("CARET")},  // US =+  JP ^~
        {SDL_SCANCODE_GRAVE, KeyCode("AT"), KeyCode("HANKAKU")},        // US `~  JP hankaku/zenkaku
    };
    for (const Symbol& s : symbols) t[s.sc] = jp ? s.ja : s.us;
}

bool KeyboardLayoutIsJapanese() {
    return SDL_GetKeyFromScancode(SDL_SCANCODE_LEFTBRACKET) == '@';
}

}  // namespace kr
