#pragma once
// The arithmetic of expressions, shared by the token evaluator and the compiled one. Integer
// operations wrap around; division and remainder by 0 give 0, and the one quotient that does
// not fit (the smallest value divided by -1) wraps to itself.
#include <cstdint>

namespace kr::arith {

inline int64_t IntNeg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }
inline int64_t IntAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t IntSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t IntMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// Both values fit 32 bits: the division then takes the processor's much shorter 32-bit form.
inline bool BothFit32(int64_t a, int64_t b) {
    return static_cast<uint64_t>(a) + 0x80000000u <= 0xFFFFFFFFu && static_cast<uint64_t>(b) + 0x80000000u <= 0xFFFFFFFFu;
}
inline int64_t IntDiv(int64_t a, int64_t b) {
    if (b == 0) return 0;
    if (b == -1) return IntNeg(a);
    if (BothFit32(a, b)) return static_cast<int32_t>(a) / static_cast<int32_t>(b);
    return a / b;
}
inline int64_t IntRem(int64_t a, int64_t b) {
    if (b == 0 || b == -1) return 0;
    if (BothFit32(a, b)) return static_cast<int32_t>(a) % static_cast<int32_t>(b);
    return a % b;
}
inline int64_t IntAnd(int64_t a, int64_t b) { return a & b; }
inline int64_t IntOr(int64_t a, int64_t b) { return a | b; }
inline int64_t IntXor(int64_t a, int64_t b) { return a ^ b; }
inline double FloatAdd(double a, double b) { return a + b; }
inline double FloatSub(double a, double b) { return a - b; }
inline double FloatMul(double a, double b) { return a * b; }
inline double FloatDiv(double a, double b) { return b == 0 ? 0 : a / b; }

}  // namespace kr::arith
