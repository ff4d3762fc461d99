#pragma once
// Compiled expressions: the numeric argument expressions of a program, decoded once when the
// program loads into operations with their operands read, literals widened and separators
// dropped. Running one gives exactly what the token evaluator gives, or declines: anything the
// compiled form does not cover (texts, system variables, an undeclared variable, a subscript
// out of range, a text element) makes it decline before it has changed anything, and the
// caller then runs the token evaluator, which computes the value or reports the error.
#include <cstdint>
#include <span>
#include <vector>

#include "lang/expression_ops.h"
#include "vm/expression.h"

namespace kr {

struct Engine;
struct ProgramImage;

// One operation. Literals are all `PushInt64`, holding their value in both arithmetics.
struct CompiledOp {
    lang::ExprOp op = lang::ExprOp::PushInt64;
    uint8_t prefix = 0;     // variable tokens: the prefix kind of LastRef
    uint16_t variable = 0;  // variable tokens
    int64_t i = 0;          // a literal in integer arithmetic
    double f = 0;           // a literal in floating arithmetic
};

// The compiled form of one argument record's expression; `count` 0: not compiled.
struct CompiledExpr {
    uint32_t first = 0;  // into CompiledProgram::ops
    uint16_t count = 0;
};

constexpr int kCompiledStackLimit = 64;  // deeper expressions stay with the token evaluator

struct CompiledProgram {
    std::vector<CompiledOp> ops;
    std::vector<CompiledExpr> exprs;  // one per argument record of the program
};

// Compiles every argument record's expression of `image` that the compiled form covers
// (records that hold jump targets are left out).
CompiledProgram CompileProgram(const ProgramImage& image);

// Runs `ops` in `mode` (Int or Float). True with the result in the evaluator's entry 0, the
// stack top, the mode and LastRef set as the token evaluator sets them; false when the
// compiled form declines (nothing has changed).
[[nodiscard]] bool RunCompiled(Engine& engine, EvalMode mode, std::span<const CompiledOp> ops);

// Test seam: compiles one expression; empty when the compiled form does not cover it.
std::vector<CompiledOp> CompileExpression(std::span<const uint8_t> expr);

}  // namespace kr
