#pragma once
// The arithmetic of expressions, shared by the token evaluator and the compiled one. Integer
// operations wrap around; division and remainder by 0 give 0, and the one quotient that does
// not fit (the smallest value divided by -1) wraps to itself.
#include <bit>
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
// Division by a constant divisor d through a precomputed reciprocal (Granlund and Montgomery's
// round-up method): the quotient of magnitudes is one high multiplication, an add and shifts,
// exact for every 64-bit dividend. Gives what IntDiv and IntRem give for every d but 0.
struct Reciprocal {
    uint64_t magic = 0;  // 0: no reciprocal (d is 0)
    uint8_t shift = 0;   // ceil(log2 |d|)
};
inline uint64_t Magnitude(int64_t a) { return a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a); }
inline Reciprocal ReciprocalOf(int64_t d) {
    const uint64_t m = Magnitude(d);
    if (m == 0) return {};
    const int l = m == 1 ? 0 : 64 - std::countl_zero(m - 1);
    const auto magic = ((static_cast<unsigned __int128>((uint64_t{1} << l) - m) << 64) / m) + 1;
    return {static_cast<uint64_t>(magic), static_cast<uint8_t>(l)};
}
inline uint64_t QuotientOfMagnitudes(uint64_t n, Reciprocal r) {
    const auto t = static_cast<uint64_t>((static_cast<unsigned __int128>(r.magic) * n) >> 64);
    return r.shift == 0 ? t + (n - t) : (t + ((n - t) >> 1)) >> (r.shift - 1);
}
inline int64_t IntDivBy(int64_t a, int64_t d, Reciprocal r) {
    const uint64_t q = QuotientOfMagnitudes(Magnitude(a), r);
    return static_cast<int64_t>((a < 0) != (d < 0) ? 0 - q : q);
}
inline int64_t IntRemBy(int64_t a, int64_t d, Reciprocal r) {
    const uint64_t n = Magnitude(a);
    const uint64_t rem = n - QuotientOfMagnitudes(n, r) * Magnitude(d);
    return static_cast<int64_t>(a < 0 ? 0 - rem : rem);
}
inline int64_t IntAnd(int64_t a, int64_t b) { return a & b; }
inline int64_t IntOr(int64_t a, int64_t b) { return a | b; }
inline int64_t IntXor(int64_t a, int64_t b) { return a ^ b; }
inline double FloatAdd(double a, double b) { return a + b; }
inline double FloatSub(double a, double b) { return a - b; }
inline double FloatMul(double a, double b) { return a * b; }
inline double FloatDiv(double a, double b) { return b == 0 ? 0 : a / b; }

}  // namespace kr::arith
