#pragma once
// One operation of a compiled expression (vm/compiled_expression.h).
#include <cstdint>

#include "lang/expression_ops.h"

namespace kr {

// One operation. Literals are all `PushInt64`, holding their value in both arithmetics. A
// binary operator whose right operand is a literal takes it in `i` and `f` (`immediate`). An
// element with one literal subscript is one `ReadVariable` with `element` set and the subscript
// in `i`. `integer` marks operations inside a subscript, which always use integer arithmetic.
struct CompiledOp {
    lang::ExprOp op = lang::ExprOp::PushInt64;
    uint8_t prefix = 0;      // variable tokens: the prefix kind of LastRef
    uint16_t variable = 0;   // variable tokens
    bool immediate = false;  // binary operators: the right operand is i / f
    bool element = false;    // ReadVariable: element `i` (the subscript written)
    bool integer = false;    // integer arithmetic in every mode
    uint8_t shift = 0;       // integer division and remainder by an immediate: its reciprocal
    uint8_t intCode = 0;     // the operation with its arithmetic decided, in an integer expression
    uint8_t floatCode = 0;   // the same in a floating expression
    uint8_t source = 0;      // ReadVariable: what kind of variable it reads (ReadSource)
    uint8_t slots = 0;       // ReadVariable of a call slot: the call's parameters 0, results 1, start 2
    int64_t i = 0;           // a literal in integer arithmetic
    double f = 0;            // a literal in floating arithmetic
    uint64_t magic = 0;      // with `shift`; 0 for every other operation
};

}  // namespace kr
