#pragma once
// The typed runner of compiled expressions: each operation run by its code with its arithmetic
// decided at load. Internal to the script machine: the expression entries
// (vm/compiled_expression.cpp) and the statement forms (vm/statement_form.cpp) inline it.
#include <array>
#include <cstring>
#include <span>
#include <type_traits>

#include "engine/engine.h"
#include "vm/compiled_expression.h"
#include "vm/expression_arithmetic.h"
#include "vm/script_task.h"
#include "vm/system_variables.h"
#include "vm/variables.h"
#include "vm/vm_state.h"

namespace kr::typed {

using lang::ExprOp;
using namespace arith;

constexpr bool ValidType(uint8_t type) { return type >= kExprInt && type <= kExprTextFloat; }
// Expression types 1 and 3 compute in integer arithmetic, 2 and 4 in floating point.
constexpr EvalMode NumberMode(uint8_t type) { return type % 2 == 0 ? EvalMode::Float : EvalMode::Int; }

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
    // A number slot of a call named by a literal subscript from 1 to 10: IntSlot and FloatSlot
    // read a field of the arithmetic's kind (the integer or the set flag, the floating value),
    // IntSlotOfFloat and FloatSlotOfInt convert.
    IntSlot,
    IntSlotOfFloat,
    FloatSlot,
    FloatSlotOfInt,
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
    // The steps of a slot program: the value of the expression before it (entry 0) into call
    // slot `i`, as an integer (from an integer or a floating result) or a floating value.
    StoreIntSlot,
    StoreIntSlotOfFloat,
    StoreFloatSlot,
};
static_assert(static_cast<int>(Typed::FloatLogicalOrImm) - static_cast<int>(Typed::IntAdd) ==
                  4 * (static_cast<int>(ExprOp::LogicalOr) - static_cast<int>(ExprOp::Add)) + 3,
              "four codes per binary operator, in ExprOp's order");

// What a read reads, decided at load so that the common kinds take their own short path.
enum class ReadSource : uint8_t { System, Script, LoopCount, SlotInt, SlotPresent, SlotFloat };

constexpr bool IsSlot(ReadSource r) {
    return r == ReadSource::SlotInt || r == ReadSource::SlotPresent || r == ReadSource::SlotFloat;
}

// The variable table as the runner sees it: its size is taken once per run.
using Records = std::span<const VariableRecord>;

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
[[gnu::always_inline]] inline bool IntBinary(ExprOp op, int64_t& a, int64_t b) {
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
[[gnu::always_inline]] inline bool IntImmediate(const CompiledOp& op, int64_t& a) {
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

// The reference a read leaves: none (NoRef, for values), the element alone (ElementRef, for
// assignment targets), or all the token evaluator leaves (LastRef, for the state that binding
// reads), the one literal subscript in place of the first.
struct NoRef {};
inline void Referenced(NoRef&, const CompiledOp&, int64_t) {}
// A slot program's run: no reference, the slots its steps write.
struct SlotSink {
    CallSlots* slots;
    // The current level's parameters, results and start parameters, read in place; null when a
    // slot variable has another declaration (its reads then look at the records).
    std::array<const CallSlots*, 3> sets{};
};
inline void Referenced(SlotSink&, const CompiledOp&, int64_t) {}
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
inline void Closed(NoRef&, uint16_t, int64_t, int, const Subscripts&, uint8_t) {}
inline void Closed(SlotSink&, uint16_t, int64_t, int, const Subscripts&, uint8_t) {}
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

// Reads a variable or an element with one literal subscript: script variables and LOOPCOUNT
// directly, any other (or one declared with another type) through ReadNumber. Call slots come
// here only when ReadSlot cannot take them directly.
template <bool kInt, typename Ref>
[[gnu::always_inline]] inline bool ReadOperand(Engine& engine, Records records, const CompiledOp& op, Value& out,
                        Ref& reference) {
    if (op.variable >= records.size()) return false;
    const VariableRecord& rec = records[op.variable];
    int64_t index = 0;
    if (op.element && !FlatIndex(rec, &op.i, 1, index)) return false;
    Referenced(reference, op, index);
    // The common kinds, each declared with its own type, as ReadNumber reads them.
    const auto source = static_cast<ReadSource>(op.source);
    if (source == ReadSource::Script && rec.type == (kInt ? kVarInt : kVarFloat) && rec.validIndex(index)) {
        if constexpr (kInt) out.i = rec.ints[static_cast<size_t>(index)];
        else out.f = rec.floats[static_cast<size_t>(index)];
        return true;
    }
    if (source == ReadSource::LoopCount && rec.type == kVarInt) {
        const int64_t n = LoopCountOf(engine.vm.exec.currentTask);
        if constexpr (kInt) out.i = n; else out.f = static_cast<double>(n);
        return true;
    }
    return ReadNumber<kInt>(engine, op.variable, rec, index, out);
}

// A script variable named alone: element 0 directly when the variable has the arithmetic's type.
template <bool kInt, typename Ref>
[[gnu::always_inline]] inline bool ReadScalar(Engine& engine, Records records,
                                              const CompiledOp& op, Value& out, Ref& reference) {
    const VariableRecord* rec = op.variable < records.size() ? &records[op.variable] : nullptr;
    if (rec && rec->type == (kInt ? kVarInt : kVarFloat) && rec->elementCount > 0) {
        if constexpr (kInt) out.i = rec->ints[0]; else out.f = rec->floats[0];
        Referenced(reference, op, 0);
        return true;
    }
    return ReadOperand<kInt, Ref>(engine, records, op, out, reference);
}

// The integer field (or the set flag) of the slot a read of `set` names.
[[gnu::always_inline]] inline int64_t SlotInt(const CallSlots& set, const CompiledOp& op) {
    const CallSlot& slot = set[static_cast<size_t>(op.i)];
    return op.source == static_cast<uint8_t>(ReadSource::SlotInt) ? slot.i : slot.present;
}

// The slot of `set` that `op` names: its floating value (kFloatField) or its integer or set
// flag, in the arithmetic kInt asks for.
template <bool kInt, bool kFloatField>
[[gnu::always_inline]] inline void SlotValue(const CallSlots& set, const CompiledOp& op, Value& out) {
    if constexpr (kFloatField) {
        const double d = set[static_cast<size_t>(op.i)].f;
        if constexpr (kInt) out.i = TruncateToInt64(d); else out.f = d;
    } else {
        const int64_t n = SlotInt(set, op);
        if constexpr (kInt) out.i = n; else out.f = static_cast<double>(n);
    }
}

// A number slot of a call named by a literal subscript from 1 to 10, its variable declared with
// the slot's type and one dimension, read directly (a slot program's run from the sets it found
// at its start).
template <bool kInt, bool kFloatField, typename Ref>
[[gnu::always_inline]] inline bool ReadSlot(Engine& engine, Records records, const CompiledOp& op, Value& out,
                                            Ref& reference) {
    if constexpr (std::is_same_v<Ref, SlotSink>) {
        if (reference.sets[0]) {
            SlotValue<kInt, kFloatField>(*reference.sets[op.slots], op, out);
            return true;
        }
    }
    const ScriptTask* task = engine.vm.exec.currentTask;
    if (!task) return ReadOperand<kInt, Ref>(engine, records, op, out, reference);
    if (!engine.vm.variables.standardSlots) {
        const VariableRecord* rec = op.variable < records.size() ? &records[op.variable] : nullptr;
        if (!rec || rec->type != (kFloatField ? kVarFloat : kVarInt) || rec->dimCount != 1 ||
            static_cast<uint64_t>(op.i) >= rec->dims[0])
            return ReadOperand<kInt, Ref>(engine, records, op, out, reference);
    }
    Referenced(reference, op, op.i);
    SlotValue<kInt, kFloatField>(task->slotSet(op.slots), op, out);
    return true;
}

// One read by its typed code: a script variable named alone, a call slot, or any other.
template <bool kInt, typename Ref>
[[gnu::always_inline]] inline bool ReadTyped(Engine& engine, Records records,
                                             const CompiledOp& op, Value& out, Ref& reference) {
    switch (static_cast<Typed>(kInt ? op.intCode : op.floatCode)) {
        case Typed::IntScalar:
        case Typed::FloatScalar: return ReadScalar<kInt, Ref>(engine, records, op, out, reference);
        case Typed::IntSlot:
        case Typed::FloatSlotOfInt: return ReadSlot<kInt, false, Ref>(engine, records, op, out, reference);
        case Typed::IntSlotOfFloat:
        case Typed::FloatSlot: return ReadSlot<kInt, true, Ref>(engine, records, op, out, reference);
        default: return ReadOperand<kInt, Ref>(engine, records, op, out, reference);
    }
}

// Closes the innermost open element of RunTyped's stack (`position`: its placeholder): its
// subscripts are the entries above the placeholder, whose place takes the element's value; the
// reference it leaves when asked.
template <bool kInt, typename Ref>
inline bool CloseLevel(Engine& engine, Records records, int position, uint16_t variable,
                       uint8_t prefix, const CompiledOp& op, Value* st, int& top, Ref& reference) {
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
    Closed(reference, variable, index, count, subscripts, prefix);
    top = position + 1;
    return true;
}

// A slot program's step: entry 0 into the slot.
inline void StoreSlot(const CompiledOp& op, Value value, CallSlots& slots) {
    const auto j = static_cast<size_t>(op.i);
    switch (static_cast<Typed>(op.intCode)) {
        case Typed::StoreIntSlot: slots.setInt(j, value.i); break;
        case Typed::StoreIntSlotOfFloat: slots.setInt(j, TruncateToInt64(value.f)); break;
        default: slots.setFloat(j, value.f); break;
    }
}

// Runs `ops` for their value and the reference the token evaluator would leave (in the form Ref),
// each operation by its typed code in the expression's arithmetic (integer: kIntMode, else
// floating outside subscripts). The number of entries left on the stack (at least 1), or 0 when
// the compiled form declines; nothing outside `result` and `reference` is written.
template <bool kIntMode, typename Ref>
[[gnu::always_inline]] inline int RunTyped(Engine& engine, const CompiledOp* ops, uint16_t count, Value& result, Ref& reference) {
    const Records records(engine.vm.variables.records);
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
                if (!ReadSlot<true, false, Ref>(engine, records, *op, st[top++], reference)) return 0;
                break;
            case Typed::IntSlotOfFloat:
                if (!ReadSlot<true, true, Ref>(engine, records, *op, st[top++], reference)) return 0;
                break;
            case Typed::FloatSlot:
                if (!ReadSlot<false, true, Ref>(engine, records, *op, st[top++], reference)) return 0;
                break;
            case Typed::FloatSlotOfInt:
                if (!ReadSlot<false, false, Ref>(engine, records, *op, st[top++], reference)) return 0;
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
            case Typed::StoreIntSlot:
            case Typed::StoreIntSlotOfFloat:
            case Typed::StoreFloatSlot:
                if constexpr (std::is_same_v<Ref, SlotSink>) {
                    StoreSlot(*op, st[0], *reference.slots);
                    top = 0;
                    break;
                } else {
                    return 0;
                }
        }
    }
    if constexpr (std::is_same_v<Ref, SlotSink>) return 1;  // every step has taken its value
    result = st[0];
    return top;
}

// The operation after the read of a short form: a negation or a binary operator whose right
// operand is a literal, on `v`.
template <bool kInt>
[[gnu::always_inline]] inline bool ShortTail(const CompiledOp& second, Value& v) {
    if (second.op == ExprOp::Negate) {
        if constexpr (kInt) v.i = IntNeg(v.i); else v.f = -v.f;
        return true;
    }
    if (!second.immediate) return false;
    if constexpr (kInt) return IntImmediate(second, v.i);
    else return FloatBinary(second.op, v.f, second.f);
}

// The shortest compiled forms, computed in place: a literal or a variable, alone or with one
// operation on a literal (negation, or a binary operator whose right operand is a literal). In
// them every operation is at the outermost level, in the mode's arithmetic. False for any
// other form and whenever the typed runner would decline.
template <bool kInt>
[[gnu::always_inline]] inline bool ShortForm(Engine& engine, const ExprRef& expr, Value& v) {
    const CompiledOp* ops = expr.compiled;
    const CompiledOp& first = ops[0];
    NoRef none;
    if (first.op == ExprOp::PushInt64) {
        if constexpr (kInt) v.i = first.i; else v.f = first.f;
    } else if (first.op != ExprOp::ReadVariable || !ReadTyped<kInt>(engine, Records(engine.vm.variables.records), first, v, none)) {
        return false;
    }
    return expr.compiledCount == 1 || ShortTail<kInt>(ops[1], v);
}

// Whether `ops` is a form ShortForm computes: a literal or a read, alone or with a negation or a
// binary operator on a literal.
inline bool IsShortForm(const CompiledOp* ops, size_t count) {
    if (count < 1 || count > 2) return false;
    if (ops[0].op != ExprOp::PushInt64 && ops[0].op != ExprOp::ReadVariable) return false;
    return count == 1 || ops[1].op == ExprOp::Negate || ops[1].immediate;
}

// Whether `op` is a slot program's store step.
constexpr bool IsStore(const CompiledOp& op) {
    const auto code = static_cast<Typed>(op.intCode);
    return code == Typed::StoreIntSlot || code == Typed::StoreIntSlotOfFloat || code == Typed::StoreFloatSlot;
}

// The value by the typed runner, apart, so that the callers of the short forms keep a small frame.
template <bool kInt>
[[gnu::noinline]] inline bool RunValue(Engine& engine, const ExprRef& expr, Value& v) {
    NoRef none;
    return RunTyped<kInt, NoRef>(engine, expr.compiled, expr.compiledCount, v, none) != 0;
}

// The value alone: the shortest forms in place, the others by the typed runner.
template <bool kInt>
[[gnu::always_inline]] inline bool ValueOf(Engine& engine, const ExprRef& expr, Value& v) {
    if (engine.vm.loadMode || engine.vm.eval.referenceOnly) return false;
    if (expr.compiledCount <= 2 && ShortForm<kInt>(engine, expr, v)) return true;
    return RunValue<kInt>(engine, expr, v);
}

// CompiledIntValue and CompiledFloatValue, for the callers that inline them.
[[gnu::always_inline]] inline bool IntValueOf(Engine& engine, const ExprRef& expr, int64_t& out) {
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

[[gnu::always_inline]] inline bool FloatValueOf(Engine& engine, const ExprRef& expr, double& out) {
    Value v;
    if (!ValidType(expr.type) || !expr.compiled || !ValueOf<false>(engine, expr, v)) return false;
    out = v.f;
    return true;
}

// Runs a slot program (AppendSlotValue) into `slots`: as the values of its expressions would be
// computed and written one after the other. False when it declines; the slots may then be
// partly written.
[[gnu::always_inline]] inline bool RunSlots(Engine& engine, std::span<const CompiledOp> program, CallSlots& slots) {
    if (engine.vm.loadMode || engine.vm.eval.referenceOnly) return false;
    Value ignored;
    SlotSink sink{&slots};
    if (const ScriptTask* task = engine.vm.exec.currentTask; task && engine.vm.variables.standardSlots)
        sink.sets = {&task->slotSet(0), &task->slotSet(1), &task->slotSet(2)};
    return RunTyped<true, SlotSink>(engine, program.data(), static_cast<uint16_t>(program.size()), ignored, sink) != 0;
}

}  // namespace kr::typed
