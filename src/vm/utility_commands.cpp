// Utility commands of the script machine: the error-report switches, mathematical functions
// with the random integer and the CRC-32, the fixed placement computation over two arrays,
// the movie state and the script list queries.
#include <cmath>

#include "core/checksum.h"
#include "engine/engine.h"
#include "vm/binding.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// Each handler binds its instruction's arguments against its own command number. Only after that
// binding succeeds can the ArgGiven, ArgValue, ArgExpr and ArgVariable lookups below be used.
constexpr uint8_t kCmdErrorSwitch = lang::CommandNumber("ERRORSWITCH");
constexpr uint8_t kCmdMath = lang::CommandNumber("MATH");
constexpr uint8_t kCmdScalePlace = lang::CommandNumber("SCALEPLACE");
constexpr uint8_t kCmdMovieGet = lang::CommandNumber("MOVIEGET");
constexpr uint8_t kCmdScriptInfo = lang::CommandNumber("SCRIPTINFO");

// Ends a handler after a store: -1 only when the store stopped the game.
int AfterStore(Engine& engine, int) { return engine.core.quitRequested ? -1 : 0; }

// The first of `ids` that the instruction gives, or -1.
template <size_t N>
int FirstGiven(const Engine& engine, const int (&ids)[N]) {
    // Priority follows the order of `ids`, not the order the script wrote them. If both COS and
    // SIN are given to MATH, SIN wins because it comes first in kMathOrder.
    for (int id : ids)
        if (ArgGiven(engine, id)) return id;
    return -1;
}

// --- MATH -----------------------------------------------------------------------------------

#define MATH_ID(name) lang::ArgId("MATH", name)
enum MathId : int {
    kMathResult = MATH_ID("RESULT"), kMathA = MATH_ID("A"), kMathB = MATH_ID("B"), kMathText = MATH_ID("TEXT"),
    kSin = MATH_ID("SIN"), kAsin = MATH_ID("ASIN"), kSinh = MATH_ID("SINH"), kCos = MATH_ID("COS"),
    kAcos = MATH_ID("ACOS"), kCosh = MATH_ID("COSH"), kTan = MATH_ID("TAN"), kAtan = MATH_ID("ATAN"),
    kAtan2 = MATH_ID("ATAN2"), kTanh = MATH_ID("TANH"), kSqrt = MATH_ID("SQRT"), kAbs = MATH_ID("ABS"),
    kExp = MATH_ID("EXP"), kLog = MATH_ID("LOG"), kLog10 = MATH_ID("LOG10"), kPow = MATH_ID("POW"),
    kRandom = MATH_ID("RANDOM"), kCrc = MATH_ID("CRC"),
};
#undef MATH_ID
// The selectors in the order in which the first one given is carried out.
constexpr int kMathOrder[] = {kSin, kCos, kTan, kAsin, kAcos, kSinh, kCosh, kTanh, kAtan,
                              kAtan2, kSqrt, kAbs, kExp, kLog, kLog10, kPow, kRandom, kCrc};

// One-operand functions of a.
struct Unary {
    // Selector id matched against the chosen MATH selector.
    int id;
    double (*f)(double);
};
// Scanned linearly after the dispatch in MathHandler. SIN, COS, ATAN2, POW, ABS, RANDOM and CRC
// are absent because they are handled separately.
constexpr Unary kUnaryFunctions[] = {
    {kAsin, [](double a) { return std::asin(a); }},   {kAcos, [](double a) { return std::acos(a); }},
    {kSinh, [](double a) { return std::sinh(a); }},   {kCosh, [](double a) { return std::cosh(a); }},
    {kTan, [](double a) { return std::tan(a); }},     {kAtan, [](double a) { return std::atan(a); }},
    {kTanh, [](double a) { return std::tanh(a); }},   {kSqrt, [](double a) { return std::sqrt(a); }},
    {kExp, [](double a) { return std::exp(a); }},     {kLog, [](double a) { return std::log(a); }},
    {kLog10, [](double a) { return std::log10(a); }},
};

// a or b: the operand evaluated by its own expression type; `floating` forces floating arithmetic.
int Operand(Engine& engine, int id, bool floating, double& out) {
    // An operand the instruction does not give reads as 0 and is not an error. A nonzero return
    // from evaluation is a failure, and every caller turns it into -1.
    const ExprRef e = ArgExpr(engine, id);
    out = 0;
    if (!ArgGiven(engine, id)) return 0;
    return NumEval(engine, floating ? 2 : e.type, e.bytes, out);
}
// Same contract as Operand, but integer evaluation with the expression's own type.
int IntOperand(Engine& engine, int id, int64_t& out) {
    const ExprRef e = ArgExpr(engine, id);
    out = 0;
    return ArgGiven(engine, id) ? IntEval(engine, e.type, e.bytes, out) : 0;
}

// lo + (r mod (hi - lo + 1)) for the next 32-bit output r of the engine's generator, in
// 64-bit arithmetic that cannot overflow (a full range takes r as it is).
int64_t RandomBetween(Engine& engine, int64_t lo, int64_t hi) {
    // Bounds may come in either order; RANDOM A=6 B=1 behaves like A=1 B=6.
    if (hi < lo) std::swap(lo, hi);
    const uint64_t r = static_cast<uint32_t>(engine.core.random());
    // Unsigned wraparound keeps the span exact. For lo=-5, hi=5 the span is 11, and r=20 gives -5
    // + 9 = 4. For the full int64 range the span wraps to 0, which selects the r-as-is path.
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + (span == 0 ? r : r % span));
}

}  // namespace

// Switch n is taken from argument id n+1, starting at n=1, so switches[0] is never written. Values
// keep only their low 8 bits, so 300 is stored as 44.
int ErrorSwitchHandler(Engine& engine) {
    if (BindArguments(engine, kCmdErrorSwitch) != 0) return -1;
    auto& switches = engine.vm.errorSwitches;
    for (int n = 1; n + 1 < kArgIds && n < static_cast<int>(switches.size()); ++n)
        if (ArgGiven(engine, n + 1)) switches[n] = static_cast<uint8_t>(ArgValue(engine, n + 1));
    return 0;
}

int MathHandler(Engine& engine) {
    if (BindArguments(engine, kCmdMath) != 0) return -1;
    const int which = FirstGiven(engine, kMathOrder);
    uint32_t v = 0;
    int64_t index = 0;
    // With no selector, or no usable RESULT variable, nothing is stored. The handler fails only
    // when the game has been asked to quit.
    if (which < 0 || !ArgVariable(engine, kMathResult, v, index)) return engine.core.quitRequested ? -1 : 0;
    double a = 0, b = 0, result = 0;
    int64_t lo = 0, hi = 0;
    switch (which) {
        case kRandom:
            // Both bounds are evaluated as integers, and a missing bound is 0. RANDOM A=10 alone
            // therefore draws from 0..10.
            if (IntOperand(engine, kMathA, lo) != 0 || IntOperand(engine, kMathB, hi) != 0) return -1;
            return AfterStore(engine, StoreInt(engine, v, index, RandomBetween(engine, lo, hi)));
        case kCrc: {
            std::string_view text = ArgString(engine, kMathText);
            // The checksum covers the text only up to its first NUL. When there is none, find
            // returns npos and the whole text is used.
            text = text.substr(0, text.find('\0'));
            return AfterStore(engine, StoreInt(engine, v, index, static_cast<int64_t>(Crc32(text))));
        }
        case kAbs: {
            // Integer operands in integer arithmetic, real ones as reals; either stored as a real.
            const uint8_t type = ArgExpr(engine, kMathA).type;
            // For expression types 1 and 3 the magnitude is taken from an integer evaluation.
            // Every other type goes through the real path. Both paths store a real.
            if (type == 1 || type == 3) {
                if (IntOperand(engine, kMathA, lo) != 0) return -1;
                result = std::fabs(static_cast<double>(lo));
            } else {
                if (Operand(engine, kMathA, false, a) != 0) return -1;
                result = std::fabs(a);
            }
            return AfterStore(engine, StoreFloat(engine, v, index, result));
        }
        default: break;
    }
    // SIN and COS force floating evaluation of A; the other functions evaluate A by its own type.
    if (Operand(engine, kMathA, which == kSin || which == kCos, a) != 0) return -1;
    // B is read only by the two-operand functions, so a bad B elsewhere is never evaluated.
    if ((which == kAtan2 || which == kPow) && Operand(engine, kMathB, false, b) != 0) return -1;
    if (which == kSin) result = std::sin(a);
    else if (which == kCos) result = std::cos(a);
    else if (which == kAtan2) result = std::atan2(a, b);
    else if (which == kPow) result = std::pow(a, b);
    // At most one entry matches. For SIN, COS, ATAN2 and POW nothing matches, and the value from
    // the chain above stands.
    for (const Unary& u : kUnaryFunctions)
        if (u.id == which) result = u.f(a);
    return AfterStore(engine, StoreFloat(engine, v, index, result));
}

// --- SCALEPLACE -----------------------------------------------------------------------------

int ScalePlaceHandler(Engine& engine) {
    if (BindArguments(engine, kCmdScalePlace) != 0) return -1;
    uint32_t ints = 0, floats = 0;
    int64_t unused = 0;
    // Only the variable numbers matter here. The element index each argument names is ignored,
    // because fixed elements are read and written.
    if (!ArgVariable(engine, lang::ArgId("SCALEPLACE", "INTS"), ints, unused) ||
        !ArgVariable(engine, lang::ArgId("SCALEPLACE", "FLOATS"), floats, unused))
        return engine.core.quitRequested ? -1 : 0;
    auto I = [&](int k) { return static_cast<double>(ReadInt(engine, ints, k)); };
    auto F = [&](int k) { return ReadFloat(engine, floats, k); };
    double out[4];
    // A nonzero element 7 of INTS selects the short form. In that form the size is F(16) and F(17)
    // unscaled, and no power-of-two factor is applied.
    if (ReadInt(engine, ints, 7) != 0) {
        out[0] = 1.28 * F(13) - F(16) * F(18) / 100;
        out[1] = 1.28 * F(14) - F(17) * F(19) / 100;
        out[2] = F(16);
        out[3] = F(17);
    } else {
        const double s = F(5) + F(30) + F(27);
        // Each factor is 2 raised to a difference divided by 100. A difference of 100 doubles the
        // term and -100 halves it.
        const double e1 = std::pow(2.0, (s - F(8)) / 100);
        double e = std::pow(2.0, (s - F(15)) / 100);
        const double p = F(20) / 100, q = F(21) / 100;
        double x = I(5) * 0.5 + F(11) * p + (F(6) - F(9) - p * (1.28 * F(3) + F(28))) * e1;
        double y = I(6) * 0.5 + F(12) * q + (F(7) - F(10) - q * (1.28 * F(4) + F(29))) * e1;
        // When elements 1 and 2 of INTS differ, the F(9)/F(10) offsets are cancelled back out and
        // further terms are added.
        if (ReadInt(engine, ints, 1) != ReadInt(engine, ints, 2)) {
            x += F(9) * e1;
            y += F(10) * e1;
            // Element 4 chooses between one offset scaled by the F(15) factor and two offsets
            // scaled by a factor from F(24). That new factor also scales the final size below.
            if (ReadInt(engine, ints, 4) == 0) {
                x += (1.28 * F(13) * p - F(18)) * e;
                y += (1.28 * F(14) * q - F(19)) * e;
            } else {
                e = std::pow(2.0, (s - F(24)) / 100);
                x += ((1.28 * F(13) + 1.28 * F(22)) * p - F(18) - F(25)) * e;
                y += ((1.28 * F(14) + 1.28 * F(23)) * q - F(19) - F(26)) * e;
            }
        }
        // The last value of `e` (from F(15), or from F(24) on the second inner path) scales both
        // size and offset.
        out[0] = x + (100 - F(16)) * F(18) * e / 100;
        out[1] = y + (100 - F(17)) * F(19) * e / 100;
        out[2] = F(16) * e;
        out[3] = F(17) * e;
    }
    // Results go to elements 31..34 of FLOATS, but only those inside its element count. An integer
    // array receives truncated values, and any other type raises script error 101140 for each
    // element.
    const VariableRecord* rec = FindVariable(engine, floats);
    for (int k = 31; k <= 34 && rec; ++k) {
        if (k >= rec->elementCount) continue;
        if (rec->type == kVarInt) (void)StoreInt(engine, floats, k, TruncateToInt64(out[k - 31]));
        else if (rec->type == kVarFloat) (void)StoreFloat(engine, floats, k, out[k - 31]);
        else ScriptError(engine, 101140, true);
    }
    // Store results are ignored here, so a quit raised by a store does not make this handler
    // return -1.
    return 0;
}

// --- MOVIEGET, SCRIPTINFO -------------------------------------------------------------------

int MovieGetHandler(Engine& engine) {
    if (BindArguments(engine, kCmdMovieGet) != 0) return -1;
    // The same index picks both the priority of the query and its entry in `values` below.
    constexpr int kOrder[] = {lang::ArgId("MOVIEGET", "PLAYING"), lang::ArgId("MOVIEGET", "X"),
                              lang::ArgId("MOVIEGET", "Y"),       lang::ArgId("MOVIEGET", "WIDTH"),
                              lang::ArgId("MOVIEGET", "HEIGHT"),  lang::ArgId("MOVIEGET", "VOLUME")};
    const int which = FirstGiven(engine, kOrder);
    uint32_t v = 0;
    int64_t index = 0;
    if (which < 0 || !ArgVariable(engine, lang::ArgId("MOVIEGET", "RESULT"), v, index))
        return engine.core.quitRequested ? -1 : 0;
    const MovieState& m = engine.movie;
    // Playing state is reported as 1 or 0; the other fields are stored as they are.
    const int64_t values[] = {m.playing ? 1 : 0, m.x, m.y, m.width, m.height, m.volume};
    for (size_t i = 0; i < std::size(kOrder); ++i)
        if (kOrder[i] == which) return AfterStore(engine, StoreInt(engine, v, index, values[i]));
    return 0;
}

int ScriptInfoHandler(Engine& engine) {
    if (BindArguments(engine, kCmdScriptInfo) != 0) return -1;
    uint32_t v = 0;
    int64_t index = 0;
    if (!ArgVariable(engine, lang::ArgId("SCRIPTINFO", "RESULT"), v, index)) return engine.core.quitRequested ? -1 : 0;
    const ScriptList& list = engine.vm.scriptList;
    const int64_t count = static_cast<int64_t>(list.entries.size());
    // INDEX is 1-based. An index outside 1..count yields 0 for VALUE and empty text for NAME.
    const int64_t k = ArgValue(engine, lang::ArgId("SCRIPTINFO", "INDEX"));
    const bool inList = k >= 1 && k <= count;
    // Queries are checked in the order COUNT, VALUE, NAME. With none of them given, 0 is stored.
    if (ArgGiven(engine, lang::ArgId("SCRIPTINFO", "COUNT"))) return AfterStore(engine, StoreInt(engine, v, index, count));
    if (ArgGiven(engine, lang::ArgId("SCRIPTINFO", "VALUE")))
        return AfterStore(engine, StoreInt(engine, v, index, inList ? list.entries[k - 1].value : 0));
    if (ArgGiven(engine, lang::ArgId("SCRIPTINFO", "NAME"))) {
        std::string_view name;
        // The name list is bounds-checked on its own, so an entry without a name yields empty
        // text.
        if (inList && static_cast<size_t>(k - 1) < list.names.size()) name = list.names[k - 1];
        return AfterStore(engine, StoreText(engine, v, index, name));
    }
    return AfterStore(engine, StoreInt(engine, v, index, 0));
}

}  // namespace kr
