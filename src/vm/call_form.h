#pragma once
// Calls and returns decoded once at load: which call slot each argument record fills and how its
// value is computed, so that GOSUB and RETURN fill their slots without binding. The form follows
// the game's own declarations: an instruction whose records or declarations differ from what the
// form covers (a slot given twice, an argument declared with another value kind or a range check,
// a label that is not a text constant resolved at load) has no form and takes the general path.
#include <array>
#include <cstdint>
#include <vector>

#include "lang/commands.h"
#include "vm/compiled_op.h"
#include "vm/script_task.h"

namespace kr {

struct Engine;
struct LoadedScript;

// Where the INTn, FLOATn and TEXTn arguments of a call command sit: slot j at base + j.
struct SlotIds {
    int intBase, floatBase, textBase;
};
constexpr SlotIds kGosubSlotIds{lang::ArgId("GOSUB", "INT1") - 1, lang::ArgId("GOSUB", "FLOAT1") - 1,
                                lang::ArgId("GOSUB", "TEXT1") - 1};
constexpr SlotIds kReturnSlotIds{lang::ArgId("RETURN", "INT1") - 1, lang::ArgId("RETURN", "FLOAT1") - 1,
                                 lang::ArgId("RETURN", "TEXT1") - 1};
// The ten slots of a kind follow each other.
static_assert(lang::ArgId("GOSUB", "INT10") == kGosubSlotIds.intBase + 10 &&
              lang::ArgId("GOSUB", "FLOAT10") == kGosubSlotIds.floatBase + 10 &&
              lang::ArgId("GOSUB", "TEXT10") == kGosubSlotIds.textBase + 10 &&
              lang::ArgId("RETURN", "INT10") == kReturnSlotIds.intBase + 10 &&
              lang::ArgId("RETURN", "FLOAT10") == kReturnSlotIds.floatBase + 10 &&
              lang::ArgId("RETURN", "TEXT10") == kReturnSlotIds.textBase + 10);

enum class SlotKind : uint8_t { Int, Float, Text };

// One argument record and the slot it fills.
struct SlotSource {
    uint32_t record = 0;  // index into the program's argument records
    uint8_t slot = 0;     // 1 to 10
    SlotKind kind = SlotKind::Int;
    uint8_t textType = 0;   // Text: the expression type it is evaluated with
    bool constant = false;  // Int and Float: a literal, its value below
    int64_t i = 0;
    double f = 0;
};

// A number argument whose expression is a short form (a literal or one read, alone or with one
// operation on a literal): computed in place and written to its slot.
struct ShortSlotArg {
    std::array<CompiledOp, 2> ops{};
    uint8_t count = 0;  // operations in `ops`: 1 or 2
    uint8_t slot = 0;
    uint8_t store = 0;  // how the value is written: the slot program's store code
    // An integer slot given an integer slot's value (IntSlot, StoreIntSlot): read in place
    // while the slot variables keep their standard declarations.
    bool slotToSlot = false;
    // An integer slot given an integer script variable named alone, or LOOPCOUNT: read in place
    // while the variable is declared as an integer.
    bool plainRead = false;
    bool literal = false;     // one literal: `literalInt` for an integer slot, ops[0].f for a floating one
    int64_t literalInt = 0;
};

struct CallForm {
    int32_t label = 0;        // GOSUB: the label, resolved at load
    uint16_t givenSlots = 0;  // bit j: slot j is given
    uint8_t sourceCount = 0;
    // The integer and text arguments in record order, then the floating ones in slot order:
    // the order in which binding and the general slot filling evaluate them.
    std::array<SlotSource, 3 * 10> sources{};
    // Without text arguments: every source's computation and slot write in the same order, as
    // one program for the typed runner (empty when a source has no compiled form).
    std::vector<CompiledOp> program;
    // The same, when every source is a short form: one entry per source in the same order.
    std::vector<ShortSlotArg> shortArgs;
};

// The forms of one program: per instruction an index into `forms`, or -1.
struct CallForms {
    std::vector<int32_t> byInstruction;
    std::vector<CallForm> forms;
};

// Decodes the GOSUB and RETURN instructions of `script` against the game's declarations.
CallForms DecodeCallForms(const Engine& engine, const LoadedScript& script);

// The form of instruction `ip` of `script`, or null.
const CallForm* CallFormAt(const LoadedScript& script, uint32_t ip);

// Fills slots 1 to 10 of `slots` as binding and the general slot filling would: the integer and
// text arguments evaluated in record order, then the floating ones in slot order; every slot not
// given is cleared. 0, or -1 after the report of a failed evaluation (the slots of the level
// being filled are then partly written; the error stops the game).
[[nodiscard]] int FillSlotsFromForm(Engine& engine, const LoadedScript& script, const CallForm& form,
                                    CallSlots& slots);

// GOSUB and RETURN by their form, for a task whose call depth leaves room for the call (GOSUB)
// or has a level to return from (RETURN): the slots filled and the jump made. 0, or -1 after a
// report.
[[nodiscard]] int CallWithForm(Engine& engine, ScriptTask& task, const CallForm& form);
[[nodiscard]] int ReturnWithForm(Engine& engine, ScriptTask& task, const CallForm& form);

}  // namespace kr
