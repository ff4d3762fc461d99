/*
 * Binds the running instruction's argument records for a command and offers the results by
 * argument id. Bind clears the previous binding's presence marks, copies each record to a position
 * counted from 1, and evaluates it by its declared kind: integers (then range-checked) or texts,
 * keeping the variable reference each evaluation left. The Arg accessors map an id to its position
 * through `present` and read 0 or empty for ids not given. A binding stays readable until the next
 * Bind replaces it. ApplyOperator and ApplyOperatorClamped combine a current value with an
 * argument by its assignment operator.
 */
#include "vm/binding.h"

#include "core/errors.h"
#include "engine/engine.h"
#include "lang/range_checks.h"
#include "vm/compiled_expression.h"
#include "vm/script_task.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// The bounds of check `row` for this game: the screen checks take window 0's size.
void BoundsOf(const Engine& engine, const lang::RangeCheckRow& row, int64_t& min, int64_t& max) {
    // Screen kinds replace only the upper bound: a configured width of 640 gives ScreenX the
    // bounds row.min to 639.
    min = row.min;
    max = row.max;
    if (row.kind == lang::RangeKind::ScreenX) max = int64_t(engine.windows.configuredWidth) - 1;
    if (row.kind == lang::RangeKind::ScreenY) max = int64_t(engine.windows.configuredHeight) - 1;
}

// Null when the command has no declaration entry or the id lies outside its arguments, negative
// ids included.
const ArgumentInfo* Declaration(const Engine& engine, uint8_t command, int id) {
    const auto& commands = engine.vm.declarations.commands;
    if (command >= commands.size()) return nullptr;
    const auto& args = commands[command].args;
    return id >= 0 && static_cast<size_t>(id) < args.size() ? &args[id] : nullptr;
}

// 0 on success, and also when no task, script or instruction is current (count then stays 0). -1
// after a failed evaluation or range check has been reported; positions after the failing one keep
// their previous contents.
int Bind(Engine& engine, uint8_t command, bool callForm) {
    VmState& vm = engine.vm;
    BindState& b = vm.bind;
    // Only the ids of the previous binding can be marked: clearing them is cheaper than
    // clearing the whole table.
    for (int p = 1; p <= b.count && p < kArgPositions; ++p)
        if (b.id[p] < kArgIds) b.present[b.id[p]] = 0;
    // Zeroed before the early returns, so a missing task leaves an empty binding rather than the
    // previous one.
    b.count = 0;
    const ScriptTask* task = vm.exec.currentTask;
    if (!task || !task->script) return 0;
    const ProgramImage& image = task->script->image;
    uint32_t k = vm.exec.currentIp;
    if (k >= image.instructionCount) return 0;
    int n = image.argCounts[k];
    b.count = n;
    for (int p = 1; p <= n && p < kArgPositions; ++p) {
        const uint32_t index = image.firstArg[k] + static_cast<uint32_t>(p - 1);
        const ArgumentRecord& r = image.args[index];
        b.id[p] = r.id;
        b.type[p] = r.type;
        b.op[p] = r.op;
        b.length[p] = r.length;
        b.offset[p] = r.offset;
        // Position 0 stands for "not given", so positions start at 1. An id given twice maps to
        // its later position.
        if (r.id < kArgIds) b.present[r.id] = static_cast<uint8_t>(p);
        // Nothing of an earlier instruction may remain at this position.
        b.expr[p] = ExprRef{};
        b.kind[p] = kNoDeclaration;
        b.value[p] = 0;
        if (b.text[p]) b.text[p]->clear();
        b.varNumber[p] = 0;
        b.varIndex[p] = 0;
        b.wholeVar[p] = false;
        const ArgumentInfo* decl = Declaration(engine, command, r.id);
        // Records that carry jump targets or resolved labels in place of an expression are
        // read by their command itself.
        if (lang::IsTargetRecord(command, static_cast<size_t>(p - 1))) continue;
        // Stored even when the command declares no such id, so ArgExpr and ArgVariable can still
        // read it.
        b.expr[p] = RecordRef(*task->script, index);
        if (!decl) continue;
        b.kind[p] = decl->kind;
        // The reference that the evaluation below leaves in the evaluator state. It is read after
        // IntEval or TextEval has run.
        const LastRef& last = vm.eval.lastRef;
        switch (decl->kind) {
            case 0: {
                int64_t v = 0;
                if (IntEval(engine, b.expr[p], v) != 0) return -1;
                b.value[p] = v;
                break;
            }
            case 1: {
                if (!b.text[p]) b.text[p] = std::make_unique<TextBuffer>();
                // The call form evaluates every text with type kExprInt, whatever the record's own
                // type byte says.
                const uint8_t type = callForm ? uint8_t{kExprInt} : r.type;
                // A text literal is its text in every mode: decoded once, at load.
                const std::string* constant = ConstantRecordText(*task->script, index);
                // A constant skips the variable copy below, so varNumber stays 0 and ArgVariable
                // reports no variable for it.
                if (constant && type >= kExprInt && type <= kExprTextFloat) {
                    b.text[p]->assign(*constant);
                    continue;  // it references no variable
                }
                if (TextEval(engine, type, b.expr[p].bytes, *b.text[p]) < 0) return -1;
                break;
            }
            default: continue;  // kind 2: the command evaluates it; other kinds: nothing
        }
        // Reached only for kinds 0 and 1, after their evaluation succeeded.
        b.varNumber[p] = last.variable;
        b.varIndex[p] = last.index;
        b.wholeVar[p] = last.wholeVariable;
        // Declarations give range checks to integer arguments only.
        if (decl->kind == 0 && decl->check != 0 && !RangeCheck(engine, command, r.id, decl->check, b.value[p]))
            return -1;
    }
    return 0;
}

}  // namespace

std::string_view CommandName(const Engine& engine, uint8_t command) {
    const auto& commands = engine.vm.declarations.commands;
    return command < commands.size() ? commands[command].name : std::string_view();
}

// The value is reported as two 32-bit halves: 0x100000005 gives low 5 and high 1.
bool RangeCheck(Engine& engine, uint8_t command, int argId, uint8_t check, int64_t value) {
    const ArgumentInfo* decl = Declaration(engine, command, argId);
    std::string_view argName = decl ? decl->name : std::string_view();
    std::string_view name = CommandName(engine, command);
    FormatArg low(static_cast<int64_t>(static_cast<uint32_t>(value)));
    FormatArg high(static_cast<int64_t>(static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32)));
    const lang::RangeCheckRow& row = lang::RangeCheckOf(check);
    int64_t min = 0, max = 0;
    BoundsOf(engine, row, min, max);
    switch (row.kind) {
        case lang::RangeKind::None:
            return true;
        case lang::RangeKind::AtLeast:
            if (value >= min) return true;
            ScriptError(engine, row.errorBelow, true, {FormatArg(name), FormatArg(argName), low, high, FormatArg(min)});
            return false;
        case lang::RangeKind::WindowNumber:
            if (value >= min && value <= max) return true;
            if (value < min)
                ScriptError(engine, row.errorBelow, true, {FormatArg(name), FormatArg(argName), low, high});
            else
                ScriptError(engine, row.error, true, {FormatArg(name), FormatArg(argName), low, high, FormatArg(max)});
            return false;
        default:
            break;
    }
    // Only the low 32 bits are compared, unsigned, after subtracting the minimum.
    uint32_t v = static_cast<uint32_t>(value) - static_cast<uint32_t>(min);
    if (v <= static_cast<uint32_t>(max - min)) return true;
    // Colour errors take no bounds among their arguments.
    if (row.kind == lang::RangeKind::Color) {
        ScriptError(engine, row.error, true, {FormatArg(name), FormatArg(argName), low, high});
    } else {
        ScriptError(engine, row.error, true, {FormatArg(name), FormatArg(argName), low, high, FormatArg(min), FormatArg(max)});
    }
    return false;
}

int BindArguments(Engine& engine, uint8_t command) { return Bind(engine, command, false); }
// Differs only in evaluating text arguments with type kExprInt.
int BindCallArguments(Engine& engine, uint8_t command) { return Bind(engine, command, true); }

bool ArgGiven(const Engine& engine, int id) { return id >= 0 && id < kArgIds && engine.vm.bind.present[id] != 0; }

int64_t ArgValue(const Engine& engine, int id) {
    // `present[id]` holds the position, which indexes the per-position arrays.
    return ArgGiven(engine, id) ? engine.vm.bind.value[engine.vm.bind.present[id]] : 0;
}

std::string_view ArgString(const Engine& engine, int id) {
    if (!ArgGiven(engine, id)) return {};
    const auto& t = engine.vm.bind.text[engine.vm.bind.present[id]];
    return t ? t->view() : std::string_view();
}

ExprRef ArgExpr(const Engine& engine, int id) {
    return ArgGiven(engine, id) ? engine.vm.bind.expr[engine.vm.bind.present[id]] : ExprRef{};
}

uint8_t ArgOp(const Engine& engine, int id) { return ArgGiven(engine, id) ? engine.vm.bind.op[engine.vm.bind.present[id]] : 0; }

uint32_t ArgVarNumber(const Engine& engine, int id) {
    return ArgGiven(engine, id) ? engine.vm.bind.varNumber[engine.vm.bind.present[id]] : 0;
}

int64_t ArgVarIndex(const Engine& engine, int id) {
    return ArgGiven(engine, id) ? engine.vm.bind.varIndex[engine.vm.bind.present[id]] : 0;
}

// Operator bytes: 0 sets, 1 adds, 2 subtracts, 3 multiplies, 4 divides. Division by zero and
// unknown bytes leave `current` unchanged. INT64_MIN / -1 gives INT64_MIN, the wrapped result.
int64_t ApplyOperator(uint8_t op, int64_t current, int64_t value) {
    // Wrapping arithmetic: scripts may overflow without undefined behaviour.
    auto u = [](int64_t v) { return static_cast<uint64_t>(v); };
    switch (op) {
        case 0: return value;
        case 1: return static_cast<int64_t>(u(current) + u(value));
        case 2: return static_cast<int64_t>(u(current) - u(value));
        case 3: return static_cast<int64_t>(u(current) * u(value));
        case 4:
            if (value == 0) return current;
            if (current == INT64_MIN && value == -1) return INT64_MIN;
            return current / value;
        default: return current;
    }
}

// Example: current 5, op 2, value -10 and maximum 12 compute 15, which is clamped to 12. Bytes
// above 4 return `current` without clamping.
int64_t ApplyOperatorClamped(uint8_t op, int64_t current, int64_t value, int64_t minimum, int64_t maximum) {
    // A plain set was range-checked by the binding; computed results are clamped both ways
    // (adding a negative amount must not leave the range either).
    if (op == 0) return value;
    if (op > 4) return current;
    int64_t r = ApplyOperator(op, current, value);
    return r < minimum ? minimum : r > maximum ? maximum : r;
}

int NoOpHandler(Engine&) { return 0; }

// The records Bind reads: argCounts[k] of them, starting at firstArg[k].
std::span<const ArgumentRecord> CurrentRecords(const Engine& engine) {
    const ScriptTask* task = engine.vm.exec.currentTask;
    if (!task || !task->script) return {};
    const ProgramImage& image = task->script->image;
    const uint32_t k = engine.vm.exec.currentIp;
    if (k >= image.instructionCount) return {};
    return std::span<const ArgumentRecord>(image.args).subspan(image.firstArg[k], image.argCounts[k]);
}

// The pointer difference gives the record's index, so `r` must be an element of the current task's
// script records. A current task and script are assumed without a check.
ExprRef RecordExpr(const Engine& engine, const ArgumentRecord& r) {
    const LoadedScript& script = *engine.vm.exec.currentTask->script;
    return RecordRef(script, static_cast<size_t>(&r - script.image.args.data()));
}

}  // namespace kr

namespace kr {

// For callers that do not need to know whether the whole variable is named.
bool ArgVariable(Engine& engine, int id, uint32_t& variable, int64_t& index) {
    bool whole = false;
    return ArgVariable(engine, id, variable, index, whole);
}

// Outputs are reset first, so every false return leaves variable 0, index 0 and whole false.
bool ArgVariable(Engine& engine, int id, uint32_t& variable, int64_t& index, bool& whole) {
    variable = 0;
    index = 0;
    whole = false;
    if (!ArgGiven(engine, id)) return false;
    BindState& b = engine.vm.bind;
    int p = b.present[id];
    if (b.kind[p] == 0 || b.kind[p] == 1) {
        variable = b.varNumber[p];
        index = b.varIndex[p];
        whole = b.wholeVar[p];
        return variable != 0;
    }
    // A plain evaluation: its subscripts select the element, and the reference it leaves names
    // it (a text variable evaluates to its text without complaint).
    EvalState& e = engine.vm.eval;
    // Kinds other than 0 and 1 kept no reference at binding, so the expression is evaluated here
    // in Int mode only to obtain the reference it leaves.
    if (Evaluate(engine, EvalMode::Int, b.expr[p].bytes) != 0) return false;
    variable = e.lastRef.variable;
    index = e.lastRef.index;
    whole = e.lastRef.wholeVariable;
    return variable != 0;
}

}  // namespace kr
