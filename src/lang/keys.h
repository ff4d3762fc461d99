#pragma once
// The keys: one row per input code with the name scripts use for it (KEY_<name> and the
// other key variables) and that `--input` files use for it. The first 129 rows are the
// entries of the key-code table that ends krbin\krc.kbn, in its order: the any-key code,
// the mouse codes, every key the input update tracks (in the order it steps them), then
// the Japanese keys it does not track. The rows after them are keys that have codes but
// no key variables.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace kr::lang {

enum class KeyKind : uint8_t {
    AnyKey,       // the any-key code, stepped after the tracked keys
    MouseButton,  // the mouse buttons
    MouseEvent,   // wheel and movement pseudo-keys
    Tracked,      // keys the input update steps every frame
    Untracked,    // key variables whose counters stay 0
    Extra,        // a code of a physical key, without key variables
};

struct KeyRow {
    uint8_t code;  // input code = virtual-key code
    std::string_view name;
    KeyKind kind;
};

constexpr KeyRow Tracked(uint8_t code, std::string_view name) {
    return {code, name, KeyKind::Tracked};
}

// clang-format off
inline constexpr KeyRow kKeys[] = {
    {0x00, "ANYKEY", KeyKind::AnyKey},
    {0x01, "LBUTTON", KeyKind::MouseButton}, {0x02, "RBUTTON", KeyKind::MouseButton},
    {0x04, "MBUTTON", KeyKind::MouseButton},
    {0x05, "WHEELUP", KeyKind::MouseEvent}, {0x06, "WHEELDOWN", KeyKind::MouseEvent},
    {0x07, "MOUSEMOVE", KeyKind::MouseEvent},
    Tracked(0x08, "BACK"),     Tracked(0x09, "TAB"),      Tracked(0x0D, "RETURN"),
    Tracked(0x10, "SHIFT"),    Tracked(0x11, "CONTROL"),  Tracked(0x12, "ALT"),
    Tracked(0x13, "PAUSE"),    Tracked(0x1B, "ESCAPE"),   Tracked(0x20, "SPACE"),
    Tracked(0x21, "PAGEUP"),   Tracked(0x22, "PAGEDOWN"), Tracked(0x23, "END"),
    Tracked(0x24, "HOME"),     Tracked(0x25, "LEFT"),     Tracked(0x26, "UP"),
    Tracked(0x27, "RIGHT"),    Tracked(0x28, "DOWN"),     Tracked(0x2C, "PRINTSCREEN"),
    Tracked(0x2D, "INSERT"),   Tracked(0x2E, "DELETE"),   Tracked(0x2F, "HELP"),
    Tracked(0x30, "0"), Tracked(0x31, "1"), Tracked(0x32, "2"), Tracked(0x33, "3"),
    Tracked(0x34, "4"), Tracked(0x35, "5"), Tracked(0x36, "6"), Tracked(0x37, "7"),
    Tracked(0x38, "8"), Tracked(0x39, "9"),
    Tracked(0x41, "A"), Tracked(0x42, "B"), Tracked(0x43, "C"), Tracked(0x44, "D"),
    Tracked(0x45, "E"), Tracked(0x46, "F"), Tracked(0x47, "G"), Tracked(0x48, "H"),
    Tracked(0x49, "I"), Tracked(0x4A, "J"), Tracked(0x4B, "K"), Tracked(0x4C, "L"),
    Tracked(0x4D, "M"), Tracked(0x4E, "N"), Tracked(0x4F, "O"), Tracked(0x50, "P"),
    Tracked(0x51, "Q"), Tracked(0x52, "R"), Tracked(0x53, "S"), Tracked(0x54, "T"),
    Tracked(0x55, "U"), Tracked(0x56, "V"), Tracked(0x57, "W"), Tracked(0x58, "X"),
    Tracked(0x59, "Y"), Tracked(0x5A, "Z"),
    Tracked(0x60, "NUMPAD0"), Tracked(0x61, "NUMPAD1"), Tracked(0x62, "NUMPAD2"),
    Tracked(0x63, "NUMPAD3"), Tracked(0x64, "NUMPAD4"), Tracked(0x65, "NUMPAD5"),
    Tracked(0x66, "NUMPAD6"), Tracked(0x67, "NUMPAD7"), Tracked(0x68, "NUMPAD8"),
    Tracked(0x69, "NUMPAD9"),
    Tracked(0x6A, "MULTIPLY"), Tracked(0x6B, "ADD"),     Tracked(0x6C, "SEPARATOR"),
    Tracked(0x6D, "SUBTRACT"), Tracked(0x6E, "DECIMAL"), Tracked(0x6F, "DIVIDE"),
    Tracked(0x70, "F1"),  Tracked(0x71, "F2"),  Tracked(0x72, "F3"),  Tracked(0x73, "F4"),
    Tracked(0x74, "F5"),  Tracked(0x75, "F6"),  Tracked(0x76, "F7"),  Tracked(0x77, "F8"),
    Tracked(0x78, "F9"),  Tracked(0x79, "F10"), Tracked(0x7A, "F11"), Tracked(0x7B, "F12"),
    Tracked(0x7C, "F13"), Tracked(0x7D, "F14"), Tracked(0x7E, "F15"), Tracked(0x7F, "F16"),
    Tracked(0x80, "F17"), Tracked(0x81, "F18"), Tracked(0x82, "F19"), Tracked(0x83, "F20"),
    Tracked(0x84, "F21"), Tracked(0x85, "F22"), Tracked(0x86, "F23"), Tracked(0x87, "F24"),
    Tracked(0x90, "NUMLOCK"),  Tracked(0x91, "SCROLLLOCK"),
    Tracked(0xA0, "LSHIFT"),   Tracked(0xA1, "RSHIFT"),   Tracked(0xA2, "LCONTROL"),
    Tracked(0xA3, "RCONTROL"), Tracked(0xA4, "LALT"),     Tracked(0xA5, "RALT"),
    Tracked(0xBA, "COLON"),    Tracked(0xBB, "SEMICOLON"), Tracked(0xBC, "COMMA"),
    Tracked(0xBD, "MINUS"),    Tracked(0xBE, "PERIOD"),   Tracked(0xBF, "SLASH"),
    Tracked(0xC0, "AT"),
    Tracked(0xDB, "LBRACKET"), Tracked(0xDC, "YEN"),      Tracked(0xDD, "RBRACKET"),
    Tracked(0xDE, "CARET"),
    Tracked(0xE2, "BACKSLASH"),
    {0x14, "CAPSLOCK", KeyKind::Untracked}, {0x15, "KANA", KeyKind::Untracked},
    {0x19, "KANJI", KeyKind::Untracked},    {0x1C, "CONVERT", KeyKind::Untracked},
    {0x1D, "NONCONVERT", KeyKind::Untracked},
    {0x5B, "LWIN", KeyKind::Extra}, {0x5C, "RWIN", KeyKind::Extra}, {0x5D, "APPS", KeyKind::Extra},
    {0xF3, "HANKAKU", KeyKind::Extra},
};
// clang-format on

// Rows 0 to 128 are the key-code table's entries; the rest of its 256 bytes are 0.
inline constexpr size_t kKeyVariableKeys = 129;
inline constexpr size_t kKeyCodeTableSize = 256;
inline constexpr size_t kTrackedKeyCount = 117;

constexpr size_t CountKeys(KeyKind kind) {
    size_t n = 0;
    for (const KeyRow& k : kKeys) n += k.kind == kind ? 1 : 0;
    return n;
}

constexpr bool KeyTableConsistent() {
    for (size_t k = 0; k < std::size(kKeys); ++k) {
        // Keys with variables first; codes and names unique.
        if ((k < kKeyVariableKeys) == (kKeys[k].kind == KeyKind::Extra)) return false;
        if (kKeys[k].name.empty()) return false;
        for (size_t j = 0; j < k; ++j)
            if (kKeys[j].code == kKeys[k].code || kKeys[j].name == kKeys[k].name) return false;
    }
    return CountKeys(KeyKind::Tracked) == kTrackedKeyCount && kKeys[0].kind == KeyKind::AnyKey &&
           kKeys[0].code == 0;
}
static_assert(KeyTableConsistent(), "key rows out of order, or a code or name used twice");

// The 256-byte key-code table: the codes of the key variables' keys.
constexpr std::array<uint8_t, kKeyCodeTableSize> BuildKeyCodeTable() {
    std::array<uint8_t, kKeyCodeTableSize> table{};
    for (size_t k = 0; k < kKeyVariableKeys; ++k) table[k] = kKeys[k].code;
    return table;
}
inline constexpr std::array<uint8_t, kKeyCodeTableSize> kKeyCodeTable = BuildKeyCodeTable();

// The codes the input update steps every frame, in their order.
constexpr std::array<uint8_t, kTrackedKeyCount> BuildTrackedKeys() {
    std::array<uint8_t, kTrackedKeyCount> codes{};
    size_t n = 0;
    for (const KeyRow& k : kKeys)
        if (k.kind == KeyKind::Tracked) codes[n++] = k.code;
    return codes;
}
inline constexpr std::array<uint8_t, kTrackedKeyCount> kTrackedKeyCodes = BuildTrackedKeys();

// A key a device can press: what `--input` files may name.
constexpr bool IsPressable(const KeyRow& k) {
    return k.kind != KeyKind::AnyKey && k.kind != KeyKind::MouseEvent;
}

// The index of the row named `name`, or the row count. Lookups go by index: a constant
// evaluation under the sanitizers cannot compare row pointers with null.
constexpr size_t KeyRowIndex(std::string_view name) {
    for (size_t i = 0; i < std::size(kKeys); ++i)
        if (kKeys[i].name == name) return i;
    return std::size(kKeys);
}

// The code of a key a player can press, named as scripts name it; 0 for another name.
constexpr uint8_t PressableKeyCode(std::string_view name) {
    const size_t i = KeyRowIndex(name);
    return i < std::size(kKeys) && IsPressable(kKeys[i]) ? kKeys[i].code : 0;
}

void UnknownKeyName();  // not constexpr: a lookup that calls it does not compile

// The code of the key named `name`, at compile time.
consteval uint8_t KeyCode(std::string_view name) {
    const size_t i = KeyRowIndex(name);
    if (i == std::size(kKeys)) UnknownKeyName();
    return kKeys[i].code;
}

}  // namespace kr::lang
