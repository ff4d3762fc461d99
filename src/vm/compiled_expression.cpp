/*
 * Turns the byte-coded argument expressions of a loaded program into flat arrays of typed
 * operations and runs them. Whenever compiling or a run declines, it falls back to the token
 * evaluator. CompileProgram visits each argument record once. A lone text literal is kept as
 * decoded text, and a chain of script variables and literals joined by Add is kept as a TextJoin.
 * Any other expression goes through CompileToken, which follows the evaluator's stack depth and
 * open element references token by token and folds literal subscripts and literal right operands.
 * The Eval entries hand the operations to RunTyped and copy its result into the evaluator's state,
 * as the token evaluator would leave it.
 */
#include "vm/compiled_expression.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/engine.h"
#include "lang/text_operand.h"
#include "vm/expression_arithmetic.h"
#include "vm/script_format.h"
#include "vm/typed_runner.h"
#include "vm/system_variables.h"
#include "vm/vm_state.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

using namespace typed;

namespace {

// Marks a byte that no row of lang::kExprOps uses; CompileToken declines such a token.
constexpr int kNoOp = -1;

// The opcode byte of every row, turned around: byte → row, or kNoOp.
constexpr std::array<int, 256> BuildOpByByte() {
    std::array<int, 256> table{};
    // Every byte starts unmapped, so only the bytes a row names lead to a row index.
    for (int& t : table) t = kNoOp;
    for (size_t k = 0; k < std::size(lang::kExprOps); ++k)
        table[static_cast<uint8_t>(lang::kExprOps[k].code)] = static_cast<int>(k);
    return table;
}
constexpr std::array<int, 256> kOpByByte = BuildOpByByte();

// Reads `bytes` bytes as a little-endian unsigned number: the pair 0x34, 0x12 gives 0x1234.
// CompileToken has already checked that the operand is long enough.
uint64_t LoadLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// A backquote prefix gives 1, a hash gives 2, any other byte 0.
uint8_t PrefixKind(uint8_t prefix) {
    return prefix == lang::kPrefixBackquote ? 1 : prefix == lang::kPrefixHash ? 2 : 0;
}

// Holds a literal in both forms, so either arithmetic can use it without converting at run time.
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
    // Declines unknown opcodes, operands shorter than the row requires, and operators that would
    // pop more entries than the tracked stack holds.
    const int row = kOpByByte[t.op];
    if (row == kNoOp) return false;
    const lang::ExprOpRow& r = lang::kExprOps[row];
    if (t.operand.size() < r.operand || depth < r.pops) return false;
    const uint8_t* o = t.operand.data();
    CompiledOp op;
    op.op = r.op;
    switch (r.op) {
        // The byte is sign-extended: 0xFF gives -1 and -1.0. Each literal case replaces op as a
        // whole with Literal's result.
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
            // The bits are copied, not converted; the integer form is what TruncateToInt64 makes
            // of the value.
            op = Literal(TruncateToInt64(d), d);
            break;
        }
        case ExprOp::ReadVariable:
        case ExprOp::OpenElement:
            // Operand byte 0 is the prefix; bytes 1 and 2 are the variable number, low byte first.
            op.variable = static_cast<uint16_t>(o[1] | o[2] << 8);
            op.prefix = PrefixKind(o[0]);
            // Other system variables are read by the token evaluator alone.
            if (op.variable < kFirstScriptVariable && !SystemVariableIsPure(op.variable)) return false;
            // Records the depth before the placeholder entry; CloseElement counts subscripts from
            // here.
            if (r.op == ExprOp::OpenElement) open.push_back(depth);
            break;
        // Separators are dropped: nothing is emitted and depth does not move.
        case ExprOp::Separator: return true;
        case ExprOp::CloseElement: {
            if (open.empty()) return false;
            // Counts the entries pushed since the placeholder. With the element opened at depth 2,
            // the placeholder makes 3 and two subscripts make 5, so count is 5 - (2 + 1) = 2.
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
            // Text operations stay with the token evaluator.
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
        // An element with subscript 3 (open, literal 3, close) becomes one ReadVariable with
        // element set and i = 3. The literal is popped, the open is overwritten, and the close is
        // never emitted. op.integer was taken after open's pop, so it describes the surrounding
        // level.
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
        // `X + 5` becomes a read of X followed by one Add that carries 5; the Add takes the
        // literal's place in out.
        op.immediate = true;
        op.i = out.back().i;
        op.f = out.back().f;
        if (op.op == ExprOp::Divide || op.op == ExprOp::Remainder) {
            // Division and remainder by the literal get a precomputed multiply-and-shift pair;
            // TypedCodeOf picks the reciprocal codes only when magic is nonzero.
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


// Classifies where a read gets its value: script variables, LOOPCOUNT on its own, call slot fields
// by their field type, and every other system variable through the general read.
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
            // A plain script scalar; an element of a script variable falls through to the general
            // read.
            if (op.variable >= kFirstScriptVariable && !op.element) return intArith ? Typed::IntScalar : Typed::FloatScalar;
            // Slots 1 to 10 exist at every level; other elements read 0.
            if (IsSlot(SourceOf(op.variable)) && op.element && op.i >= 1 && op.i <= 10) {
                // The OfFloat and OfInt codes convert a slot field whose type differs from the
                // arithmetic in use.
                const bool floatField = SourceOf(op.variable) == ReadSource::SlotFloat;
                return intArith ? (floatField ? Typed::IntSlotOfFloat : Typed::IntSlot)
                                : (floatField ? Typed::FloatSlot : Typed::FloatSlotOfInt);
            }
            return intArith ? Typed::IntRead : Typed::FloatRead;
        case ExprOp::OpenElement: return Typed::Open;
        case ExprOp::CloseElement: return intArith ? Typed::IntClose : Typed::FloatClose;
        case ExprOp::Negate: return intArith ? Typed::IntNegate : Typed::FloatNegate;
        default: break;
    }
    // Only binary operators from Add to LogicalOr have typed codes here; anything else declines.
    if (op.op < ExprOp::Add || op.op > ExprOp::LogicalOr) return Typed::Decline;
    if (intArith && op.immediate && op.magic != 0)
        return op.op == ExprOp::Divide ? Typed::IntDivideBy : Typed::IntRemainderBy;
    // Each binary operator owns four consecutive codes starting at IntAdd: integer, integer with
    // immediate, floating, floating with immediate. The operator right after Add, in floating
    // arithmetic with an immediate, maps to IntAdd + 4 + 2 + 1.
    const int at = static_cast<int>(Typed::IntAdd) + 4 * (static_cast<int>(op.op) - static_cast<int>(ExprOp::Add)) +
                   (intArith ? 0 : 2) + (op.immediate ? 1 : 0);
    return static_cast<Typed>(at);
}

}  // namespace

// Returns empty on any decline, so a partly compiled expression is never kept.
std::vector<CompiledOp> CompileExpression(std::span<const uint8_t> expr) {
    std::vector<CompiledOp> out;
    std::vector<int> open;
    int depth = 0;
    TokenReader reader(expr);
    ExprToken token;
    while (reader.next(token)) {
        if (!CompileToken(token, out, depth, open)) return {};
    }
    // Also declines a truncated token stream, an element left open, an expression that leaves
    // nothing on the stack, and more operations than the 16-bit count can hold.
    if (reader.truncated() || !open.empty() || depth < 1 || out.size() > UINT16_MAX) return {};
    for (CompiledOp& op : out) {
        // intCode serves a run in integer arithmetic. floatCode follows op.integer, so an
        // operation inside a subscript stays integer even in a floating run.
        op.intCode = static_cast<uint8_t>(TypedCodeOf(op, true));
        op.floatCode = static_cast<uint8_t>(TypedCodeOf(op, op.integer));
        if (op.op != ExprOp::ReadVariable) continue;
        // Only reads need a source and the call slot set of their variable.
        op.source = static_cast<uint8_t>(SourceOf(op.variable));
        op.slots = CallSlotSet(op.variable);
    }
    return out;
}

namespace {
// The text of an expression that is exactly one text literal.
bool ConstantText(std::span<const uint8_t> expr, std::string& out) {
    // Accepts exactly one PushText token with nothing after it; the text is decoded into a stack
    // buffer with limit kTextLimit.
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
    // Gives the variable number of a ReadVariable token with at least three operand bytes, or 0
    // for any other token.
    auto variableOf = [](const ExprToken& t) {
        return t.op == lang::OpByte(ExprOp::ReadVariable) && t.operand.size() >= 3
                   ? static_cast<uint16_t>(t.operand[1] | t.operand[2] << 8)
                   : uint16_t{0};
    };
    TokenReader reader(expr);
    ExprToken first, piece, add;
    if (!reader.next(first)) return false;
    join.variable = variableOf(first);
    // join is reused between calls, so its pieces are cleared before the first check can return.
    join.pieces.clear();
    if (join.variable < kFirstScriptVariable) return false;
    // Tokens arrive in postfix order: the first variable, then each piece followed by its Add. `v
    // + "a" + w` reads as v, "a", Add, w, Add.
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
    // A lone variable with no pieces is not a join.
    return !reader.truncated() && !join.pieces.empty();
}
}  // namespace

CompiledProgram CompileProgram(const ProgramImage& image, bool compile) {
    CompiledProgram program;
    program.exprs.resize(image.args.size());
    std::string text;
    TextJoin join;
    // Without compile this pass is skipped, and every CompiledExpr keeps text and join at -1 and
    // count at 0.
    for (uint32_t k = 0; compile && k < image.instructionCount; ++k) {
        for (uint32_t p = 0; p < image.argCounts[k]; ++p) {
            if (lang::IsTargetRecord(image.commands[k], p)) continue;
            const uint32_t index = image.firstArg[k] + p;
            const ArgumentRecord& r = image.args[index];
            // The sum is taken in 64 bits so a large offset cannot wrap around and pass; such a
            // record gets no compiled form.
            if (static_cast<uint64_t>(r.offset) + r.length > image.expressions.size()) continue;
            const auto expr = image.expressions.subspan(r.offset, r.length);
            // The forms are tried in this order: lone literal, join, then numeric compilation. The
            // first that matches decides the record's form.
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
            // A declined expression keeps count 0 and runs on the token evaluator.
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
            // The type is stored even for jump-target records, which get no bytes and no compiled
            // form.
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
    // Null when the script has no compiled program, or the index lies past its records.
    if (!script.compiled || index >= script.compiled->exprs.size()) return nullptr;
    const CompiledExpr& e = script.compiled->exprs[index];
    return e.text < 0 ? nullptr : &script.compiled->texts[static_cast<size_t>(e.text)];
}

bool RunCompiled(Engine& engine, EvalMode mode, std::span<const CompiledOp> ops) {
    // Declines without running while loading or when only a reference is wanted, leaving the
    // evaluator untouched.
    if (ops.empty() || engine.vm.loadMode || engine.vm.eval.referenceOnly) return false;
    // Text mode runs in integer arithmetic.
    const bool intMode = mode == EvalMode::Int || mode == EvalMode::Text;
    Value result;
    LastRef reference;
    const auto count = static_cast<uint16_t>(ops.size());
    const int top = intMode ? RunTyped<true, LastRef>(engine, ops.data(), count, result, reference)
                            : RunTyped<false, LastRef>(engine, ops.data(), count, result, reference);
    // A top of 0 means RunTyped declined; nothing has been written to the evaluator yet.
    if (top == 0) return false;
    // Leave the state the token evaluator leaves.
    EvalState& st = engine.vm.eval;
    st.evalMode = mode;
    // Mirrors the token evaluator's end state: level 0, text slots restarting at 1, and the result
    // in entry 0 in the field the mode uses.
    st.nextTextSlot = 1;
    st.level = 0;
    st.top = top;
    st.stack[0] = intMode ? EvalEntry{result.i, 0, 0, 0} : EvalEntry{0, result.f, 0, 0};
    st.lastRef = reference;
    return true;
}

// The entries of expression.h for a record's expression: the compiled form runs here, where
// it is inlined; anything it declines goes to the token evaluator's entries.

int IntEval(Engine& engine, const ExprRef& expr, int64_t& out) {
    // Falls back to the token evaluator with the record's bytes on an invalid type, a missing
    // compiled form or a declined run. A floating-mode result is truncated to an integer here.
    if (!ValidType(expr.type) || !expr.compiled ||
        !RunCompiled(engine, NumberMode(expr.type), {expr.compiled, expr.compiledCount}))
        return IntEval(engine, expr.type, expr.bytes, out);
    const EvalEntry& r = engine.vm.eval.stack[0];
    out = NumberMode(expr.type) == EvalMode::Int ? r.i : TruncateToInt64(r.f);
    return 0;
}

// Same fallback as IntEval; an integer-mode result widens to double.
int NumEval(Engine& engine, const ExprRef& expr, double& out) {
    if (!ValidType(expr.type) || !expr.compiled ||
        !RunCompiled(engine, NumberMode(expr.type), {expr.compiled, expr.compiledCount}))
        return NumEval(engine, expr.type, expr.bytes, out);
    const EvalEntry& r = engine.vm.eval.stack[0];
    out = NumberMode(expr.type) == EvalMode::Int ? static_cast<double>(r.i) : r.f;
    return 0;
}

// Runs in floating arithmetic whatever the number mode of the expression type.
int FloatEval(Engine& engine, const ExprRef& expr, double& out) {
    if (!ValidType(expr.type) || !expr.compiled || !RunCompiled(engine, EvalMode::Float, {expr.compiled, expr.compiledCount}))
        return FloatEval(engine, expr.type, expr.bytes, out);
    out = engine.vm.eval.stack[0].f;
    return 0;
}

// Both wrappers leave the work to IntValueOf and FloatValueOf.
bool CompiledIntValue(Engine& engine, const ExprRef& expr, int64_t& out) { return IntValueOf(engine, expr, out); }

bool CompiledFloatValue(Engine& engine, const ExprRef& expr, double& out) { return FloatValueOf(engine, expr, out); }

bool ReferenceOf(Engine& engine, const ExprRef& expr, ElementRef& out) {
    // Same refusals as RunCompiled. The value is discarded, and only the element tracked in
    // reference is kept.
    if (!ValidType(expr.type) || !expr.compiled || engine.vm.loadMode || engine.vm.eval.referenceOnly) return false;
    Value ignored;
    ElementRef reference;
    const int top = NumberMode(expr.type) == EvalMode::Int
                        ? RunTyped<true, ElementRef>(engine, expr.compiled, expr.compiledCount, ignored, reference)
                        : RunTyped<false, ElementRef>(engine, expr.compiled, expr.compiledCount, ignored, reference);
    if (top == 0) return false;
    out = reference;
    return true;
}

bool AppendSlotValue(const ExprRef& expr, bool floatSlot, int slot, std::vector<CompiledOp>& program) {
    // A floating slot takes any expression type, since all of its operations run in floating
    // arithmetic. An integer slot needs a valid type to choose its arithmetic.
    if (!expr.compiled || (!floatSlot && !ValidType(expr.type))) return false;
    const bool intArith = !floatSlot && NumberMode(expr.type) == EvalMode::Int;
    for (uint16_t k = 0; k < expr.compiledCount; ++k) {
        CompiledOp op = expr.compiled[k];
        // The chosen code goes into the copy's intCode. An integer slot with a floating-mode
        // expression runs floatCode and then stores through StoreIntSlotOfFloat.
        op.intCode = intArith ? op.intCode : op.floatCode;
        program.push_back(op);
    }
    CompiledOp store;
    // The slot number travels in i of the final store step.
    store.i = slot;
    store.intCode = static_cast<uint8_t>(floatSlot ? Typed::StoreFloatSlot
                                         : intArith ? Typed::StoreIntSlot
                                                    : Typed::StoreIntSlotOfFloat);
    program.push_back(store);
    return true;
}

}  // namespace kr
