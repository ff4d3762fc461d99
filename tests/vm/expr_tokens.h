#pragma once
// Compiled expression tokens built by hand for the evaluator's tests: opcode, 16-bit operand
// length, operand. Opcode bytes come from the rows of lang/expression_ops.h.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "lang/expression_ops.h"

namespace kr::test::tokens {

using Bytes = std::vector<uint8_t>;
using lang::ExprOp;

// A token with any opcode byte, also one that is no opcode.
inline Bytes RawTok(uint8_t byte, const Bytes& operand = {}) {
    Bytes t = {byte, static_cast<uint8_t>(operand.size() & 0xFF), static_cast<uint8_t>(operand.size() >> 8)};
    t.insert(t.end(), operand.begin(), operand.end());
    return t;
}
inline Bytes Tok(ExprOp op, const Bytes& operand = {}) {
    return RawTok(lang::OpByte(op), operand);
}
// `v` as `n` little-endian bytes.
inline Bytes Le(uint64_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}
inline Bytes B(int8_t v) { return Tok(ExprOp::PushInt8, Le(static_cast<uint8_t>(v), 1)); }
inline Bytes W(int16_t v) { return Tok(ExprOp::PushInt16, Le(static_cast<uint16_t>(v), 2)); }
inline Bytes I(int32_t v) { return Tok(ExprOp::PushInt32, Le(static_cast<uint32_t>(v), 4)); }
inline Bytes L(int64_t v) { return Tok(ExprOp::PushInt64, Le(static_cast<uint64_t>(v), 8)); }
inline Bytes F(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return Tok(ExprOp::PushFloat, Le(bits, 8));
}
// A text literal: the raw characters between two delimiters (escapes written as in the source).
inline Bytes M(const std::string& raw, char delimiter = '"') {
    Bytes operand = {static_cast<uint8_t>(delimiter)};
    operand.insert(operand.end(), raw.begin(), raw.end());
    operand.push_back(static_cast<uint8_t>(delimiter));
    return Tok(ExprOp::PushText, operand);
}
inline Bytes VarTok(ExprOp op, uint16_t v, char prefix = 0) {
    return Tok(op, {static_cast<uint8_t>(prefix), static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
}
inline Bytes H(uint16_t v, char prefix = 0) { return VarTok(ExprOp::ReadVariable, v, prefix); }  // a plain variable
inline Bytes V(uint16_t v, char prefix = 0) { return VarTok(ExprOp::OpenElement, v, prefix); }  // an element: V ... Close
inline Bytes Whole(uint16_t v) { return VarTok(ExprOp::WholeVariable, v); }
inline Bytes Op(ExprOp op) { return Tok(op); }
inline Bytes Close() { return Tok(ExprOp::CloseElement); }
inline Bytes Comma() { return Tok(ExprOp::Separator); }

inline Bytes E(std::initializer_list<Bytes> tokens) {
    Bytes out;
    for (const Bytes& t : tokens) out.insert(out.end(), t.begin(), t.end());
    return out;
}

}  // namespace kr::test::tokens
