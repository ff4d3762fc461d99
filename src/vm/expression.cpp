/*
 * Evaluates compiled expression tokens on a value stack and provides the typed entry points the
 * commands use. Evaluate walks the tokens: an opcode byte, a 16-bit little-endian operand length,
 * then the operand. It looks each opcode up in a 256-entry dispatch table and checks the operand
 * length, the entries popped and the room for pushes before calling the handler, so handlers index
 * the stack unchecked. Numbers are integers or doubles according to the mode, and integers inside
 * subscripts. Texts live in numbered slot buffers handed out in order and reused by the next
 * evaluation. Variable reads also record the last reference in EvalState for the commands that
 * store into it.
 */
#include "vm/expression.h"

#include <charconv>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>

#include "core/errors.h"
#include "core/sjis.h"
#include "engine/engine.h"
#include "lang/expression_ops.h"
#include "lang/text_operand.h"
#include "vm/expression_arithmetic.h"
#include "vm/system_variables.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// Error numbers this evaluator reports, always as stopping script errors.
constexpr int kErrOutOfMemory = 100010;
constexpr int kErrSubscriptRange = 107010;
constexpr int kErrNoVariable = 108010;
constexpr int kErrNotANumber = 108210;
constexpr int kErrTextNumberMix = 160010;
constexpr int kErrBadExpression = 900030;

// Appends `add` to the text of `length` bytes in a 4096-byte buffer, cutting the whole at 4095
// bytes on a character boundary of the combined text.
void AppendCut(char* buffer, size_t& length, const char* add, size_t addLength) {
    if (length + addLength <= kTextLimit) {
        std::memmove(buffer + length, add, addLength);
        length += addLength;
        return;
    }
    // Fill the whole buffer: the boundaries up to byte 4095 depend only on the bytes before it.
    size_t take = kTextBufferSize - length;
    std::memmove(buffer + length, add, take);
    length = SjisCutLength(std::string_view(buffer, kTextBufferSize), kTextLimit);
}

}  // namespace

void TextBuffer::assign(std::string_view text) {
    // The buffer keeps a terminator after the text, so at most kTextLimit bytes are copied.
    size_t n = SjisCutLength(text, kTextLimit);
    std::memmove(bytes.data(), text.data(), n);
    length = n;
    bytes[n] = 0;
}

void TextBuffer::append(std::string_view text) {
    AppendCut(bytes.data(), length, text.data(), text.size());
    // AppendCut leaves length at most 4095, so the terminator always fits.
    bytes[length] = 0;
}

EvalState::EvalState()
    : stack(std::make_unique<EvalEntry[]>(kEvalStackSize)), scratch(std::make_unique<TextBuffer>()) {}

namespace {

using namespace arith;

// --- the running evaluation ------------------------------------------------------------------

struct Ctx {
    Engine& engine;
    EvalState& st;
    VariableStore& vars;
    // The stack of st, cached; top is the number of entries in use and so the next free index.
    EvalEntry* stack;
    int top;
    bool intMode;   // evalMode 1 or 3
    // Recomputed at each element close from intMode and the levels still open.
    bool intArith;  // intMode, or inside a subscript (subscripts are always integers)
};

using OpHandler = bool (*)(Ctx& c, const uint8_t* operand, uint32_t length);

// All four fields are written so an entry never keeps a text slot or a stale value from the other
// kind.
inline void SetInt(EvalEntry& e, int64_t v) {
    e.i = v;
    e.f = 0;
    e.text = 0;
    e.length = 0;
}
inline void SetFloat(EvalEntry& e, double v) {
    e.i = 0;
    e.f = v;
    e.text = 0;
    e.length = 0;
}
// A number in the current arithmetic.
inline void SetNumber(const Ctx& c, EvalEntry& e, int64_t v) {
    if (c.intArith)
        SetInt(e, v);
    else
        SetFloat(e, static_cast<double>(v));
}
// In integer arithmetic a double goes through TruncateToInt64, so 1e30 becomes INT64_MAX.
inline void SetNumber(const Ctx& c, EvalEntry& e, double v) {
    if (c.intArith)
        SetInt(e, TruncateToInt64(v));
    else
        SetFloat(e, v);
}
inline void SetBool(const Ctx& c, EvalEntry& e, bool b) {
    if (c.intArith)
        SetInt(e, b ? 1 : 0);
    else
        SetFloat(e, b ? 1.0 : 0.0);
}

// Reports a stopping script error and returns false, so a handler can return Fail(...) directly
// and Evaluate stops.
bool Fail(Ctx& c, int number) {
    ScriptError(c.engine, number, true);
    return false;
}
bool Malformed(Ctx& c) {
    return Fail(c, kErrBadExpression);
}

char* SlotText(const Ctx& c, const EvalEntry& e) {
    return c.st.textSlots[e.text].get();
}

// Makes `e` a new, empty text in the next free slot; null after a report when none is left.
char* NewText(Ctx& c, EvalEntry& e) {
    int slot = c.st.nextTextSlot;
    // Slots run from 1 to 1023 and restart at 1 in each Evaluate, so one evaluation can make at
    // most 1023 texts, counting every literal, variable text and conversion.
    if (slot > kTextSlotCount) {
        Fail(c, kErrOutOfMemory);
        return nullptr;
    }
    auto& buffer = c.st.textSlots[slot];
    // A slot buffer is allocated once and kept, so later evaluations reuse it without allocating.
    if (!buffer) {
        buffer.reset(new (std::nothrow) char[kTextBufferSize]);
        if (!buffer) {
            Fail(c, kErrOutOfMemory);
            return nullptr;
        }
    }
    c.st.nextTextSlot = slot + 1;
    e.i = 0;
    e.f = 0;
    e.text = static_cast<uint16_t>(slot);
    e.length = 0;
    return buffer.get();
}

bool PushCopy(Ctx& c, EvalEntry& e, std::string_view text) {
    char* out = NewText(c, e);
    if (!out) return false;
    // Texts longer than 4095 bytes are cut on a character boundary.
    size_t n = SjisCutLength(text, kTextLimit);
    std::memcpy(out, text.data(), n);
    e.length = static_cast<uint16_t>(n);
    return true;
}

inline uint64_t LoadLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    // Little-endian: byte i supplies bits 8*i to 8*i+7.
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}
inline uint32_t VariableNumber(const uint8_t* operand) {
    // Operand byte 0 is the prefix character; bytes 1 and 2 are the variable number,
    // little-endian.
    return operand[1] | operand[2] << 8;
}
inline uint8_t PrefixKind(uint8_t prefix) {
    return prefix == lang::kPrefixBackquote ? 1 : prefix == lang::kPrefixHash ? 2 : 0;
}

// --- variables -------------------------------------------------------------------------------

bool ReadSystemElement(Ctx& c, uint32_t v, int64_t index, EvalEntry& out) {
    const VariableRecord* rec = c.vars.find(v);
    // A declared record's type overrides the system variable's listed type; without one the type
    // comes from SystemVariableInfo.
    uint8_t type =
        rec && rec->type != kVarUndeclared ? rec->type : static_cast<uint8_t>(SystemVariableInfo(v).type);
    switch (type) {
        case kVarFloat:
            SetNumber(c, out, GetSystemFloat(c.engine, v, index));
            return true;
        case kVarText: {
            TextBuffer& scratch = *c.st.scratch;
            // The getter fills the shared scratch buffer, which is then copied into a slot of this
            // evaluation.
            if (GetSystemText(c.engine, v, index, scratch) != 0) return false;
            return PushCopy(c, out, scratch.view());
        }
        default:
            SetNumber(c, out, GetSystemInt(c.engine, v, index));
            return true;
    }
}

// Reads element `index` of `v` into `out` in the current arithmetic.
bool ReadElement(Ctx& c, uint32_t v, int64_t index, EvalEntry& out) {
    // Numbers below kFirstScriptVariable are system variables and skip the declaration and index
    // checks here.
    if (v < kFirstScriptVariable) return ReadSystemElement(c, v, index, out);
    const VariableRecord* rec = c.vars.find(v);
    if (!rec || rec->type == kVarUndeclared) return Fail(c, kErrNoVariable);
    if (!rec->validIndex(index)) return Fail(c, kErrSubscriptRange);
    switch (rec->type) {
        case kVarInt:
            SetNumber(c, out, rec->ints[static_cast<size_t>(index)]);
            return true;
        case kVarFloat:
            SetNumber(c, out, rec->floats[static_cast<size_t>(index)]);
            return true;
        default:
            // Any other declared type is read as text.
            return PushCopy(c, out, rec->texts[static_cast<size_t>(index)]);
    }
}

bool ScriptVariableExists(const Ctx& c, uint32_t v) {
    if (v < kFirstScriptVariable) return true;
    const VariableRecord* rec = c.vars.find(v);
    return rec && rec->type != kVarUndeclared;
}

// --- operator handlers -----------------------------------------------------------------------
// The dispatch loop has checked the operand length, the entries a handler pops and the room
// for what it pushes, so handlers touch the stack without further checks.

bool OpPushInt8(Ctx& c, const uint8_t* o, uint32_t) {
    // The byte is sign-extended, so 0xFF pushes -1.
    SetNumber(c, c.stack[c.top++], static_cast<int64_t>(static_cast<int8_t>(o[0])));
    return true;
}
bool OpPushInt16(Ctx& c, const uint8_t* o, uint32_t) {
    SetNumber(c, c.stack[c.top++], static_cast<int64_t>(static_cast<int16_t>(LoadLe(o, 2))));
    return true;
}
bool OpPushInt32(Ctx& c, const uint8_t* o, uint32_t) {
    SetNumber(c, c.stack[c.top++], static_cast<int64_t>(static_cast<int32_t>(LoadLe(o, 4))));
    return true;
}
bool OpPushInt64(Ctx& c, const uint8_t* o, uint32_t) {
    SetNumber(c, c.stack[c.top++], static_cast<int64_t>(LoadLe(o, 8)));
    return true;
}
bool OpPushFloat(Ctx& c, const uint8_t* o, uint32_t) {
    uint64_t bits = LoadLe(o, 8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // The 8 bytes are the double's bit pattern; in integer arithmetic SetNumber truncates the
    // value.
    SetNumber(c, c.stack[c.top++], d);
    return true;
}

// A text literal (see lang/text_operand.h), cut to what a text holds.
bool OpPushText(Ctx& c, const uint8_t* o, uint32_t n) {
    EvalEntry& e = c.stack[c.top];
    char* out = NewText(c, e);
    if (!out) return false;
    // DecodeTextOperand writes at most kTextLimit bytes; the entry counts as pushed only once its
    // slot exists.
    e.length = static_cast<uint16_t>(lang::DecodeTextOperand({o, n}, out, kTextLimit));
    ++c.top;
    return true;
}

bool OpReadVariable(Ctx& c, const uint8_t* o, uint32_t) {
    const uint32_t v = VariableNumber(o);
    LastRef& r = c.st.lastRef;
    r.variable = v;
    r.index = 0;
    r.subscriptCount = 0;
    r.prefix = PrefixKind(o[0]);
    r.wholeVariable = false;
    // In reference-only mode the outermost variable is described in lastRef but nothing is pushed;
    // variables inside subscripts are still read.
    if (c.st.referenceOnly && c.st.level == 0) return true;
    return ReadElement(c, v, 0, c.stack[c.top++]);
}

bool OpOpenElement(Ctx& c, const uint8_t* o, uint32_t) {
    if (c.st.level >= kMaxSubscriptLevels) return Malformed(c);
    SubscriptLevel& level = c.st.levels[c.st.level++];
    level.stackPosition = static_cast<uint16_t>(c.top);
    level.variable = VariableNumber(o);
    level.prefix = PrefixKind(o[0]);
    // OpCloseElement counts the subscripts as the entries above this position.
    SetInt(c.stack[c.top++], 0);  // placeholder
    // Subscripts are computed in integers even in a floating evaluation.
    c.intArith = true;
    return true;
}

// Separators only delimit subscripts in the token stream; the subscripts are counted from the
// stack at the close.
bool OpSeparator(Ctx&, const uint8_t*, uint32_t) {
    return true;
}

bool OpCloseElement(Ctx& c, const uint8_t*, uint32_t) {
    if (c.st.level == 0) return Malformed(c);
    const SubscriptLevel level = c.st.levels[--c.st.level];
    // Integer arithmetic persists while an outer element is still open.
    c.intArith = c.intMode || c.st.level > 0;
    const int first = level.stackPosition + 1;
    const int count = c.top - first;
    if (count < 0) return Malformed(c);  // an operator consumed the placeholder
    for (int j = 0; j < count; ++j)
        if (c.stack[first + j].text) return Fail(c, kErrTextNumberMix);
    if (count > kMaxSubscripts) return Fail(c, kErrSubscriptRange);

    // lastRef now names the element, overwriting any variable read inside its subscripts.
    LastRef& r = c.st.lastRef;
    r.variable = level.variable;
    r.prefix = level.prefix;
    r.index = 0;
    r.wholeVariable = false;
    r.subscriptCount = static_cast<uint8_t>(count);
    for (int j = 0; j < count; ++j) r.subscripts[j] = c.stack[first + j].i;
    if (c.st.referenceOnly && c.st.level == 0) {
        // The placeholder and the subscripts are dropped and no value is pushed.
        c.top = level.stackPosition;
        return true;
    }

    if (!ScriptVariableExists(c, level.variable)) return Fail(c, kErrNoVariable);
    // Each subscript below its dimension's size (unsigned: negative ones fail); row-major flat
    // index, missing trailing subscripts counting as 0. Sizes of an undeclared system variable
    // are all 0, so any subscript of it fails.
    const VariableRecord* rec = c.vars.find(level.variable);
    const int dimCount = rec ? rec->dimCount : 0;
    for (int j = 0; j < count; ++j) {
        uint64_t size = j < dimCount ? rec->dims[j] : 0;
        if (static_cast<uint64_t>(r.subscripts[j]) >= size) return Fail(c, kErrSubscriptRange);
    }
    int64_t index = 0;
    // Example: dims {3, 4} with subscripts (2, 1) give 2 * 4 + 1 = 9; with the single subscript 2
    // they give 8.
    for (int j = 0; j < dimCount; ++j) index = index * rec->dims[j] + (j < count ? r.subscripts[j] : 0);
    r.index = index;
    // The element's value replaces the placeholder at the same stack position.
    c.top = level.stackPosition;
    return ReadElement(c, level.variable, index, c.stack[c.top++]);
}

bool OpWholeVariable(Ctx& c, const uint8_t* o, uint32_t) {
    const uint32_t v = VariableNumber(o);
    LastRef& r = c.st.lastRef;
    r.variable = v;
    r.index = 0;
    r.subscriptCount = 0;
    r.prefix = PrefixKind(o[0]);
    r.wholeVariable = true;
    if (!ScriptVariableExists(c, v)) return Fail(c, kErrNoVariable);
    // The whole variable is only described in lastRef; the value pushed is 0.
    SetNumber(c, c.stack[c.top++], int64_t{0});
    return true;
}

bool OpVariableInLoadMode(Ctx& c, const uint8_t*, uint32_t) {
    // Fails without a report: Evaluate returns -1 and loadError stays set until load mode is
    // switched on again.
    c.engine.vm.loadError = true;
    return false;
}

bool OpUnknown(Ctx& c, const uint8_t*, uint32_t) {
    return Malformed(c);
}

bool OpNegate(Ctx& c, const uint8_t*, uint32_t) {
    EvalEntry& a = c.stack[c.top - 1];
    if (a.text) return true;
    if (c.intArith)
        SetInt(a, arith::IntNeg(a.i));
    else
        SetFloat(a, -a.f);
    return true;
}

bool OpToText(Ctx& c, const uint8_t*, uint32_t) {
    EvalEntry& a = c.stack[c.top - 1];
    if (a.text) return true;
    // Fixed notation with 6 decimals, e.g. 1.5 gives "1.500000"; the longest double in this form
    // needs about 317 characters, within 400.
    char digits[400];
    std::to_chars_result r =
        c.intArith ? std::to_chars(digits, digits + sizeof digits, a.i)
                   : std::to_chars(digits, digits + sizeof digits, a.f, std::chars_format::fixed, 6);
    size_t n = r.ec == std::errc() ? static_cast<size_t>(r.ptr - digits) : 0;
    // The text goes to a new slot and replaces the number in the same entry.
    return PushCopy(c, a, std::string_view(digits, n));
}

// Text to number: "0x" and 1 to 16 hexadecimal digits, or digits, '.' and '-' only (a double
// when a '.' is present, else a 64-bit integer; the longest valid start is read, the empty
// text gives 0).
bool ParseNumber(std::string_view t, bool& isFloat, int64_t& i, double& d) {
    isFloat = false;
    i = 0;
    d = 0;
    // Only a lowercase x is recognised; e.g. "0xFF" gives 255 and "0x" alone fails.
    if (t.size() >= 2 && t[0] == '0' && t[1] == 'x') {
        std::string_view digits = t.substr(2);
        if (digits.empty() || digits.size() > 16) return false;
        uint64_t v = 0;
        for (char ch : digits) {
            int h = ch >= '0' && ch <= '9'   ? ch - '0'
                    : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                    : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                             : -1;
            if (h < 0) return false;
            // Sixteen digits fill all 64 bits, so the value can turn negative, e.g.
            // "0xFFFFFFFFFFFFFFFF" gives -1.
            v = v << 4 | static_cast<uint64_t>(h);
        }
        i = static_cast<int64_t>(v);
        return true;
    }
    bool point = false;
    // A '-' anywhere passes this check; only the reading below gives it meaning.
    for (char ch : t) {
        if (ch == '.')
            point = true;
        else if (!(ch >= '0' && ch <= '9') && ch != '-')
            return false;
    }
    if (point) {
        isFloat = true;
        // A text from_chars cannot read, such as "." alone, gives 0.
        if (std::from_chars(t.data(), t.data() + t.size(), d).ec != std::errc()) d = 0;
        return true;
    }
    size_t pos = 0;
    bool negative = !t.empty() && t[0] == '-';
    if (negative) pos = 1;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t v = 0;
    // Digits are read from the start and stop at the first non-digit, so "12-3" gives 12 and "-"
    // gives 0.
    for (; pos < t.size() && t[pos] >= '0' && t[pos] <= '9'; ++pos) {
        uint64_t digit = static_cast<uint64_t>(t[pos] - '0');
        // Overflow saturates at limit, which is INT64_MAX for positives and 2^63 for negatives, so
        // "-9223372036854775808" gives INT64_MIN exactly.
        v = v > (limit - digit) / 10 ? limit : v * 10 + digit;
    }
    i = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

bool OpToNumber(Ctx& c, const uint8_t*, uint32_t) {
    EvalEntry& a = c.stack[c.top - 1];
    if (!a.text) return true;
    bool isFloat;
    int64_t i;
    double d;
    // Any text outside the accepted forms reports 108210; the empty text gives 0.
    if (!ParseNumber(std::string_view(SlotText(c, a), a.length), isFloat, i, d))
        return Fail(c, kErrNotANumber);
    if (isFloat)
        SetNumber(c, a, d);
    else
        SetNumber(c, a, i);
    return true;
}

bool OpAdd(Ctx& c, const uint8_t*, uint32_t) {
    // b is copied out before its slot becomes the free top, then a is written in place.
    const EvalEntry b = c.stack[--c.top];
    EvalEntry& a = c.stack[c.top - 1];
    // Two texts are joined in place in a's slot and cut at 4095 bytes; a text with a number fails.
    if (a.text || b.text) {
        if (!a.text || !b.text) return Fail(c, kErrTextNumberMix);
        size_t length = a.length;
        AppendCut(SlotText(c, a), length, SlotText(c, b), b.length);
        a.length = static_cast<uint16_t>(length);
        return true;
    }
    if (c.intArith)
        SetInt(a, IntAdd(a.i, b.i));
    else
        SetFloat(a, FloatAdd(a.f, b.f));
    return true;
}

template <int64_t (*IntFn)(int64_t, int64_t), double (*FloatFn)(double, double)>
bool OpArithmetic(Ctx& c, const uint8_t*, uint32_t) {
    const EvalEntry b = c.stack[--c.top];
    EvalEntry& a = c.stack[c.top - 1];
    if (c.intArith)
        SetInt(a, IntFn(a.i, b.i));
    else
        SetFloat(a, FloatFn(a.f, b.f));
    return true;
}

// Remainder and the bitwise operators: in floating arithmetic only the pop happens.
template <int64_t (*IntFn)(int64_t, int64_t)>
bool OpIntegerOnly(Ctx& c, const uint8_t*, uint32_t) {
    const EvalEntry b = c.stack[--c.top];
    EvalEntry& a = c.stack[c.top - 1];
    if (c.intArith) SetInt(a, IntFn(a.i, b.i));
    return true;
}

template <bool Equal>
bool OpEquality(Ctx& c, const uint8_t*, uint32_t) {
    const EvalEntry b = c.stack[--c.top];
    EvalEntry& a = c.stack[c.top - 1];
    bool same;
    if (a.text || b.text) {
        if (!a.text || !b.text) return Fail(c, kErrTextNumberMix);
        // Texts are equal only with the same length and bytes; the result is 1 or 0 in the current
        // arithmetic.
        same = a.length == b.length && std::memcmp(SlotText(c, a), SlotText(c, b), a.length) == 0;
    } else {
        same = c.intArith ? a.i == b.i : a.f == b.f;
    }
    SetBool(c, a, same == Equal);
    return true;
}

// Comparisons and the logical operators give 1 or 0 in either arithmetic.
template <typename Cmp>
bool OpCompare(Ctx& c, const uint8_t*, uint32_t) {
    const EvalEntry b = c.stack[--c.top];
    EvalEntry& a = c.stack[c.top - 1];
    const Cmp cmp;
    SetBool(c, a, c.intArith ? cmp(a.i, b.i) : cmp(a.f, b.f));
    return true;
}

// --- the opcode table ------------------------------------------------------------------------

using lang::ExprOp;

// The handler of every opcode row of lang/expression_ops.h, in row order.
struct OpHandlerRow {
    ExprOp op;
    OpHandler handler;
};

// The order must follow lang::kExprOps row for row; the static_assert below rejects any other
// order or count.
constexpr OpHandlerRow kHandlers[] = {
    {ExprOp::PushInt8, &OpPushInt8},
    {ExprOp::PushInt16, &OpPushInt16},
    {ExprOp::PushInt32, &OpPushInt32},
    {ExprOp::PushInt64, &OpPushInt64},
    {ExprOp::PushFloat, &OpPushFloat},
    {ExprOp::PushText, &OpPushText},
    {ExprOp::ReadVariable, &OpReadVariable},
    {ExprOp::OpenElement, &OpOpenElement},
    {ExprOp::Separator, &OpSeparator},
    {ExprOp::CloseElement, &OpCloseElement},
    {ExprOp::WholeVariable, &OpWholeVariable},
    {ExprOp::Negate, &OpNegate},
    {ExprOp::ToText, &OpToText},
    {ExprOp::ToNumber, &OpToNumber},
    {ExprOp::Add, &OpAdd},
    {ExprOp::Subtract, &OpArithmetic<IntSub, FloatSub>},
    {ExprOp::Multiply, &OpArithmetic<IntMul, FloatMul>},
    {ExprOp::Divide, &OpArithmetic<IntDiv, FloatDiv>},
    {ExprOp::Remainder, &OpIntegerOnly<IntRem>},
    {ExprOp::BitAnd, &OpIntegerOnly<IntAnd>},
    {ExprOp::BitOr, &OpIntegerOnly<IntOr>},
    {ExprOp::BitXor, &OpIntegerOnly<IntXor>},
    {ExprOp::Equal, &OpEquality<true>},
    {ExprOp::NotEqual, &OpEquality<false>},
    {ExprOp::Greater, &OpCompare<std::greater<>>},
    {ExprOp::Less, &OpCompare<std::less<>>},
    {ExprOp::GreaterEqual, &OpCompare<std::greater_equal<>>},
    {ExprOp::LessEqual, &OpCompare<std::less_equal<>>},
    {ExprOp::LogicalAnd, &OpCompare<std::logical_and<>>},
    {ExprOp::LogicalOr, &OpCompare<std::logical_or<>>},
};

// Evaluated at compile time through the static_assert.
constexpr bool HandlersMatchOpRows() {
    if (std::size(kHandlers) != std::size(lang::kExprOps)) return false;
    for (size_t k = 0; k < std::size(kHandlers); ++k)
        if (kHandlers[k].op != lang::kExprOps[k].op) return false;
    return true;
}
static_assert(HandlersMatchOpRows(), "one handler per opcode row, in row order");

// The 256-entry dispatch table indexed by the opcode byte; every byte lands on an entry.
struct Dispatch {
    // Bytes without a row keep OpUnknown with zero operand, pops and growth, so they pass the
    // checks in Evaluate and then report 900030.
    OpHandler handler = &OpUnknown;
    uint8_t operand = 0;
    uint8_t pops = 0;
    uint8_t growth = 0;
};
using DispatchTable = std::array<Dispatch, 256>;

constexpr DispatchTable BuildDispatch(bool loadMode) {
    DispatchTable table{};
    for (size_t k = 0; k < std::size(lang::kExprOps); ++k) {
        const lang::ExprOpRow& row = lang::kExprOps[k];
        Dispatch& d = table[static_cast<uint8_t>(row.code)];
        // In load mode every row flagged as a variable token gets a handler that fails silently,
        // with no operand or stack requirements.
        if (loadMode && row.variable)
            d = Dispatch{&OpVariableInLoadMode, 0, 0, 0};
        else
            d = Dispatch{kHandlers[k].handler, row.operand, row.pops, row.growth};
    }
    return table;
}
// Both tables are built at compile time; Evaluate picks one per call from engine.vm.loadMode.
constexpr DispatchTable kDispatch = BuildDispatch(false);
constexpr DispatchTable kLoadDispatch = BuildDispatch(true);

// Modes by expression type (index 1 to 4) for each entry.
constexpr EvalMode kIntEvalModes[5] = {EvalMode::Int, EvalMode::Int, EvalMode::Float, EvalMode::Int,
                                       EvalMode::Float};
// Index 0 is never used because ValidType admits only types 1 to 4.
constexpr EvalMode kTextEvalModes[5] = {EvalMode::Text, EvalMode::Text, EvalMode::Text, EvalMode::Text,
                                        EvalMode::TextFloat};
constexpr bool ValidType(uint8_t type) {
    return type >= 1 && type <= 4;
}

}  // namespace

int Evaluate(Engine& engine, EvalMode mode, std::span<const uint8_t> expr) {
    EvalState& st = engine.vm.eval;
    st.evalMode = mode;
    // Slots restart at 1, so texts of the previous evaluation, including views from EvalText, are
    // overwritten as new texts are made.
    st.nextTextSlot = 1;
    st.level = 0;
    // Field by field: a whole-struct clear would also wipe the subscript values, which only
    // count up to subscriptCount.
    LastRef& r = st.lastRef;
    r.variable = 0;
    r.index = 0;
    r.subscriptCount = 0;
    r.prefix = 0;
    r.wholeVariable = false;
    // Entry 0 is cleared so an empty expression yields the integer 0 with no text.
    st.stack[0] = EvalEntry{};
    // Int and Text modes use integer arithmetic; Float and TextFloat use doubles.
    const bool intMode = mode == EvalMode::Int || mode == EvalMode::Text;
    Ctx c{engine, st, engine.vm.variables, st.stack.get(), 0, intMode, intMode};
    // The table is chosen once per evaluation, so a change of load mode takes effect at the next
    // Evaluate.
    const Dispatch* table = engine.vm.loadMode ? kLoadDispatch.data() : kDispatch.data();

    const uint8_t* p = expr.data();
    const uint8_t* const end = p + expr.size();
    int result = 0;
    while (p != end) {
        if (end - p < 3) {
            result = -1;
            Malformed(c);
            break;
        }
        // Example: bytes 05 02 00 aa bb are opcode 5 with a 2-byte operand, and the next token
        // starts after bb.
        const uint32_t length = p[1] | p[2] << 8;
        const uint8_t* operand = p + 3;
        if (length > static_cast<size_t>(end - operand)) {
            result = -1;
            Malformed(c);
            break;
        }
        const Dispatch& d = table[p[0]];
        // A token shorter than its row's operand, one popping more entries than the stack holds,
        // or one pushing past 1024 entries reports 900030 before its handler runs.
        if (length < d.operand || c.top < d.pops || c.top + d.growth > kEvalStackSize) {
            result = -1;
            Malformed(c);
            break;
        }
        // A failing handler has already reported or set loadError, so nothing more is reported
        // here.
        if (!d.handler(c, operand, length)) {
            result = -1;
            break;
        }
        p = operand + length;
    }
    // top is stored even on failure, recording the entries in use when evaluation stopped.
    st.top = c.top;
    return result;
}

const EvalEntry& EvalResult(const Engine& engine) {
    return engine.vm.eval.stack[0];
}

std::string_view EvalText(const Engine& engine, const EvalEntry& entry) {
    // Slot numbers outside 1 to 1023, or a slot never allocated, give the empty view.
    if (entry.text == 0 || entry.text > kTextSlotCount) return {};
    const char* slot = engine.vm.eval.textSlots[entry.text].get();
    return slot ? std::string_view(slot, entry.length) : std::string_view();
}

int IntEval(Engine& engine, uint8_t type, std::span<const uint8_t> expr, int64_t& out) {
    out = 0;
    // Type 0 or a type above 4 reports 900030 before anything is evaluated; out stays 0.
    if (!ValidType(type)) return ScriptError(engine, kErrBadExpression, true);
    const EvalMode mode = kIntEvalModes[type];
    if (Evaluate(engine, mode, expr) != 0) return -1;
    const EvalEntry& r = EvalResult(engine);
    // Float-mode results are truncated toward zero, e.g. 2.9 gives 2 and -2.9 gives -2.
    out = mode == EvalMode::Int ? r.i : TruncateToInt64(r.f);
    return 0;
}

int NumEval(Engine& engine, uint8_t type, std::span<const uint8_t> expr, double& out) {
    out = 0;
    if (!ValidType(type)) return ScriptError(engine, kErrBadExpression, true);
    const EvalMode mode = kIntEvalModes[type];
    if (Evaluate(engine, mode, expr) != 0) return -1;
    const EvalEntry& r = EvalResult(engine);
    out = mode == EvalMode::Int ? static_cast<double>(r.i) : r.f;
    return 0;
}

int FloatEval(Engine& engine, uint8_t type, std::span<const uint8_t> expr, double& out) {
    out = 0;
    if (!ValidType(type)) return ScriptError(engine, kErrBadExpression, true);
    // The type is only checked; every valid type evaluates in floating point.
    if (Evaluate(engine, EvalMode::Float, expr) != 0) return -1;
    out = EvalResult(engine).f;
    return 0;
}

int TextEval(Engine& engine, uint8_t type, std::span<const uint8_t> expr, TextBuffer& out) {
    out.clear();
    if (!ValidType(type)) return ScriptError(engine, kErrBadExpression, true);
    if (Evaluate(engine, kTextEvalModes[type], expr) != 0) return -1;
    const EvalEntry& r = EvalResult(engine);
    if (!r.text) return 0;
    // The slot text is copied into out, so it survives the next evaluation reusing the slots.
    out.assign(EvalText(engine, r));
    // The length is at most 4095.
    return static_cast<int>(out.length);
}

void SetLoadMode(Engine& engine, bool on) {
    engine.vm.loadMode = on;
    // loadError is cleared only when load mode starts, so it stays readable after load mode ends.
    if (on) engine.vm.loadError = false;
}

}  // namespace kr
