#pragma once
// Compiled expression tokens built by hand for the evaluator's tests: opcode, 16-bit operand
// length, operand.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace kr::test::tokens {

using Bytes = std::vector<uint8_t>;

inline Bytes Tok(char op, const Bytes& operand = {}) {
    Bytes t = {static_cast<uint8_t>(op), static_cast<uint8_t>(operand.size() & 0xFF),
               static_cast<uint8_t>(operand.size() >> 8)};
    t.insert(t.end(), operand.begin(), operand.end());
    return t;
}
// `v` as `n` little-endian bytes.
inline Bytes Le(uint64_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}
inline Bytes B(int8_t v) { return Tok('B', Le(static_cast<uint8_t>(v), 1)); }
inline Bytes W(int16_t v) { return Tok('W', Le(static_cast<uint16_t>(v), 2)); }
inline Bytes I(int32_t v) { return Tok('I', Le(static_cast<uint32_t>(v), 4)); }
inline Bytes L(int64_t v) { return Tok('L', Le(static_cast<uint64_t>(v), 8)); }
inline Bytes F(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return Tok('F', Le(bits, 8));
}
// A text literal: the raw characters between two delimiters (escapes written as in the source).
inline Bytes M(const std::string& raw, char delimiter = '"') {
    Bytes operand = {static_cast<uint8_t>(delimiter)};
    operand.insert(operand.end(), raw.begin(), raw.end());
    operand.push_back(static_cast<uint8_t>(delimiter));
    return Tok('M', operand);
}
inline Bytes VarTok(char op, uint16_t v, char prefix = 0) {
    return Tok(op, {static_cast<uint8_t>(prefix), static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
}
inline Bytes H(uint16_t v, char prefix = 0) { return VarTok('H', v, prefix); }  // a plain variable
inline Bytes V(uint16_t v, char prefix = 0) { return VarTok('V', v, prefix); }  // an element: V ... Close
inline Bytes Whole(uint16_t v) { return VarTok('v', v); }
inline Bytes Op(char op) { return Tok(op); }
inline Bytes Close() { return Tok(')'); }
inline Bytes Comma() { return Tok(','); }

inline Bytes E(std::initializer_list<Bytes> tokens) {
    Bytes out;
    for (const Bytes& t : tokens) out.insert(out.end(), t.begin(), t.end());
    return out;
}

}  // namespace kr::test::tokens
