#pragma once
// Statements decoded once at load into forms that run in place of a handler call:
// assignments to number variables, condition blocks, loop ends, WHILE's return to its test, jumps
// to labels resolved at load, and calls and returns that have a call form.
// A form does exactly what its command's handler does; whatever it does not cover (an error to
// report, a text, a system variable, an expression the compiled form declines) it declines
// before it has changed anything, and the handler runs instead.
#include <cstdint>
#include <vector>

#include "vm/compiled_op.h"

namespace kr {

struct Engine;
struct LoadedScript;
struct ScriptTask;

enum class StatementKind : uint8_t { Handler, Let, If, ElseIf, Else, EndIf, Next, BlockAgain, Goto, Gosub, Return };

struct StatementForm {
    StatementKind kind = StatementKind::Handler;
    uint8_t storeOp = 0;     // Let: the target record's assignment operator
    bool element = false;    // Let with `variable`: element `subscript`, written as one literal
    bool constantValue = false;  // Let: the value is one literal: `constant` and `constantFloat`
    uint16_t variable = 0;   // Let: the script variable the target names directly (0: computed)
    uint16_t subscriptOps = 0;  // Let with a computed target `v[subscript]`: the subscript's operations
    // If, ElseIf: the condition compares one read (`read`) with a literal (`constant`) by the
    // operator `compare`, computed in place.
    bool compareRead = false;
    lang::ExprOp compare = lang::ExprOp::Equal;
    uint32_t target = 0;     // Let: the target's argument record
    uint32_t value = 0;      // Let: the value's record; If, ElseIf: the condition's
    uint32_t falseIp = 0;    // If, ElseIf: where a false condition goes (0: the block's end)
    uint32_t endIp = 0;      // If: the block's end
    int32_t call = -1;       // Gosub, Return: the call form, in the script's CallForms
    int32_t label = -1;      // Goto: the label, resolved at load
    int64_t subscript = 0;
    int64_t constant = 0;    // the literal in integer arithmetic
    double constantFloat = 0;
    CompiledOp read;
};

// One form per instruction of `script` and a Handler for the guard past the last (Handler
// wherever none applies, and everywhere without `decode`).
std::vector<StatementForm> DecodeStatements(const LoadedScript& script, bool decode);

// Runs the task's instructions from its position, each by its form or its handler (program 1)
// or by the waiting handler (program 0, while paused), until one returns nonzero or asks to
// quit: the task's slice of a pass.
void RunSlice(Engine& engine, ScriptTask& task);

}  // namespace kr
