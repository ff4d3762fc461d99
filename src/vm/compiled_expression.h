#pragma once
// Compiled expressions: the numeric argument expressions of a program, decoded once when the
// program loads into operations with their operands read, literals widened and separators
// dropped. Running one gives exactly what the token evaluator gives, or declines: anything the
// compiled form does not cover (texts, system variables, an undeclared variable, a subscript
// out of range, a text element) makes it decline before it has changed anything, and the
// caller then runs the token evaluator, which computes the value or reports the error.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lang/expression_ops.h"
#include "vm/compiled_op.h"
#include "vm/expression.h"
#include "vm/vm_state.h"

namespace kr {

struct Engine;
struct LoadedScript;
struct ProgramImage;

// The compiled form of one argument record's expression; `count` 0: not compiled.
struct CompiledExpr {
    uint32_t first = 0;  // into CompiledProgram::ops
    uint16_t count = 0;
    int32_t text = -1;   // an expression that is one text literal: its text, in CompiledProgram::texts
    int32_t join = -1;   // a text join: its pieces, in CompiledProgram::joins
};

// A text expression `v + a + "b" + ...`: element 0 of script variable `variable` joined with
// element 0 of other script variables and with text literals, in order.
struct TextPiece {
    uint16_t variable = 0;  // 0: the literal `text`
    std::string text;
};
struct TextJoin {
    uint16_t variable = 0;
    std::vector<TextPiece> pieces;
};

constexpr int kCompiledStackLimit = 64;  // deeper expressions stay with the token evaluator

struct CompiledProgram {
    std::vector<CompiledOp> ops;
    std::vector<CompiledExpr> exprs;  // one per argument record of the program
    std::vector<std::string> texts;   // decoded text literals
    std::vector<TextJoin> joins;
    // One per argument record: its type, its bytes (empty when they lie outside section 3 or
    // the record holds a jump target) and its compiled form.
    std::vector<ExprRef> refs;
};

// Compiles every argument record's expression of `image` that the compiled form covers
// (records that hold jump targets are left out). Without `compile` only the references are
// made: every expression then runs on the token evaluator.
CompiledProgram CompileProgram(const ProgramImage& image, bool compile = true);

// The expression of argument record `index` of a loaded script, with its compiled form.
inline const ExprRef& RecordRef(const LoadedScript& script, size_t index) {
    return script.compiled->refs[index];
}
// The text of argument record `index` when its expression is one text literal, else null.
const std::string* ConstantRecordText(const LoadedScript& script, size_t index);

// Runs `ops` in `mode` (Int or Float). True with the result in the evaluator's entry 0, the
// stack top, the mode and LastRef set as the token evaluator sets them; false when the
// compiled form declines (nothing has changed).
[[nodiscard]] bool RunCompiled(Engine& engine, EvalMode mode, std::span<const CompiledOp> ops);

// The value of a record's expression where nothing reads the evaluator's state afterwards
// (assignments, conditions, call slots): as IntEval and FloatEval, but the shortest forms (a
// literal or a variable, alone or with one operation on a literal) are computed in place,
// without leaving the evaluator's state.
// By the compiled form alone: false when it declines (nothing has changed and nothing is
// reported), for callers that then take their general path.
[[nodiscard]] bool CompiledIntValue(Engine& engine, const ExprRef& expr, int64_t& out);
[[nodiscard]] bool CompiledFloatValue(Engine& engine, const ExprRef& expr, double& out);
[[nodiscard]] inline int IntValue(Engine& engine, const ExprRef& expr, int64_t& out) {
    return CompiledIntValue(engine, expr, out) ? 0 : IntEval(engine, expr.type, expr.bytes, out);
}
[[nodiscard]] inline int FloatValue(Engine& engine, const ExprRef& expr, double& out) {
    return CompiledFloatValue(engine, expr, out) ? 0 : FloatEval(engine, expr.type, expr.bytes, out);
}

// The element an assignment's target names: what its evaluation by IntEval would leave in
// LastRef (variable and flat index), from the compiled form alone and without the evaluator's
// state. False when the compiled form declines; the caller then evaluates the target.
struct ElementRef {
    uint32_t variable = 0;
    int64_t index = 0;
};
[[nodiscard]] bool ReferenceOf(Engine& engine, const ExprRef& expr, ElementRef& out);

// Call arguments as one program for one run of the typed runner: each number argument's
// operations in the arithmetic its slot takes them in (an integer slot in its expression type's,
// truncating a floating result; a floating slot in floating arithmetic), then the step that
// writes the value into its slot. False, appending nothing, for an expression without a
// compiled form or, for an integer slot, with an invalid type.
[[nodiscard]] bool AppendSlotValue(const ExprRef& expr, bool floatSlot, int slot, std::vector<CompiledOp>& program);

// Test seam: compiles one expression; empty when the compiled form does not cover it.
std::vector<CompiledOp> CompileExpression(std::span<const uint8_t> expr);

}  // namespace kr
