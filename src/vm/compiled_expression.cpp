#include "vm/compiled_expression.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/engine.h"
#include "lang/text_operand.h"
#include "vm/expression_arithmetic.h"
#include "vm/script_format.h"
#include "vm/system_variables.h"
#include "vm/vm_state.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

using lang::ExprOp;
using namespace arith;

constexpr int kNoOp = -1;

// The opcode byte of every row, turned around: byte → row, or kNoOp.
constexpr std::array<int, 256> BuildOpByByte() {
    std::array<int, 256> table{};
    for (int& t : table) t = kNoOp;
    for (size_t k = 0; k < std::size(lang::kExprOps); ++k)
        table[static_cast<uint8_t>(lang::kExprOps[k].code)] = static_cast<int>(k);
    return table;
}
constexpr std::array<int, 256> kOpByByte = BuildOpByByte();

uint64_t LoadLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

uint8_t PrefixKind(uint8_t prefix) {
    return prefix == lang::kPrefixBackquote ? 1 : prefix == lang::kPrefixHash ? 2 : 0;
}

CompiledOp Literal(int64_t i, double f) {
    CompiledOp op;
    op.i = i;
    op.f = f;
    return op;
}

// Decodes one token into `out`; false when the compiled form does not cover it. `depth` and
// `open` track the stack and the open element references exactly as the token evaluator
// would move them, so that every pop the compiled form makes is known to be safe.
bool CompileToken(const ExprToken& t, std::vector<CompiledOp>& out, int& depth, std::vector<int>& open) {
    const int row = kOpByByte[t.op];
    if (row == kNoOp) return false;
    const lang::ExprOpRow& r = lang::kExprOps[row];
    if (t.operand.size() < r.operand || depth < r.pops) return false;
    const uint8_t* o = t.operand.data();
    CompiledOp op;
    op.op = r.op;
    switch (r.op) {
        case ExprOp::PushInt8: op = Literal(static_cast<int8_t>(o[0]), static_cast<int8_t>(o[0])); break;
        case ExprOp::PushInt16: {
            const auto v = static_cast<int16_t>(LoadLe(o, 2));
            op = Literal(v, v);
            break;
        }
        case ExprOp::PushInt32: {
            const auto v = static_cast<int32_t>(LoadLe(o, 4));
            op = Literal(v, v);
            break;
        }
        case ExprOp::PushInt64: {
            const auto v = static_cast<int64_t>(LoadLe(o, 8));
            op = Literal(v, static_cast<double>(v));
            break;
        }
        case ExprOp::PushFloat: {
            const uint64_t bits = LoadLe(o, 8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            op = Literal(TruncateToInt64(d), d);
            break;
        }
        case ExprOp::ReadVariable:
        case ExprOp::OpenElement:
            op.variable = static_cast<uint16_t>(o[1] | o[2] << 8);
            op.prefix = PrefixKind(o[0]);
            // Other system variables are read by the token evaluator alone.
            if (op.variable < kFirstScriptVariable && !SystemVariableIsPure(op.variable)) return false;
            if (r.op == ExprOp::OpenElement) open.push_back(depth);
            break;
        case ExprOp::Separator: return true;
        case ExprOp::CloseElement: {
            if (open.empty()) return false;
            const int count = depth - (open.back() + 1);
            if (count < 0 || count > kMaxSubscripts) return false;
            op.i = count;
            depth = open.back();  // the element's value replaces its placeholder
            open.pop_back();
            break;
        }
        case ExprOp::PushText:
        case ExprOp::WholeVariable:
        case ExprOp::ToText:
        case ExprOp::ToNumber:
            return false;
        default: break;
    }
    // Pushes add an entry, unary operators replace theirs, binary ones replace two by one.
    depth += r.op == ExprOp::CloseElement ? 1 : r.growth - (r.pops > 0 ? r.pops - 1 : 0);
    if (depth > kCompiledStackLimit) return false;
    // Inside a subscript the arithmetic is integer; an element's value belongs to the level
    // around it.
    op.integer = !open.empty();
    const size_t n = out.size();
    // An element with one literal subscript becomes one read.
    if (r.op == ExprOp::CloseElement && op.i == 1 && n >= 2 && out[n - 2].op == ExprOp::OpenElement &&
        out[n - 1].op == ExprOp::PushInt64 && !out[n - 1].immediate) {
        CompiledOp read = out[n - 2];
        read.op = ExprOp::ReadVariable;
        read.element = true;
        read.i = out[n - 1].i;
        read.integer = op.integer;
        out.pop_back();
        out.back() = read;
        return true;
    }
    // A binary operator right after a literal takes the literal as its right operand.
    if (r.pops == 2 && n > 0 && out.back().op == ExprOp::PushInt64 && !out.back().immediate) {
        op.immediate = true;
        op.i = out.back().i;
        op.f = out.back().f;
        if (op.op == ExprOp::Divide || op.op == ExprOp::Remainder) {
            const Reciprocal r = ReciprocalOf(op.i);
            op.magic = r.magic;
            op.shift = r.shift;
        }
        out.back() = op;
        return true;
    }
    out.push_back(op);
    return true;
}


// The binary operators, in their order in ExprOp (Add to LogicalOr).
#define KR_BINARY_OPERATORS(X) \
    X(Add) X(Subtract) X(Multiply) X(Divide) X(Remainder) X(BitAnd) X(BitOr) X(BitXor) X(Equal) X(NotEqual) \
    X(Greater) X(Less) X(GreaterEqual) X(LessEqual) X(LogicalAnd) X(LogicalOr)

// An operation with its arithmetic decided at load, so that running it takes one dispatch:
// the typed runner's instruction set. Each binary operator has four codes in a row: integer,
// integer with an immediate, floating, floating with an immediate.
enum class Typed : uint8_t {
    Decline,  // the runner does not cover it
    IntConst,
    FloatConst,
    IntRead,  // a variable or an element with one literal subscript
    FloatRead,
    IntScalar,  // a script variable named alone
    FloatScalar,
    IntSlot,  // a number slot of a call with one literal subscript
    FloatSlot,
    Open,
    IntClose,
    FloatClose,
    IntNegate,
    FloatNegate,
    IntDivideBy,  // by an immediate, through its reciprocal
    IntRemainderBy,
#define KR_TYPED_BINARY(name) Int##name, Int##name##Imm, Float##name, Float##name##Imm,
    KR_BINARY_OPERATORS(KR_TYPED_BINARY)
#undef KR_TYPED_BINARY
};
static_assert(static_cast<int>(Typed::FloatLogicalOrImm) - static_cast<int>(Typed::IntAdd) ==
                  4 * (static_cast<int>(ExprOp::LogicalOr) - static_cast<int>(ExprOp::Add)) + 3,
              "four codes per binary operator, in ExprOp's order");

// What a read reads, decided at load so that the common kinds take their own short path.
enum class ReadSource : uint8_t { System, Script, LoopCount, SlotInt, SlotPresent, SlotFloat };

constexpr bool IsSlot(ReadSource r) {
    return r == ReadSource::SlotInt || r == ReadSource::SlotPresent || r == ReadSource::SlotFloat;
}

ReadSource SourceOf(uint32_t v) {
    if (v >= kFirstScriptVariable) return ReadSource::Script;
    if (v == lang::SysVar("LOOPCOUNT")) return ReadSource::LoopCount;
    switch (CallSlotField(v)) {
        case SlotField::Int: return ReadSource::SlotInt;
        case SlotField::Present: return ReadSource::SlotPresent;
        case SlotField::Float: return ReadSource::SlotFloat;
        default: return ReadSource::System;
    }
}

// The typed code of `op` in integer (intArith) or floating arithmetic.
Typed TypedCodeOf(const CompiledOp& op, bool intArith) {
    switch (op.op) {
        case ExprOp::PushInt64: return intArith ? Typed::IntConst : Typed::FloatConst;
        case ExprOp::ReadVariable:
            if (op.variable >= kFirstScriptVariable && !op.element) return intArith ? Typed::IntScalar : Typed::FloatScalar;
            if (IsSlot(SourceOf(op.variable)) && op.element) return intArith ? Typed::IntSlot : Typed::FloatSlot;
            return intArith ? Typed::IntRead : Typed::FloatRead;
        case ExprOp::OpenElement: return Typed::Open;
        case ExprOp::CloseElement: return intArith ? Typed::IntClose : Typed::FloatClose;
        case ExprOp::Negate: return intArith ? Typed::IntNegate : Typed::FloatNegate;
        default: break;
    }
    if (op.op < ExprOp::Add || op.op > ExprOp::LogicalOr) return Typed::Decline;
    if (intArith && op.immediate && op.magic != 0)
        return op.op == ExprOp::Divide ? Typed::IntDivideBy : Typed::IntRemainderBy;
    const int at = static_cast<int>(Typed::IntAdd) + 4 * (static_cast<int>(op.op) - static_cast<int>(ExprOp::Add)) +
                   (intArith ? 0 : 2) + (op.immediate ? 1 : 0);
    return static_cast<Typed>(at);
}

}  // namespace

std::vector<CompiledOp> CompileExpression(std::span<const uint8_t> expr) {
    std::vector<CompiledOp> out;
    std::vector<int> open;
    int depth = 0;
    TokenReader reader(expr);
    ExprToken token;
    while (reader.next(token)) {
        if (!CompileToken(token, out, depth, open)) return {};
    }
    if (reader.truncated() || !open.empty() || depth < 1 || out.size() > UINT16_MAX) return {};
    for (CompiledOp& op : out) {
        op.intCode = static_cast<uint8_t>(TypedCodeOf(op, true));
        op.floatCode = static_cast<uint8_t>(TypedCodeOf(op, op.integer));
        if (op.op != ExprOp::ReadVariable) continue;
        op.source = static_cast<uint8_t>(SourceOf(op.variable));
        op.slots = op.variable <= lang::SysVar("PARAMSET") ? 0 : op.variable <= lang::SysVar("RESULTSET") ? 1 : 2;
    }
    return out;
}

namespace {
// The text of an expression that is exactly one text literal.
bool ConstantText(std::span<const uint8_t> expr, std::string& out) {
    TokenReader reader(expr);
    ExprToken token;
    if (!reader.next(token) || token.op != lang::OpByte(ExprOp::PushText)) return false;
    ExprToken more;
    if (reader.next(more) || reader.truncated()) return false;
    char buffer[kTextBufferSize];
    out.assign(buffer, lang::DecodeTextOperand(token.operand, buffer, kTextLimit));
    return true;
}

// An expression that joins element 0 of a script variable with text literals and element 0 of
// other script variables, one after the other: `v + a + "b" + ...`.
bool JoinedText(std::span<const uint8_t> expr, TextJoin& join) {
    auto variableOf = [](const ExprToken& t) {
        return t.op == lang::OpByte(ExprOp::ReadVariable) && t.operand.size() >= 3
                   ? static_cast<uint16_t>(t.operand[1] | t.operand[2] << 8)
                   : uint16_t{0};
    };
    TokenReader reader(expr);
    ExprToken first, piece, add;
    if (!reader.next(first)) return false;
    join.variable = variableOf(first);
    join.pieces.clear();
    if (join.variable < kFirstScriptVariable) return false;
    while (reader.next(piece)) {
        if (!reader.next(add) || add.op != lang::OpByte(ExprOp::Add)) return false;
        TextPiece p;
        if (piece.op == lang::OpByte(ExprOp::PushText)) {
            char buffer[kTextBufferSize];
            p.text.assign(buffer, lang::DecodeTextOperand(piece.operand, buffer, kTextLimit));
        } else {
            // Another variable: the joined variable itself would grow while it is read.
            p.variable = variableOf(piece);
            if (p.variable < kFirstScriptVariable || p.variable == join.variable) return false;
        }
        join.pieces.push_back(std::move(p));
    }
    return !reader.truncated() && !join.pieces.empty();
}
}  // namespace

CompiledProgram CompileProgram(const ProgramImage& image, bool compile) {
    CompiledProgram program;
    program.exprs.resize(image.args.size());
    std::string text;
    TextJoin join;
    for (uint32_t k = 0; compile && k < image.instructionCount; ++k) {
        for (uint32_t p = 0; p < image.argCounts[k]; ++p) {
            if (lang::IsTargetRecord(image.commands[k], p)) continue;
            const uint32_t index = image.firstArg[k] + p;
            const ArgumentRecord& r = image.args[index];
            if (static_cast<uint64_t>(r.offset) + r.length > image.expressions.size()) continue;
            const auto expr = image.expressions.subspan(r.offset, r.length);
            if (ConstantText(expr, text)) {
                program.exprs[index].text = static_cast<int32_t>(program.texts.size());
                program.texts.push_back(text);
                continue;
            }
            if (JoinedText(expr, join)) {
                program.exprs[index].join = static_cast<int32_t>(program.joins.size());
                program.joins.push_back(join);
                continue;
            }
            std::vector<CompiledOp> ops = CompileExpression(expr);
            if (ops.empty()) continue;
            program.exprs[index].first = static_cast<uint32_t>(program.ops.size());
            program.exprs[index].count = static_cast<uint16_t>(ops.size());
            program.ops.insert(program.ops.end(), ops.begin(), ops.end());
        }
    }
    // The references, once the operations no longer move.
    program.refs.resize(image.args.size());
    for (uint32_t k = 0; k < image.instructionCount; ++k) {
        for (uint32_t p = 0; p < image.argCounts[k]; ++p) {
            const uint32_t index = image.firstArg[k] + p;
            const ArgumentRecord& r = image.args[index];
            ExprRef& ref = program.refs[index];
            ref.type = r.type;
            if (lang::IsTargetRecord(image.commands[k], p)) continue;
            if (static_cast<uint64_t>(r.offset) + r.length <= image.expressions.size())
                ref.bytes = image.expressions.subspan(r.offset, r.length);
            const CompiledExpr& e = program.exprs[index];
            if (e.text >= 0) ref.text = &program.texts[static_cast<size_t>(e.text)];
            if (e.join >= 0) ref.join = &program.joins[static_cast<size_t>(e.join)];
            if (e.count == 0) continue;
            ref.compiled = &program.ops[e.first];
            ref.compiledCount = e.count;
        }
    }
    return program;
}

const std::string* ConstantRecordText(const LoadedScript& script, size_t index) {
    if (!script.compiled || index >= script.compiled->exprs.size()) return nullptr;
    const CompiledExpr& e = script.compiled->exprs[index];
    return e.text < 0 ? nullptr : &script.compiled->texts[static_cast<size_t>(e.text)];
}

namespace {

// A stack entry: an integer or a double, by the arithmetic of the operation that pushed it.
// Operations in a subscript are integer, the others follow the mode, so an entry is always read
// in the arithmetic it was written in.
union Value {
    int64_t i;
    double f;
};
static_assert(sizeof(Value) == sizeof(int64_t), "an entry copies as one integer");

// Element `index` of variable `v` in integer (kInt) or floating arithmetic, as the token
// evaluator reads it; false for a text, an undeclared script variable or an index outside it.
template <bool kInt>
inline bool ReadNumber(Engine& engine, uint32_t v, const VariableRecord& rec, int64_t index, Value& out) {
    if (v < kFirstScriptVariable) {
        // LOOPCOUNT, read in every loop, directly; as the getters read it in each declared type.
        static_assert(lang::SystemVariableNamed("LOOPCOUNT").type == lang::ValueType::Int);
        if (v == lang::SysVar("LOOPCOUNT") && rec.type != kVarText) {
            const int64_t n = LoopCountOf(engine.vm.exec.currentTask);
            const bool asFloat = rec.type == kVarFloat;
            if constexpr (kInt) out.i = asFloat ? TruncateToInt64(static_cast<double>(n)) : n;
            else out.f = static_cast<double>(n);
            return true;
        }
        const SlotField field = CallSlotField(v);
        const uint8_t type = rec.type != kVarUndeclared ? rec.type
                             : field != SlotField::None ? static_cast<uint8_t>(CallSlotType(field))
                                                        : static_cast<uint8_t>(SystemVariableInfo(v).type);
        if (type == kVarText) return false;
        // The call slots are read here, as their getters read them.
        if (field != SlotField::None && field != SlotField::Text) {
            const CallSlot* s = CallSlotOf(engine.vm.exec.currentTask, v, index);
            if (field == SlotField::Float) {
                const double d = s ? s->f : 0.0;
                if constexpr (kInt) out.i = TruncateToInt64(d); else out.f = type == kVarFloat ? d : static_cast<double>(TruncateToInt64(d));
            } else {
                const int64_t n = !s ? 0 : field == SlotField::Present ? s->present : s->i;
                if constexpr (kInt) out.i = type == kVarFloat ? TruncateToInt64(static_cast<double>(n)) : n;
                else out.f = static_cast<double>(n);
            }
            return true;
        }
        if (type == kVarFloat) {
            const double d = GetSystemFloat(engine, v, index);
            if constexpr (kInt) out.i = TruncateToInt64(d); else out.f = d;
        } else {
            const int64_t n = GetSystemInt(engine, v, index);
            if constexpr (kInt) out.i = n; else out.f = static_cast<double>(n);
        }
        return true;
    }
    if (!rec.validIndex(index)) return false;
    const size_t at = static_cast<size_t>(index);
    if (rec.type == kVarInt) {
        if constexpr (kInt) out.i = rec.ints[at]; else out.f = static_cast<double>(rec.ints[at]);
        return true;
    }
    if (rec.type == kVarFloat) {
        if constexpr (kInt) out.i = TruncateToInt64(rec.floats[at]); else out.f = rec.floats[at];
        return true;
    }
    return false;
}

// A binary operator on a (left, replaced) and b; false for an operator the form does not run.
inline bool IntBinary(ExprOp op, int64_t& a, int64_t b) {
    switch (op) {
        case ExprOp::Add: a = IntAdd(a, b); return true;
        case ExprOp::Subtract: a = IntSub(a, b); return true;
        case ExprOp::Multiply: a = IntMul(a, b); return true;
        case ExprOp::Divide: a = IntDiv(a, b); return true;
        case ExprOp::Remainder: a = IntRem(a, b); return true;
        case ExprOp::BitAnd: a = IntAnd(a, b); return true;
        case ExprOp::BitOr: a = IntOr(a, b); return true;
        case ExprOp::BitXor: a = IntXor(a, b); return true;
        case ExprOp::Equal: a = a == b; return true;
        case ExprOp::NotEqual: a = a != b; return true;
        case ExprOp::Greater: a = a > b; return true;
        case ExprOp::Less: a = a < b; return true;
        case ExprOp::GreaterEqual: a = a >= b; return true;
        case ExprOp::LessEqual: a = a <= b; return true;
        case ExprOp::LogicalAnd: a = a != 0 && b != 0; return true;
        case ExprOp::LogicalOr: a = a != 0 || b != 0; return true;
        default: return false;
    }
}

// A binary operator whose right operand is the immediate of `op`: division and remainder by a
// constant through its reciprocal.
inline bool IntImmediate(const CompiledOp& op, int64_t& a) {
    if (op.magic != 0) {
        const Reciprocal r{op.magic, op.shift};
        a = op.op == ExprOp::Divide ? IntDivBy(a, op.i, r) : IntRemBy(a, op.i, r);
        return true;
    }
    return IntBinary(op.op, a, op.i);
}

// In floating arithmetic %, &, | and ^ only pop their right operand.
inline bool FloatBinary(ExprOp op, double& a, double b) {
    auto truth = [](bool t) { return t ? 1.0 : 0.0; };
    switch (op) {
        case ExprOp::Add: a = FloatAdd(a, b); return true;
        case ExprOp::Subtract: a = FloatSub(a, b); return true;
        case ExprOp::Multiply: a = FloatMul(a, b); return true;
        case ExprOp::Divide: a = FloatDiv(a, b); return true;
        case ExprOp::Remainder:
        case ExprOp::BitAnd:
        case ExprOp::BitOr:
        case ExprOp::BitXor: return true;
        case ExprOp::Equal: a = truth(a == b); return true;
        case ExprOp::NotEqual: a = truth(a != b); return true;
        case ExprOp::Greater: a = truth(a > b); return true;
        case ExprOp::Less: a = truth(a < b); return true;
        case ExprOp::GreaterEqual: a = truth(a >= b); return true;
        case ExprOp::LessEqual: a = truth(a <= b); return true;
        case ExprOp::LogicalAnd: a = truth(a != 0 && b != 0); return true;
        case ExprOp::LogicalOr: a = truth(a != 0 || b != 0); return true;
        default: return false;
    }
}

// The reference a read leaves: the element alone (ElementRef, for assignment targets), or all
// the token evaluator leaves (LastRef, for the state that binding reads), the one literal
// subscript in place of the first.
inline void Referenced(ElementRef& r, const CompiledOp& op, int64_t index) { r = ElementRef{op.variable, index}; }
inline void Referenced(LastRef& r, const CompiledOp& op, int64_t index) {
    r.variable = op.variable;
    r.index = index;
    r.subscriptCount = op.element ? 1 : 0;
    r.subscripts[0] = op.i;
    r.prefix = op.prefix;
}

// The reference a closed element leaves, in either form.
using Subscripts = std::array<int64_t, kMaxSubscripts>;
inline void Closed(ElementRef& r, uint16_t variable, int64_t index, int, const Subscripts&, uint8_t) {
    r = ElementRef{variable, index};
}
inline void Closed(LastRef& r, uint16_t variable, int64_t index, int count, const Subscripts& subscripts,
                   uint8_t prefix) {
    r.variable = variable;
    r.index = index;
    r.subscriptCount = static_cast<uint8_t>(count);
    r.subscripts = subscripts;  // whole: the entries beyond count are not read
    r.prefix = prefix;
}

// CallSlotOf with the slots' set decided at load: the call level's parameters (0), results (1) or
// the start parameters (2).
[[gnu::always_inline]] inline const CallSlot* SlotOf(const ScriptTask* t, uint8_t set, int64_t e) {
    if (!t || e < 1 || e > 10) return nullptr;
    if (set == 2) return &t->startParams[static_cast<size_t>(e)];
    const int depth = t->callDepth;
    const size_t level = static_cast<size_t>(depth < 0 ? 0 : depth > kNestingLevels - 1 ? kNestingLevels - 1 : depth);
    return &(set == 0 ? t->callParams : t->callResults)[level][static_cast<size_t>(e)];
}

// Reads a variable or an element with one literal subscript: script variables, LOOPCOUNT and
// the number slots of calls directly, any other (or one declared with another type) through
// ReadNumber.
template <bool kInt, typename Ref>
[[gnu::always_inline]] inline bool ReadOperand(Engine& engine, const std::vector<VariableRecord>& records, const CompiledOp& op, Value& out,
                        Ref* reference) {
    if (op.variable >= records.size()) return false;
    const VariableRecord& rec = records[op.variable];
    int64_t index = 0;
    if (op.element && !FlatIndex(rec, &op.i, 1, index)) return false;
    if (reference) Referenced(*reference, op, index);
    // The common kinds, each declared with its own type, as ReadNumber reads them.
    const ScriptTask* task = engine.vm.exec.currentTask;
    int64_t n;
    switch (static_cast<ReadSource>(op.source)) {
        case ReadSource::Script:
            if (rec.type != (kInt ? kVarInt : kVarFloat) || !rec.validIndex(index)) break;
            if constexpr (kInt) out.i = rec.ints[static_cast<size_t>(index)];
            else out.f = rec.floats[static_cast<size_t>(index)];
            return true;
        case ReadSource::LoopCount:
            if (rec.type != kVarInt) break;
            n = LoopCountOf(task);
            if constexpr (kInt) out.i = n; else out.f = static_cast<double>(n);
            return true;
        case ReadSource::SlotInt:
        case ReadSource::SlotPresent: {
            if (rec.type != kVarInt) break;
            const CallSlot* s = SlotOf(task, op.slots, index);
            n = !s ? 0 : op.source == static_cast<uint8_t>(ReadSource::SlotInt) ? s->i : s->present;
            if constexpr (kInt) out.i = n; else out.f = static_cast<double>(n);
            return true;
        }
        case ReadSource::SlotFloat: {
            if (rec.type != kVarFloat) break;
            const CallSlot* s = SlotOf(task, op.slots, index);
            const double d = s ? s->f : 0.0;
            if constexpr (kInt) out.i = TruncateToInt64(d); else out.f = d;
            return true;
        }
        case ReadSource::System: break;
    }
    return ReadNumber<kInt>(engine, op.variable, rec, index, out);
}

// A script variable named alone: element 0 directly when the variable has the arithmetic's type.
template <bool kInt, typename Ref>
[[gnu::always_inline]] inline bool ReadScalar(Engine& engine, const std::vector<VariableRecord>& records,
                                              const CompiledOp& op, Value& out, Ref* reference) {
    const VariableRecord* rec = op.variable < records.size() ? &records[op.variable] : nullptr;
    if (rec && rec->type == (kInt ? kVarInt : kVarFloat) && rec->elementCount > 0) {
        if constexpr (kInt) out.i = rec->ints[0]; else out.f = rec->floats[0];
        if (reference) Referenced(*reference, op, 0);
        return true;
    }
    return ReadOperand<kInt, Ref>(engine, records, op, out, reference);
}

// A number slot of a call with one literal subscript, its variable declared with the slot's
// type and one dimension: the slot directly.
template <bool kInt, typename Ref>
[[gnu::always_inline]] inline bool ReadSlot(Engine& engine, const std::vector<VariableRecord>& records,
                                            const CompiledOp& op, Value& out, Ref* reference) {
    const VariableRecord* rec = op.variable < records.size() ? &records[op.variable] : nullptr;
    const auto source = static_cast<ReadSource>(op.source);
    const uint8_t type = source == ReadSource::SlotFloat ? kVarFloat : kVarInt;
    if (!rec || rec->type != type || rec->dimCount != 1 || static_cast<uint64_t>(op.i) >= rec->dims[0])
        return ReadOperand<kInt, Ref>(engine, records, op, out, reference);
    if (reference) Referenced(*reference, op, op.i);
    const CallSlot* slot = SlotOf(engine.vm.exec.currentTask, op.slots, op.i);
    if (source == ReadSource::SlotFloat) {
        const double d = slot ? slot->f : 0.0;
        if constexpr (kInt) out.i = TruncateToInt64(d); else out.f = d;
    } else {
        const int64_t n = !slot ? 0 : source == ReadSource::SlotInt ? slot->i : slot->present;
        if constexpr (kInt) out.i = n; else out.f = static_cast<double>(n);
    }
    return true;
}

// Closes the innermost open element of RunTyped's stack (`position`: its placeholder): its
// subscripts are the entries above the placeholder, whose place takes the element's value; the
// reference it leaves when asked.
template <bool kInt, typename Ref>
inline bool CloseLevel(Engine& engine, const std::vector<VariableRecord>& records, int position, uint16_t variable,
                       uint8_t prefix, const CompiledOp& op, Value* st, int& top, Ref* reference) {
    if (variable >= records.size()) return false;
    const VariableRecord& rec = records[variable];
    const int count = static_cast<int>(op.i);
    Subscripts subscripts;
    std::memcpy(subscripts.data(), &st[position + 1], sizeof subscripts);  // the stack has room past its limit
    int64_t index = 0;
    if (!FlatIndex(rec, subscripts.data(), count, index)) return false;
    Value& value = st[position];
    if (variable >= kFirstScriptVariable && rec.type == (kInt ? kVarInt : kVarFloat) && rec.validIndex(index)) {
        if constexpr (kInt) value.i = rec.ints[static_cast<size_t>(index)];
        else value.f = rec.floats[static_cast<size_t>(index)];
    } else if (!ReadNumber<kInt>(engine, variable, rec, index, value)) {
        return false;
    }
    if (reference) Closed(*reference, variable, index, count, subscripts, prefix);
    top = position + 1;
    return true;
}

// Runs `ops` for their value and, when asked, the reference the token evaluator would leave,
// each operation by its typed code in the expression's arithmetic (integer: kIntMode, else
// floating outside subscripts). The number of entries left on the stack (at least 1), or 0 when
// the compiled form declines; nothing outside `result` and `reference` is written.
template <bool kIntMode, typename Ref = ElementRef>
int RunTyped(Engine& engine, const CompiledOp* ops, uint16_t count, Value& result, Ref* reference = nullptr) {
    const std::vector<VariableRecord>& records = engine.vm.variables.records;
    Value st[kCompiledStackLimit + 1 + kMaxSubscripts];
    int levelPosition[kCompiledStackLimit];
    uint16_t levelVariable[kCompiledStackLimit];
    uint8_t levelPrefix[kCompiledStackLimit];
    int top = 0, level = 0;
    for (const CompiledOp* op = ops; op != ops + count; ++op) {
        switch (static_cast<Typed>(kIntMode ? op->intCode : op->floatCode)) {
            case Typed::Decline: return 0;
            case Typed::IntConst: st[top++].i = op->i; break;
            case Typed::FloatConst: st[top++].f = op->f; break;
            case Typed::IntRead:
                if (!ReadOperand<true, Ref>(engine, records, *op, st[top++], reference)) return 0;
                break;
            case Typed::FloatRead:
                if (!ReadOperand<false, Ref>(engine, records, *op, st[top++], reference)) return 0;
                break;
            case Typed::IntSlot:
                if (!ReadSlot<true, Ref>(engine, records, *op, st[top++], reference)) return 0;
                break;
            case Typed::FloatSlot:
                if (!ReadSlot<false, Ref>(engine, records, *op, st[top++], reference)) return 0;
                break;
            case Typed::IntScalar:
                if (!ReadScalar<true, Ref>(engine, records, *op, st[top++], reference)) return 0;
                break;
            case Typed::FloatScalar:
                if (!ReadScalar<false, Ref>(engine, records, *op, st[top++], reference)) return 0;
                break;
            case Typed::Open:
                levelPosition[level] = top;
                levelVariable[level] = op->variable;
                levelPrefix[level++] = op->prefix;
                st[top++].i = 0;
                break;
            case Typed::IntClose:
                --level;
                if (!CloseLevel<true, Ref>(engine, records, levelPosition[level], levelVariable[level], levelPrefix[level], *op,
                                      st, top, reference))
                    return 0;
                break;
            case Typed::FloatClose:
                --level;
                if (!CloseLevel<false, Ref>(engine, records, levelPosition[level], levelVariable[level], levelPrefix[level], *op,
                                      st, top, reference))
                    return 0;
                break;
            case Typed::IntNegate: st[top - 1].i = IntNeg(st[top - 1].i); break;
            case Typed::FloatNegate: st[top - 1].f = -st[top - 1].f; break;
            case Typed::IntDivideBy: st[top - 1].i = IntDivBy(st[top - 1].i, op->i, Reciprocal{op->magic, op->shift}); break;
            case Typed::IntRemainderBy: st[top - 1].i = IntRemBy(st[top - 1].i, op->i, Reciprocal{op->magic, op->shift}); break;
#define KR_RUN_BINARY(name)                                                                           \
    case Typed::Int##name: --top; (void)IntBinary(ExprOp::name, st[top - 1].i, st[top].i); break;     \
    case Typed::Int##name##Imm: (void)IntBinary(ExprOp::name, st[top - 1].i, op->i); break;           \
    case Typed::Float##name: --top; (void)FloatBinary(ExprOp::name, st[top - 1].f, st[top].f); break; \
    case Typed::Float##name##Imm: (void)FloatBinary(ExprOp::name, st[top - 1].f, op->f); break;
            KR_BINARY_OPERATORS(KR_RUN_BINARY)
#undef KR_RUN_BINARY
        }
    }
    result = st[0];
    return top;
}

}  // namespace

bool RunCompiled(Engine& engine, EvalMode mode, std::span<const CompiledOp> ops) {
    if (ops.empty() || engine.vm.loadMode || engine.vm.eval.referenceOnly) return false;
    const bool intMode = mode == EvalMode::Int || mode == EvalMode::Text;
    Value result;
    LastRef reference;
    const auto count = static_cast<uint16_t>(ops.size());
    const int top = intMode ? RunTyped<true, LastRef>(engine, ops.data(), count, result, &reference)
                            : RunTyped<false, LastRef>(engine, ops.data(), count, result, &reference);
    if (top == 0) return false;
    // Leave the state the token evaluator leaves.
    EvalState& st = engine.vm.eval;
    st.evalMode = mode;
    st.nextTextSlot = 1;
    st.level = 0;
    st.top = top;
    st.stack[0] = intMode ? EvalEntry{result.i, 0, 0, 0} : EvalEntry{0, result.f, 0, 0};
    st.lastRef = reference;
    return true;
}

// The entries of expression.h for a record's expression: the compiled form runs here, where
// it is inlined; anything it declines goes to the token evaluator's entries.
namespace {
constexpr bool ValidType(uint8_t type) { return type >= kExprInt && type <= kExprTextFloat; }
// IntEval and NumEval: types 1 and 3 integer arithmetic, 2 and 4 floating point.
constexpr EvalMode NumberMode(uint8_t type) { return type % 2 == 0 ? EvalMode::Float : EvalMode::Int; }
}  // namespace

int IntEval(Engine& engine, const ExprRef& expr, int64_t& out) {
    if (!ValidType(expr.type) || !expr.compiled ||
        !RunCompiled(engine, NumberMode(expr.type), {expr.compiled, expr.compiledCount}))
        return IntEval(engine, expr.type, expr.bytes, out);
    const EvalEntry& r = engine.vm.eval.stack[0];
    out = NumberMode(expr.type) == EvalMode::Int ? r.i : TruncateToInt64(r.f);
    return 0;
}

int NumEval(Engine& engine, const ExprRef& expr, double& out) {
    if (!ValidType(expr.type) || !expr.compiled ||
        !RunCompiled(engine, NumberMode(expr.type), {expr.compiled, expr.compiledCount}))
        return NumEval(engine, expr.type, expr.bytes, out);
    const EvalEntry& r = engine.vm.eval.stack[0];
    out = NumberMode(expr.type) == EvalMode::Int ? static_cast<double>(r.i) : r.f;
    return 0;
}

int FloatEval(Engine& engine, const ExprRef& expr, double& out) {
    if (!ValidType(expr.type) || !expr.compiled || !RunCompiled(engine, EvalMode::Float, {expr.compiled, expr.compiledCount}))
        return FloatEval(engine, expr.type, expr.bytes, out);
    out = engine.vm.eval.stack[0].f;
    return 0;
}

}  // namespace kr

namespace kr {

namespace {

// The shortest compiled forms, computed in place: a literal or a variable, alone or with one
// operation on a literal (negation, or a binary operator whose right operand is a literal). In
// them every operation is at the outermost level, in the mode's arithmetic. False for any
// other form and whenever the typed runner would decline.
template <bool kInt>
bool ShortForm(Engine& engine, const ExprRef& expr, Value& v) {
    const CompiledOp* ops = expr.compiled;
    if (expr.compiledCount > 2 || engine.vm.loadMode || engine.vm.eval.referenceOnly) return false;
    const CompiledOp& first = ops[0];
    if (first.op == ExprOp::PushInt64) {
        if constexpr (kInt) v.i = first.i; else v.f = first.f;
    } else if (first.op == ExprOp::ReadVariable) {
        if (!ReadOperand<kInt, ElementRef>(engine, engine.vm.variables.records, first, v, nullptr)) return false;
    } else {
        return false;
    }
    if (expr.compiledCount == 1) return true;
    const CompiledOp& second = ops[1];
    if (second.op == ExprOp::Negate) {
        if constexpr (kInt) v.i = IntNeg(v.i); else v.f = -v.f;
        return true;
    }
    if (!second.immediate) return false;
    if constexpr (kInt) return IntImmediate(second, v.i);
    else return FloatBinary(second.op, v.f, second.f);
}

// The value alone: the shortest forms in place, the others by the typed runner.
template <bool kInt>
bool ValueOf(Engine& engine, const ExprRef& expr, Value& v) {
    if (ShortForm<kInt>(engine, expr, v)) return true;
    if (engine.vm.loadMode || engine.vm.eval.referenceOnly) return false;
    return RunTyped<kInt>(engine, expr.compiled, expr.compiledCount, v) != 0;
}

}  // namespace

bool CompiledIntValue(Engine& engine, const ExprRef& expr, int64_t& out) {
    if (!ValidType(expr.type) || !expr.compiled) return false;
    Value v;
    if (NumberMode(expr.type) == EvalMode::Int) {
        if (!ValueOf<true>(engine, expr, v)) return false;
        out = v.i;
    } else {
        if (!ValueOf<false>(engine, expr, v)) return false;
        out = TruncateToInt64(v.f);
    }
    return true;
}

bool CompiledFloatValue(Engine& engine, const ExprRef& expr, double& out) {
    Value v;
    if (!ValidType(expr.type) || !expr.compiled || !ValueOf<false>(engine, expr, v)) return false;
    out = v.f;
    return true;
}

bool ReferenceOf(Engine& engine, const ExprRef& expr, ElementRef& out) {
    if (!ValidType(expr.type) || !expr.compiled || engine.vm.loadMode || engine.vm.eval.referenceOnly) return false;
    Value ignored;
    ElementRef reference;
    const int top = NumberMode(expr.type) == EvalMode::Int
                        ? RunTyped<true>(engine, expr.compiled, expr.compiledCount, ignored, &reference)
                        : RunTyped<false>(engine, expr.compiled, expr.compiledCount, ignored, &reference);
    if (top == 0) return false;
    out = reference;
    return true;
}

}  // namespace kr
