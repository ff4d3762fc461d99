/*
 * Builds a byte table indexed by SDL scancode whose entries are key codes looked up by name
 * through the caller's codeOf, and detects a Japanese layout from one key. BuildScancodeTable
 * zeroes the table, then fills the letter, digit and function-key runs, then a fixed list of named
 * keys, then the symbol keys, whose names depend on the layout flag. KeyboardLayoutIsJapanese is
 * the natural source of that flag.
 */
#include "platform/sdl_keymap.h"

#include <cstring>

#include <string>

namespace kr {

void BuildScancodeTable(uint8_t (&t)[SDL_NUM_SCANCODES], bool jp, KeyCodeLookup codeOf) {
    // Every scancode not named below keeps 0.
    std::memset(t, 0, sizeof t);
    // Joins a letter and a number, so 'F' and 13 give "F13"; an n of 0 gives the letter alone.
    const auto name = [](char first, int n) { return std::string(1, first) + (n ? std::to_string(n) : ""); };
    // Letters, digits and function keys: named by their position in the run.
    for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = codeOf(std::string(1, static_cast<char>('A' + i)));
    // SDL's digit run starts at 1, so the loop below covers 1 to 9 and 0 is set on its own.
    t[SDL_SCANCODE_0] = codeOf("0");
    for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_1 + i] = codeOf(std::string(1, static_cast<char>('1' + i)));
    // F1 to F12 and F13 to F24 are separate runs of scancodes, so each has its own loop; i = 0 in
    // the second gives "F13".
    for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F1 + i] = codeOf(name('F', 1 + i));
    for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F13 + i] = codeOf(name('F', 13 + i));
    struct Pair {
        SDL_Scancode sc;
        const char* key;
    };
    // Some scancodes share a name, so both keys give the same code: keypad Enter and Return give
    // RETURN, INTERNATIONAL2 and LANG1 give KANA, and INTERNATIONAL1 and NONUSBACKSLASH give
    // BACKSLASH.
    static const Pair common[] = {
        {SDL_SCANCODE_BACKSPACE, "BACK"},
        {SDL_SCANCODE_TAB, "TAB"},
        {SDL_SCANCODE_RETURN, "RETURN"},
        {SDL_SCANCODE_KP_ENTER, "RETURN"},
        {SDL_SCANCODE_PAUSE, "PAUSE"},
        {SDL_SCANCODE_CAPSLOCK, "CAPSLOCK"},
        {SDL_SCANCODE_ESCAPE, "ESCAPE"},
        {SDL_SCANCODE_SPACE, "SPACE"},
        {SDL_SCANCODE_PAGEUP, "PAGEUP"},
        {SDL_SCANCODE_PAGEDOWN, "PAGEDOWN"},
        {SDL_SCANCODE_END, "END"},
        {SDL_SCANCODE_HOME, "HOME"},
        {SDL_SCANCODE_LEFT, "LEFT"},
        {SDL_SCANCODE_UP, "UP"},
        {SDL_SCANCODE_RIGHT, "RIGHT"},
        {SDL_SCANCODE_DOWN, "DOWN"},
        {SDL_SCANCODE_PRINTSCREEN, "PRINTSCREEN"},
        {SDL_SCANCODE_INSERT, "INSERT"},
        {SDL_SCANCODE_DELETE, "DELETE"},
        {SDL_SCANCODE_HELP, "HELP"},
        {SDL_SCANCODE_LGUI, "LWIN"},
        {SDL_SCANCODE_RGUI, "RWIN"},
        {SDL_SCANCODE_APPLICATION, "APPS"},
        {SDL_SCANCODE_KP_0, "NUMPAD0"},
        {SDL_SCANCODE_KP_1, "NUMPAD1"},
        {SDL_SCANCODE_KP_2, "NUMPAD2"},
        {SDL_SCANCODE_KP_3, "NUMPAD3"},
        {SDL_SCANCODE_KP_4, "NUMPAD4"},
        {SDL_SCANCODE_KP_5, "NUMPAD5"},
        {SDL_SCANCODE_KP_6, "NUMPAD6"},
        {SDL_SCANCODE_KP_7, "NUMPAD7"},
        {SDL_SCANCODE_KP_8, "NUMPAD8"},
        {SDL_SCANCODE_KP_9, "NUMPAD9"},
        {SDL_SCANCODE_KP_MULTIPLY, "MULTIPLY"},
        {SDL_SCANCODE_KP_PLUS, "ADD"},
        {SDL_SCANCODE_KP_MINUS, "SUBTRACT"},
        {SDL_SCANCODE_KP_PERIOD, "DECIMAL"},
        {SDL_SCANCODE_KP_DIVIDE, "DIVIDE"},
        {SDL_SCANCODE_NUMLOCKCLEAR, "NUMLOCK"},
        {SDL_SCANCODE_SCROLLLOCK, "SCROLLLOCK"},
        {SDL_SCANCODE_LSHIFT, "LSHIFT"},
        {SDL_SCANCODE_RSHIFT, "RSHIFT"},
        {SDL_SCANCODE_LCTRL, "LCONTROL"},
        {SDL_SCANCODE_RCTRL, "RCONTROL"},
        {SDL_SCANCODE_LALT, "LALT"},
        {SDL_SCANCODE_RALT, "RALT"},
        {SDL_SCANCODE_COMMA, "COMMA"},
        {SDL_SCANCODE_MINUS, "MINUS"},
        {SDL_SCANCODE_PERIOD, "PERIOD"},
        {SDL_SCANCODE_SLASH, "SLASH"},
        // Keys of the Japanese keyboard: ro (\_), yen, kana, henkan, muhenkan.
        {SDL_SCANCODE_INTERNATIONAL1, "BACKSLASH"},
        {SDL_SCANCODE_INTERNATIONAL3, "YEN"},
        {SDL_SCANCODE_INTERNATIONAL2, "KANA"},
        {SDL_SCANCODE_INTERNATIONAL4, "CONVERT"},
        {SDL_SCANCODE_INTERNATIONAL5, "NONCONVERT"},
        {SDL_SCANCODE_LANG1, "KANA"},
        {SDL_SCANCODE_LANG2, "KANJI"},
        {SDL_SCANCODE_NONUSBACKSLASH, "BACKSLASH"},
    };
    for (const Pair& p : common) t[p.sc] = codeOf(p.key);
    // Symbol keys: the same positions carry other codes on the two layouts.
    struct Symbol {
        SDL_Scancode sc;
        const char *us, *ja;
    };
    static const Symbol symbols[] = {
        {SDL_SCANCODE_SEMICOLON, "COLON", "SEMICOLON"},       // US ;:  JP ;+
        {SDL_SCANCODE_APOSTROPHE, "CARET", "COLON"},          // US '"  JP :*
        {SDL_SCANCODE_LEFTBRACKET, "LBRACKET", "AT"},         // US [{  JP @`
        {SDL_SCANCODE_RIGHTBRACKET, "RBRACKET", "LBRACKET"},  // US ]}  JP [{
        {SDL_SCANCODE_BACKSLASH, "YEN", "RBRACKET"},          // US \|  JP ]}
        {SDL_SCANCODE_NONUSHASH, "YEN", "RBRACKET"},
        {SDL_SCANCODE_EQUALS, "SEMICOLON", "CARET"},  // US =+  JP ^~
        {SDL_SCANCODE_GRAVE, "AT", "HANKAKU"},        // US `~  JP hankaku/zenkaku
    };
    // On a US layout the semicolon position gets the code named "COLON", and on a Japanese one the
    // code named "SEMICOLON". BACKSLASH and NONUSHASH share one pair of names.
    for (const Symbol& s : symbols) t[s.sc] = codeOf(jp ? s.ja : s.us);
}

bool KeyboardLayoutIsJapanese() {
    // SDL_GetKeyFromScancode gives the keycode the current layout assigns to the position. Any
    // layout whose left-bracket position types '@' counts as Japanese here.
    return SDL_GetKeyFromScancode(SDL_SCANCODE_LEFTBRACKET) == '@';
}

}  // namespace kr
