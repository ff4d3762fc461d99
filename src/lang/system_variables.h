#pragma once
// The system variables (numbers 0 to 999): one row per run of numbers that share a name, a
// type, a size and whether scripts may assign them. krcom declares them to scripts from
// these rows; the engine attaches a getter (and a setter to each writable row) by name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lang/keys.h"

namespace kr::lang {

// Value types as the compiled files number them.
enum class ValueType : uint8_t { Int = 1, Float = 2, Text = 3 };

enum class Naming : uint8_t {
    Single,      // `name` names the first number; the others of the run are its aliases
    KeyFamily,   // number first + k is `name` followed by the name of key row k
    EngineOnly,  // no script name: `name` only describes the run
};

struct SystemVariableRow {
    uint16_t first, last;
    std::string_view name;
    ValueType type;
    uint32_t size;  // elements of its one dimension; 0 for a single value
    bool writable;
    Naming naming = Naming::Single;
};

inline constexpr uint32_t kSystemVariableCount = 1000;
inline constexpr uint32_t kSlotLevels = 11;        // parameter and result slots 1 to 10
inline constexpr uint32_t kJoysticks = 16;
inline constexpr uint32_t kJoystickButtonSlots = 16 * 32;

namespace rows {
constexpr ValueType I = ValueType::Int, F = ValueType::Float, T = ValueType::Text;
constexpr bool kWritable = true, kReadOnly = false;
}  // namespace rows

// clang-format off
inline constexpr SystemVariableRow kSystemVariables[] = {
    {0, 0,     "DATETIME",        rows::I, 16,    rows::kReadOnly},
    {1, 1,     "TIMER",           rows::I, 5,     rows::kReadOnly},
    {2, 2,     "OSVERSION",       rows::I, 0,     rows::kReadOnly},
    {3, 3,     "DXVERSION",       rows::I, 0,     rows::kReadOnly},
    {4, 4,     "SOUNDON",         rows::I, 0,     rows::kReadOnly},
    {5, 5,     "MEMTOTAL",        rows::I, 0,     rows::kReadOnly},
    {6, 6,     "MEMLOAD",         rows::I, 0,     rows::kReadOnly},
    {7, 7,     "MEMFREE",         rows::I, 0,     rows::kReadOnly},
    {9, 9,     "FOLDERREADONLY",  rows::I, 0,     rows::kReadOnly},
    {10, 10,   "PI",              rows::F, 0,     rows::kReadOnly},
    {11, 11,   "DEBUGMODE",       rows::I, 0,     rows::kReadOnly},
    {12, 12,   "ARGS",            rows::T, 9,     rows::kReadOnly},
    {13, 13,   "ARGCOUNT",        rows::I, 0,     rows::kReadOnly},
    {14, 14,   "DROPFILES",       rows::T, 65536, rows::kReadOnly},
    {15, 15,   "DROPCOUNT",       rows::I, 0,     rows::kWritable},
    {48, 48,   "LOOPCOUNT",       rows::I, 0,     rows::kReadOnly},
    {49, 49,   "MAXSLOT",         rows::I, 0,     rows::kReadOnly},
    {50, 50,   "PARAMINT",        rows::I, kSlotLevels, rows::kReadOnly},
    {51, 51,   "PARAMFLOAT",      rows::F, kSlotLevels, rows::kReadOnly},
    {52, 52,   "PARAMTEXT",       rows::T, kSlotLevels, rows::kReadOnly},
    {53, 53,   "PARAMSET",        rows::I, kSlotLevels, rows::kReadOnly},
    {54, 54,   "RESULTINT",       rows::I, kSlotLevels, rows::kReadOnly},
    {55, 55,   "RESULTFLOAT",     rows::F, kSlotLevels, rows::kReadOnly},
    {56, 56,   "RESULTTEXT",      rows::T, kSlotLevels, rows::kReadOnly},
    {57, 57,   "RESULTSET",       rows::I, kSlotLevels, rows::kReadOnly},
    {58, 58,   "STARTINT",        rows::I, kSlotLevels, rows::kReadOnly},
    {59, 59,   "STARTFLOAT",      rows::F, kSlotLevels, rows::kReadOnly},
    {60, 60,   "STARTTEXT",       rows::T, kSlotLevels, rows::kReadOnly},
    {81, 81,   "GAMEFOLDER",      rows::T, 0,     rows::kReadOnly},
    {82, 82,   "PROJECTFOLDER",   rows::T, 0,     rows::kReadOnly},
    {83, 83,   "SAVEFOLDER",      rows::T, 0,     rows::kReadOnly},
    {84, 84,   "APPDATAFOLDER",   rows::T, 0,     rows::kReadOnly},
    {85, 85,   "DOCUMENTSFOLDER", rows::T, 0,     rows::kReadOnly},
    {86, 86,   "FORMATVERSION",   rows::I, 0,     rows::kReadOnly},
    {87, 87,   "TICKCOUNT",       rows::I, 0,     rows::kReadOnly},
    {88, 88,   "PASSCOUNT",       rows::I, 0,     rows::kReadOnly},
    {89, 89,   "TIMER1",          rows::I, 0,     rows::kReadOnly},
    {90, 90,   "SAVEMODE",        rows::I, 0,     rows::kReadOnly},
    {92, 92,   "DESKTOPDEPTH",    rows::I, 0,     rows::kReadOnly},
    {93, 93,   "DESKTOPWIDTH",    rows::I, 0,     rows::kReadOnly},
    {94, 94,   "DESKTOPHEIGHT",   rows::I, 0,     rows::kReadOnly},
    {95, 95,   "MAXCLICKED",      rows::I, 0,     rows::kWritable},
    {96, 96,   "MINCLICKED",      rows::I, 0,     rows::kWritable},
    {97, 97,   "CLOSECLICKED",    rows::I, 0,     rows::kWritable},
    {98, 98,   "TITLEDBLCLICKED", rows::I, 0,     rows::kWritable},
    {99, 99,   "USERSWITCH",      rows::I, 0,     rows::kReadOnly},
    {100, 100, "MESSAGETEXT",     rows::T, 0,     rows::kWritable},
    {101, 101, "MESSAGETEXT2",    rows::T, 0,     rows::kWritable},
    {102, 102, "VARCOUNT2",       rows::I, 0,     rows::kReadOnly},
    {103, 103, "TASKNAME",        rows::T, 0,     rows::kReadOnly},
    {104, 104, "TASKCOUNT",       rows::I, 0,     rows::kReadOnly},
    {105, 105, "CHAR",            rows::T, 256,   rows::kReadOnly},
    {106, 106, "LAYERBASE",       rows::T, 0,     rows::kWritable},
    {107, 107, "SOUNDBASE",       rows::T, 0,     rows::kReadOnly},
    {108, 108, "TASKBASE",        rows::T, 0,     rows::kReadOnly},
    {109, 109, "MENUBASE",        rows::T, 0,     rows::kWritable},
    {110, 110, "MENUCOMMAND",     rows::I, 0,     rows::kWritable},
    {111, 112, "MOUSEX",          rows::I, 0,     rows::kReadOnly},  // x in window 0
    {113, 113, "MOUSEX1",         rows::I, 0,     rows::kReadOnly},
    {114, 114, "MOUSEX2",         rows::I, 0,     rows::kReadOnly},
    {115, 115, "MOUSEX3",         rows::I, 0,     rows::kReadOnly},
    {116, 117, "MOUSEY",          rows::I, 0,     rows::kReadOnly},  // y in window 0
    {118, 118, "MOUSEY1",         rows::I, 0,     rows::kReadOnly},
    {119, 119, "MOUSEY2",         rows::I, 0,     rows::kReadOnly},
    {120, 120, "MOUSEY3",         rows::I, 0,     rows::kReadOnly},
    {122, 122, "INPUT",           rows::I, 1024,  rows::kWritable},  // the counter of every input code
    {123, 123, "LASTKEY",         rows::I, 0,     rows::kWritable},
    {124, 124, "LASTBUTTON",      rows::I, 0,     rows::kWritable},
    // Counters of the keys of the key-code table (entries 0 to 128).
    {125, 253, "KEY_",            rows::I, 0,     rows::kWritable, Naming::KeyFamily},
    {254, 254, "JOYUP",           rows::I, kJoysticks, rows::kWritable},
    {255, 255, "JOYDOWN",         rows::I, kJoysticks, rows::kWritable},
    {256, 256, "JOYLEFT",         rows::I, kJoysticks, rows::kWritable},
    {257, 257, "JOYRIGHT",        rows::I, kJoysticks, rows::kWritable},
    {258, 258, "JOYBUTTON",       rows::I, kJoystickButtonSlots, rows::kWritable},
    // Press counts of key-code table entries 0 to 127; 387, one past them, takes stores and reads 0.
    {259, 386, "KEYPRESS_",       rows::I, 0,     rows::kWritable, Naming::KeyFamily},
    {387, 387, "key press count past the last key", rows::I, 0, rows::kWritable, Naming::EngineOnly},
    {388, 388, "JOYUPPRESS",      rows::I, kJoysticks, rows::kWritable},
    {389, 389, "JOYDOWNPRESS",    rows::I, kJoysticks, rows::kWritable},
    {390, 390, "JOYLEFTPRESS",    rows::I, kJoysticks, rows::kWritable},
    {391, 391, "JOYRIGHTPRESS",   rows::I, kJoysticks, rows::kWritable},
    {392, 392, "JOYBUTTONPRESS",  rows::I, kJoystickButtonSlots, rows::kWritable},
    // The input codes of key-code table entries 0 to 127.
    {393, 520, "KEYCODE_",        rows::I, 0,     rows::kReadOnly, Naming::KeyFamily},
    {521, 521, "JOYUPCODE",       rows::I, kJoysticks, rows::kReadOnly},
    {522, 522, "JOYDOWNCODE",     rows::I, kJoysticks, rows::kReadOnly},
    {523, 523, "JOYLEFTCODE",     rows::I, kJoysticks, rows::kReadOnly},
    {524, 524, "JOYRIGHTCODE",    rows::I, kJoysticks, rows::kReadOnly},
    {525, 525, "JOYBUTTONCODE",   rows::I, kJoystickButtonSlots, rows::kReadOnly},
};
// clang-format on

inline constexpr size_t kSystemVariableRows = std::size(kSystemVariables);

constexpr bool SystemVariableTableConsistent() {
    for (size_t k = 0; k < kSystemVariableRows; ++k) {
        const SystemVariableRow& r = kSystemVariables[k];
        if (r.first > r.last || r.last >= kSystemVariableCount || r.name.empty()) return false;
        if (k > 0 && r.first <= kSystemVariables[k - 1].last) return false;  // ascending, no overlap
        // A key family has a key row for each of its numbers.
        if (r.naming == Naming::KeyFamily && r.last - r.first + 1u > kKeyVariableKeys) return false;
        for (size_t j = 0; j < k; ++j)
            if (kSystemVariables[j].name == r.name) return false;
    }
    return true;
}
static_assert(SystemVariableTableConsistent(), "system variable rows out of order, overlapping or named twice");

// Index of the row holding number `v`, or -1.
constexpr int SystemVariableRowIndex(uint32_t v) {
    for (size_t k = 0; k < kSystemVariableRows; ++k)
        if (v >= kSystemVariables[k].first && v <= kSystemVariables[k].last) return static_cast<int>(k);
    return -1;
}

void UnknownSystemVariableName();  // not constexpr: a lookup that calls it does not compile

// The row named `name`, at compile time (by index: see KeyRowIndex).
consteval const SystemVariableRow& SystemVariableNamed(std::string_view name) {
    size_t k = 0;
    while (k < kSystemVariableRows && kSystemVariables[k].name != name) ++k;
    if (k == kSystemVariableRows) UnknownSystemVariableName();
    return kSystemVariables[k];
}
// The first and the last number of the row named `name`, at compile time.
consteval uint16_t SysVar(std::string_view name) {
    return SystemVariableNamed(name).first;
}
consteval uint16_t SysVarLast(std::string_view name) {
    return SystemVariableNamed(name).last;
}

// One system variable as scripts name it.
struct NamedSystemVariable {
    std::string name;
    uint16_t number;
    ValueType type;
    uint32_t size;  // 0 for a single value
    bool writable;
};
// Every script-visible system variable, in number order (the key families spelt out).
std::vector<NamedSystemVariable> NamedSystemVariables();

}  // namespace kr::lang
