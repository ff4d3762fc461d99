#pragma once
// System variables (numbers 0 to 999): values the engine supplies when they are read, and the
// few that scripts may assign. The rows of lang/system_variables.h give each number's name,
// type and whether it is writable; the engine attaches a getter and setter to each row.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "lang/system_variables.h"
#include "vm/script_task.h"
#include "vm/variables.h"

namespace kr {

struct Engine;
struct TextBuffer;

constexpr uint32_t kSystemVariableCount = lang::kSystemVariableCount;

struct SystemVariableFacts {
    std::string_view name;               // empty for an unlisted number
    VariableType type = kVarUndeclared;  // the type of its value; kVarUndeclared when unlisted
    bool writable = false;
};
// What the table says about `v` (an unlisted number or one above 999 gives empty facts).
SystemVariableFacts SystemVariableInfo(uint32_t v);

// True for the system variables whose reading has no effect and cannot fail: the call and start
// slots, LOOPCOUNT and the constants. Compiled expressions read these without the token evaluator.
bool SystemVariableIsPure(uint32_t v);

// The call and start slots (PARAMINT to STARTTEXT): which field of a slot each one reads.
enum class SlotField : uint8_t { None, Int, Present, Float, Text };
constexpr SlotField CallSlotField(uint32_t v) {
    using lang::SysVar;
    static_assert(SysVar("PARAMFLOAT") == SysVar("PARAMINT") + 1 && SysVar("PARAMTEXT") == SysVar("PARAMINT") + 2 &&
                      SysVar("PARAMSET") == SysVar("PARAMINT") + 3 && SysVar("RESULTINT") == SysVar("PARAMINT") + 4 &&
                      SysVar("RESULTSET") == SysVar("PARAMINT") + 7 && SysVar("STARTINT") == SysVar("PARAMINT") + 8 &&
                      SysVar("STARTTEXT") == SysVar("PARAMINT") + 10,
                  "the slot variables follow each other: int, float, text, set; start slots without set");
    if (v < SysVar("PARAMINT") || v > SysVar("STARTTEXT")) return SlotField::None;
    const uint32_t k = v - SysVar("PARAMINT");
    if (k >= 8) return k == 8 ? SlotField::Int : k == 9 ? SlotField::Float : SlotField::Text;
    constexpr SlotField kFields[] = {SlotField::Int, SlotField::Float, SlotField::Text, SlotField::Present};
    return kFields[k % 4];
}
// The type of a call-slot variable's value: its field's kind (the set flags are integers).
constexpr VariableType CallSlotType(SlotField f) {
    return f == SlotField::Float ? kVarFloat : f == SlotField::Text ? kVarText : kVarInt;
}
constexpr bool CallSlotTypesMatchTheRows() {
    for (uint32_t v = lang::SysVar("PARAMINT"); v <= lang::SysVar("STARTTEXT"); ++v)
        if (static_cast<VariableType>(lang::kSystemVariables[lang::SystemVariableRowIndex(v)].type) !=
            CallSlotType(CallSlotField(v)))
            return false;
    return true;
}
static_assert(CallSlotTypesMatchTheRows(), "a call-slot row's type differs from its field's kind");
// The slot set a call-slot variable reads (ScriptTask::slotSet): parameters, results or start.
constexpr uint8_t CallSlotSet(uint32_t v) {
    return v <= lang::SysVar("PARAMSET") ? 0 : v <= lang::SysVar("RESULTSET") ? 1 : 2;
}
// The slot that element e of a call-slot variable names for the running task: the current call
// level's parameters or results, or the start parameters. Null without a task or for an element
// outside 1 to 10.
const CallSlot* CallSlotOf(const Engine& engine, uint32_t v, int64_t e);
// The same for task `t` (null: no task); inlined where the slots are read often.
inline const CallSlot* CallSlotOf(const ScriptTask* t, uint32_t v, int64_t e) {
    if (!t || e < 1 || e > 10) return nullptr;
    return &t->slotSet(CallSlotSet(v))[static_cast<size_t>(e)];
}
// LOOPCOUNT for task `t`: the counter of the innermost loop, 0 outside loops or without a task.
inline int64_t LoopCountOf(const ScriptTask* t) {
    if (!t || t->loopDepth <= 0) return 0;
    return t->loopCounter[static_cast<size_t>(t->loopDepth - 1)];
}

// Getters by element e (the flat index). Unlisted numbers read 0, 0.0 or the empty text; a
// number of another type is converted (a text reads 0).
int64_t GetSystemInt(Engine& engine, uint32_t v, int64_t e);
double GetSystemFloat(Engine& engine, uint32_t v, int64_t e);
// Writes the text (the buffer first becomes empty). Returns 0, or -1 after a report (107010 for
// a dropped-file index beyond DROPCOUNT).
int GetSystemText(Engine& engine, uint32_t v, int64_t e, TextBuffer& out);

// Assignments (LET). Returns 0, or -1 after reporting 101150 for a number that cannot be
// assigned this way.
[[nodiscard]] int SetSystemInt(Engine& engine, uint32_t v, int64_t e, int64_t value);
[[nodiscard]] int SetSystemText(Engine& engine, uint32_t v, std::string_view text);

}  // namespace kr
