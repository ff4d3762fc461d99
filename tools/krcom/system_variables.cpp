// The system variables as scripts name them. Numbers, types and dimensions are a contract
// with the engine, which supplies the values; the key variables are named after the keys of
// the key code table (one counter, one press count and one code variable per key).
#include <map>
#include <set>

#include "krcom.h"
#include "vm/command_declarations.h"

namespace krcom {

namespace {

// Script names of the input codes that the key code table may hold.
std::string KeyName(uint8_t code) {
    // Names in this table take precedence over the ranges below.
    static const std::map<uint8_t, const char*> names = {
        {0x00, "ANYKEY"},   {0x01, "LBUTTON"},   {0x02, "RBUTTON"},   {0x04, "MBUTTON"},  {0x05, "WHEELUP"},
        {0x06, "WHEELDOWN"}, {0x07, "MOUSEMOVE"}, {0x08, "BACK"},     {0x09, "TAB"},      {0x0C, "CLEAR"},
        {0x0D, "RETURN"},   {0x10, "SHIFT"},     {0x11, "CONTROL"},   {0x12, "ALT"},      {0x13, "PAUSE"},
        {0x14, "CAPSLOCK"}, {0x15, "KANA"},      {0x19, "KANJI"},     {0x1B, "ESCAPE"},   {0x1C, "CONVERT"},
        {0x1D, "NONCONVERT"}, {0x20, "SPACE"},   {0x21, "PAGEUP"},    {0x22, "PAGEDOWN"}, {0x23, "END"},
        {0x24, "HOME"},     {0x25, "LEFT"},      {0x26, "UP"},        {0x27, "RIGHT"},    {0x28, "DOWN"},
        {0x2C, "PRINTSCREEN"}, {0x2D, "INSERT"}, {0x2E, "DELETE"},    {0x2F, "HELP"},     {0x5B, "LWIN"},
        {0x5C, "RWIN"},     {0x5D, "APPS"},      {0x5F, "SLEEP"},     {0x6A, "MULTIPLY"}, {0x6B, "ADD"},
        {0x6C, "SEPARATOR"}, {0x6D, "SUBTRACT"}, {0x6E, "DECIMAL"},   {0x6F, "DIVIDE"},   {0x90, "NUMLOCK"},
        {0x91, "SCROLLLOCK"}, {0xA0, "LSHIFT"},  {0xA1, "RSHIFT"},    {0xA2, "LCONTROL"}, {0xA3, "RCONTROL"},
        {0xA4, "LALT"},     {0xA5, "RALT"},      {0xBA, "COLON"},     {0xBB, "SEMICOLON"}, {0xBC, "COMMA"},
        {0xBD, "MINUS"},    {0xBE, "PERIOD"},    {0xBF, "SLASH"},     {0xC0, "AT"},       {0xDB, "LBRACKET"},
        {0xDC, "YEN"},      {0xDD, "RBRACKET"},  {0xDE, "CARET"},     {0xE2, "BACKSLASH"},
    };
    if (auto it = names.find(code); it != names.end()) return it->second;
    // Digit and letter codes are named by their own character, for example code '7' gives "7".
    if (code >= '0' && code <= '9') return std::string(1, static_cast<char>(code));
    if (code >= 'A' && code <= 'Z') return std::string(1, static_cast<char>(code));
    // 0x63 gives "NUMPAD3".
    if (code >= 0x60 && code <= 0x69) return "NUMPAD" + std::to_string(code - 0x60);
    // 0x70 gives "F1" and 0x87 gives "F24".
    if (code >= 0x70 && code <= 0x87) return "F" + std::to_string(code - 0x70 + 1);
    static const char* hex = "0123456789ABCDEF";
    // Any other code is named by its hex value; 0xE5 gives "VKE5".
    return std::string("VK") + hex[code >> 4] + hex[code & 15];
}

std::vector<SystemVariable> Build() {
    std::vector<SystemVariable> v;
    // Entries default to no dimensions and read-only; the writable flag is the last argument.
    auto add = [&](const char* name, uint16_t number, uint8_t type, std::vector<uint32_t> dims = {},
                   bool writable = false) { v.push_back({name, number, type, std::move(dims), writable}); };
    // The same type codes that the symbol file writer prints as int, float and text.
    constexpr uint8_t I = 1, F = 2, T = 3;
    const std::vector<uint32_t> level{11};  // parameter and result slots 1 to 10
    add("DATETIME", 0, I, {16});
    add("TIMER", 1, I, {5});
    add("OSVERSION", 2, I);
    add("DXVERSION", 3, I);
    add("SOUNDON", 4, I);
    add("MEMTOTAL", 5, I);
    add("MEMLOAD", 6, I);
    add("MEMFREE", 7, I);
    // This list leaves some numbers unused, such as 8 and 16 to 47; no entry in this file takes
    // them.
    add("FOLDERREADONLY", 9, I);
    add("PI", 10, F);
    add("DEBUGMODE", 11, I);
    add("ARGS", 12, T, {9});
    add("ARGCOUNT", 13, I);
    add("DROPFILES", 14, T, {65536});
    add("DROPCOUNT", 15, I, {}, true);
    add("LOOPCOUNT", 48, I);
    add("MAXSLOT", 49, I);
    add("PARAMINT", 50, I, level);
    add("PARAMFLOAT", 51, F, level);
    add("PARAMTEXT", 52, T, level);
    add("PARAMSET", 53, I, level);
    add("RESULTINT", 54, I, level);
    add("RESULTFLOAT", 55, F, level);
    add("RESULTTEXT", 56, T, level);
    add("RESULTSET", 57, I, level);
    add("STARTINT", 58, I, level);
    add("STARTFLOAT", 59, F, level);
    add("STARTTEXT", 60, T, level);
    add("GAMEFOLDER", 81, T);
    add("PROJECTFOLDER", 82, T);
    add("SAVEFOLDER", 83, T);
    add("APPDATAFOLDER", 84, T);
    add("DOCUMENTSFOLDER", 85, T);
    add("FORMATVERSION", 86, I);
    add("TICKCOUNT", 87, I);
    add("PASSCOUNT", 88, I);
    add("TIMER1", 89, I);
    add("SAVEMODE", 90, I);
    add("DESKTOPDEPTH", 92, I);
    add("DESKTOPWIDTH", 93, I);
    add("DESKTOPHEIGHT", 94, I);
    add("MAXCLICKED", 95, I, {}, true);
    add("MINCLICKED", 96, I, {}, true);
    add("CLOSECLICKED", 97, I, {}, true);
    add("TITLEDBLCLICKED", 98, I, {}, true);
    add("USERSWITCH", 99, I);
    add("MESSAGETEXT", 100, T, {}, true);
    add("MESSAGETEXT2", 101, T, {}, true);
    add("VARCOUNT2", 102, I);
    add("TASKNAME", 103, T);
    add("TASKCOUNT", 104, I);
    add("CHAR", 105, T, {256});
    add("LAYERBASE", 106, T, {}, true);
    add("SOUNDBASE", 107, T);
    add("TASKBASE", 108, T);
    add("MENUBASE", 109, T, {}, true);
    add("MENUCOMMAND", 110, I, {}, true);
    add("MOUSEX", 111, I);
    add("MOUSEX1", 113, I);
    add("MOUSEX2", 114, I);
    add("MOUSEX3", 115, I);
    add("MOUSEY", 116, I);
    add("MOUSEY1", 118, I);
    add("MOUSEY2", 119, I);
    add("MOUSEY3", 120, I);
    add("INPUT", 122, I, {1024}, true);
    add("LASTKEY", 123, I, {}, true);
    add("LASTBUTTON", 124, I, {}, true);
    // JOYBUTTON and its partners have one dimension of 512 (16 × 32).
    const std::vector<uint32_t> joysticks{16}, buttons{16 * 32};
    const char* directions[] = {"UP", "DOWN", "LEFT", "RIGHT"};
    for (int d = 0; d < 4; ++d) {
        // Direction d takes counter 254 + d, press count 388 + d and code 521 + d, so JOYLEFT is
        // 256, JOYLEFTPRESS 390 and JOYLEFTCODE 523. Only the code variables are read-only.
        v.push_back({std::string("JOY") + directions[d], static_cast<uint16_t>(254 + d), I, joysticks, true});
        v.push_back({std::string("JOY") + directions[d] + "PRESS", static_cast<uint16_t>(388 + d), I, joysticks, true});
        v.push_back({std::string("JOY") + directions[d] + "CODE", static_cast<uint16_t>(521 + d), I, joysticks, false});
    }
    // These follow the four direction numbers: 258 after 254–257, 392 after 388–391 and 525 after
    // 521–524.
    add("JOYBUTTON", 258, I, buttons, true);
    add("JOYBUTTONPRESS", 392, I, buttons, true);
    add("JOYBUTTONCODE", 525, I, buttons);

    // Key k of the key code table: counter 125 + k (k 0 to 128), press count 259 + k and
    // code 393 + k (k 0 to 127). A code listed twice is named once, at its first entry.
    const auto& keys = kr::KeyCodeTableData();
    // Names already produced are skipped, so a code listed twice, or two codes that give the same
    // name, leave the later entry's numbers without a name. The table must hold at least 129
    // entries.
    std::set<std::string> seen;
    // k = 0 gives KEY_ at 125, KEYPRESS_ at 259 and KEYCODE_ at 393. The 129 counters end at 253,
    // just before JOYUP at 254, and the codes end at 520, just before JOYUPCODE.
    for (int k = 0; k <= 128; ++k) {
        std::string name = KeyName(keys[k]);
        if (!seen.insert(name).second) continue;
        v.push_back({"KEY_" + name, static_cast<uint16_t>(125 + k), I, {}, true});
        // Entry 128 gets a counter only.
        if (k < 128) {
            v.push_back({"KEYPRESS_" + name, static_cast<uint16_t>(259 + k), I, {}, true});
            v.push_back({"KEYCODE_" + name, static_cast<uint16_t>(393 + k), I, {}, false});
        }
    }
    return v;
}

}  // namespace

const std::vector<SystemVariable>& SystemVariables() {
    // Built on the first call only; every call returns the same vector.
    static const std::vector<SystemVariable> variables = Build();
    return variables;
}

}  // namespace krcom
