#include "vm/statement_form.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "engine/engine.h"
#include "engine/watchdog.h"
#include "vm/call_form.h"
#include "vm/compiled_expression.h"
#include "vm/control_flow.h"
#include "vm/script_loader.h"
#include "vm/script_task.h"
#include "vm/typed_runner.h"
#include "vm/variables.h"
#include "vm/vm_state.h"
#include "core/forbidden.h"

namespace kr {

// The handlers the forms stand for: a form is decoded for an instruction whose handler is one
// of these, whatever its command's number.
int LetHandler(Engine&);
int IfHandler(Engine&);
int ElseIfHandler(Engine&);
int ElseHandler(Engine&);
int EndIfHandler(Engine&);
int NextHandler(Engine&);
int BlockAgainHandler(Engine&);
int GotoHandler(Engine&);
int GosubHandler(Engine&);
int ReturnHandler(Engine&);

namespace {

// What a form gives when it declines: no handler returns it.
constexpr int kDeclined = INT32_MIN;

int Result(bool done) { return done ? 0 : kDeclined; }

using typed::ValidType;
constexpr bool IntegerArithmetic(uint8_t type) { return typed::NumberMode(type) == EvalMode::Int; }

// A target `v[subscript]` with one computed subscript on a script variable: the number of the
// subscript's operations, between the element's opening and its closing; 0 for any other.
uint16_t ComputedSubscriptOps(const ExprRef& target) {
    const uint16_t n = target.compiledCount;
    if (n < 3 || !ValidType(target.type)) return 0;
    const CompiledOp& open = target.compiled[0];
    const CompiledOp& close = target.compiled[n - 1];
    if (open.op != lang::ExprOp::OpenElement || open.variable < kFirstScriptVariable) return 0;
    if (close.op != lang::ExprOp::CloseElement || close.i != 1) return 0;
    // The closing is the opening's own when no other element closes at the outer level.
    int depth = 0;
    for (uint16_t j = 1; j + 1 < n; ++j) {
        if (target.compiled[j].op == lang::ExprOp::OpenElement) ++depth;
        if (target.compiled[j].op == lang::ExprOp::CloseElement && --depth < 0) return 0;
    }
    return depth == 0 ? static_cast<uint16_t>(n - 2) : 0;
}

// LET reads its first two records whatever the declarations say; the target is taken directly
// when it is one script variable, alone or with one literal subscript, and its element computed
// in place when it has one computed subscript.
void DecodeLet(const LoadedScript& script, uint32_t first, StatementForm& f) {
    f.kind = StatementKind::Let;
    f.target = first;
    f.value = first + 1;
    f.storeOp = script.image.args[first].op;
    const ExprRef& value = RecordRef(script, first + 1);
    if (ValidType(value.type) && value.compiledCount == 1 && value.compiled[0].op == lang::ExprOp::PushInt64) {
        // What IntValue and FloatValue give for it.
        f.constantValue = true;
        f.constant = IntegerArithmetic(value.type) ? value.compiled[0].i : TruncateToInt64(value.compiled[0].f);
        f.constantFloat = value.compiled[0].f;
    }
    const ExprRef& target = RecordRef(script, first);
    f.subscriptOps = ComputedSubscriptOps(target);
    if (target.compiledCount != 1 || target.compiled[0].op != lang::ExprOp::ReadVariable) return;
    if (!ValidType(target.type)) return;
    const CompiledOp& read = target.compiled[0];
    if (read.variable < kFirstScriptVariable) return;
    f.variable = read.variable;
    f.element = read.element;
    f.subscript = read.i;
}

// A condition `variable op literal` with a comparison, in integer arithmetic, on one read (a
// variable, an element with a literal subscript, a call slot).
void DecodeCondition(const LoadedScript& script, uint32_t record, StatementForm& f) {
    f.value = record;
    const ExprRef& cond = RecordRef(script, record);
    if (!ValidType(cond.type) || !IntegerArithmetic(cond.type) || cond.compiledCount != 2) return;
    const CompiledOp& read = cond.compiled[0];
    const CompiledOp& op = cond.compiled[1];
    if (read.op != lang::ExprOp::ReadVariable) return;
    if (!op.immediate || op.op < lang::ExprOp::Equal || op.op > lang::ExprOp::LessEqual) return;
    f.compareRead = true;
    f.read = read;
    f.compare = op.op;
    f.constant = op.i;
}

StatementForm DecodeStatement(const LoadedScript& script, uint32_t k) {
    StatementForm f;
    const CommandHandler handler = script.programs[1][k];
    const uint32_t first = script.image.firstArg[k];
    const uint32_t count = script.image.argCounts[k];
    const std::vector<ArgumentRecord>& args = script.image.args;
    if (handler == &LetHandler && count >= 2) {
        DecodeLet(script, first, f);
    } else if (handler == &IfHandler && count >= 3) {
        f.kind = StatementKind::If;
        DecodeCondition(script, first, f);
        f.falseIp = args[first + 1].length;
        f.endIp = args[first + 2].length;
    } else if (handler == &ElseIfHandler && count >= 1) {
        f.kind = StatementKind::ElseIf;
        DecodeCondition(script, first, f);
        f.falseIp = count > 1 ? args[first + 1].length : 0;
    } else if (handler == &ElseHandler) {
        f.kind = StatementKind::Else;
    } else if (handler == &EndIfHandler) {
        f.kind = StatementKind::EndIf;
    } else if (handler == &NextHandler) {
        f.kind = StatementKind::Next;
    } else if (handler == &BlockAgainHandler && count == 0) {
        f.kind = StatementKind::BlockAgain;  // one level, nothing to bind
    } else if (handler == &GotoHandler && count >= 1 && ResolvedJumpLabel(args[first]) >= 0) {
        f.kind = StatementKind::Goto;
        f.label = ResolvedJumpLabel(args[first]);
    } else if ((handler == &GosubHandler || handler == &ReturnHandler) && k < script.calls.byInstruction.size() &&
               script.calls.byInstruction[k] >= 0) {
        f.kind = handler == &GosubHandler ? StatementKind::Gosub : StatementKind::Return;
        f.call = script.calls.byInstruction[k];
    }
    return f;
}

// The element `v[subscript]` of a number variable: the subscript in integer arithmetic, as the
// reference of the target's evaluation; false where that evaluation's compiled form declines.
bool ComputedTarget(Engine& engine, const LoadedScript& script, const StatementForm& f, VariableRecord*& rec,
                    int64_t& index) {
    if (engine.vm.loadMode || engine.vm.eval.referenceOnly) return false;
    const CompiledOp* ops = RecordRef(script, f.target).compiled;
    typed::Value subscript;
    typed::NoRef none;
    if (typed::RunTyped<true, typed::NoRef>(engine, ops + 1, f.subscriptOps, subscript, none) == 0) return false;
    rec = engine.vm.variables.find(ops[0].variable);
    return rec && (rec->type == kVarInt || rec->type == kVarFloat) && FlatIndex(*rec, &subscript.i, 1, index);
}

// The element a LET stores into, when it is one of a script variable's; false otherwise.
bool LetTarget(Engine& engine, const LoadedScript& script, const StatementForm& f, VariableRecord*& rec,
               int64_t& index) {
    uint32_t v = f.variable;
    index = 0;
    if (v == 0 && f.subscriptOps > 0) return ComputedTarget(engine, script, f, rec, index);
    if (v == 0) {
        ElementRef element;
        if (!ReferenceOf(engine, RecordRef(script, f.target), element)) return false;
        v = element.variable;
        index = element.index;
        if (v < kFirstScriptVariable) return false;
    }
    rec = engine.vm.variables.find(v);
    if (!rec) return false;
    return f.variable == 0 || !f.element || FlatIndex(*rec, &f.subscript, 1, index);
}

// Stores `value` into element `index` by the assignment operator; an element outside the array
// is skipped, as the handler skips it.
template <typename T>
void StoreElement(const VariableRecord& rec, std::vector<T>& elements, int64_t index, uint8_t op, T value,
                  T (*apply)(uint8_t, T, T)) {
    if (!rec.validIndex(index)) return;
    T& element = elements[static_cast<size_t>(index)];
    // = and += in place, the other operators through the table.
    if (op == kStoreSet) {
        element = value;
    } else if (op == kStoreAdd) {
        if constexpr (std::is_same_v<T, int64_t>) element = arith::IntAdd(element, value);
        else element = arith::FloatAdd(element, value);
    } else {
        element = apply(op, element, value);
    }
}

// LET into a number element, or into a text element the target names directly: the handler's
// result, or kDeclined.
int Let(Engine& engine, const LoadedScript& script, const StatementForm& f) {
    VariableRecord* rec = nullptr;
    int64_t index = 0;
    if (!LetTarget(engine, script, f, rec, index)) return kDeclined;
    const ExprRef& value = RecordRef(script, f.value);
    switch (rec->type) {
        case kVarInt: {
            int64_t n = f.constant;
            if (!f.constantValue && !typed::IntValueOf(engine, value, n)) return kDeclined;
            StoreElement(*rec, rec->ints, index, f.storeOp, n, &ApplyIntStoreOperator);
            return 0;
        }
        case kVarFloat: {
            double d = f.constantFloat;
            if (!f.constantValue && !typed::FloatValueOf(engine, value, d)) return kDeclined;
            StoreElement(*rec, rec->floats, index, f.storeOp, d, &ApplyFloatStoreOperator);
            return 0;
        }
        case kVarText: return f.variable != 0 ? LetText(engine, f.variable, index, f.storeOp, value) : kDeclined;
        default: return kDeclined;
    }
}

// The value of a condition: a comparison of one read with a literal in place, any other by its
// compiled form. False when it declines.
bool Condition(Engine& engine, const LoadedScript& script, const StatementForm& f, int64_t& cond) {
    if (f.compareRead && !engine.vm.loadMode && !engine.vm.eval.referenceOnly) {
        typed::Value read;
        typed::NoRef none;
        if (typed::ReadTyped<true>(engine, typed::Records(engine.vm.variables.records), f.read, read, none)) {
            cond = read.i;
            return typed::IntBinary(f.compare, cond, f.constant);
        }
    }
    return typed::IntValueOf(engine, RecordRef(script, f.value), cond);
}

// IF: opens the block and goes past the branch when the condition is false.
bool If(Engine& engine, ScriptTask& t, uint32_t k, const StatementForm& f) {
    if (t.condDepth + 1 >= kNestingLevels) return false;
    int64_t cond;
    if (!Condition(engine, *t.script, f, cond)) return false;
    OpenBlock(t, k, f.endIp);
    if (cond == 0) SkipBranch(t, f.falseIp, f.endIp);
    return true;
}

bool ElseIf(Engine& engine, ScriptTask& t, const StatementForm& f) {
    if (t.condDepth <= 0) return false;
    int64_t cond;
    if (!Condition(engine, *t.script, f, cond)) return false;
    if (cond == 0) SkipBranch(t, f.falseIp, BlockEnd(t));
    return true;
}

// ELSE, ENDIF, NEXT and BLOCKAGAIN (one level) in an open block or loop; the handler reports
// the others.
bool Else(ScriptTask& t) {
    if (t.condDepth <= 0) return false;
    t.ip = BlockEnd(t);
    return true;
}

bool EndIf(ScriptTask& t) {
    if (t.condDepth <= 0) return false;
    CloseBlock(t);
    return true;
}

bool Next(ScriptTask& t) {
    if (t.loopDepth <= 0) return false;
    NextPass(t);
    return true;
}

bool BlockAgain(ScriptTask& t) {
    if (t.condDepth <= 0) return false;
    RepeatBlock(t, t.condDepth);
    return true;
}

// The form's result, or kDeclined.
int RunForm(Engine& engine, ScriptTask& t, uint32_t k, const StatementForm& f) {
    switch (f.kind) {
        case StatementKind::Handler: return kDeclined;
        case StatementKind::Let: return Let(engine, *t.script, f);
        case StatementKind::If: return Result(If(engine, t, k, f));
        case StatementKind::ElseIf: return Result(ElseIf(engine, t, f));
        case StatementKind::Else: return Result(Else(t));
        case StatementKind::EndIf: return Result(EndIf(t));
        case StatementKind::Next: return Result(Next(t));
        case StatementKind::BlockAgain: return Result(BlockAgain(t));
        case StatementKind::Goto: return GotoLabel(engine, t, f.label);
        case StatementKind::Gosub:
            // A call too deep is reported by the handler.
            if (t.callDepth + 1 >= kNestingLevels) return kDeclined;
            return CallWithForm(engine, t, t.script->calls.forms[static_cast<size_t>(f.call)]);
        case StatementKind::Return:
            // At level 0 the handler ends the task or reports.
            if (t.callDepth <= 0) return kDeclined;
            return ReturnWithForm(engine, t, t.script->calls.forms[static_cast<size_t>(f.call)]);
    }
    return kDeclined;
}

}  // namespace

std::vector<StatementForm> DecodeStatements(const LoadedScript& script, bool decode) {
    std::vector<StatementForm> forms(static_cast<size_t>(script.image.instructionCount) + 1);
    for (uint32_t k = 0; decode && k < script.image.instructionCount; ++k) forms[k] = DecodeStatement(script, k);
    return forms;
}

void RunSlice(Engine& engine, ScriptTask& task) {
    ExecState& x = engine.vm.exec;
    const bool debug = engine.config.debugFeatures != 0;
    for (;;) {
        const LoadedScript* script = task.script;
        if (!script) return;
        // Past the last instruction the guard entry of the program reports the error.
        const uint32_t k = std::min(task.ip, script->image.instructionCount);
        task.ip = k + 1;
        x.currentIp = k;
        int result;
        if (x.runInBackground || !x.inactivePause) {
            result = RunForm(engine, task, k, script->statements[k]);
            if (result == kDeclined) result = script->programs[1][k](engine);
        } else {
            result = script->programs[0][k](engine);
        }
        if (debug) CornerEscape(engine);
        if (--engine.watchdog.countdown == 0) WatchdogCheck(engine);
        if (result != 0 || engine.core.quitRequested) return;
    }
}

}  // namespace kr
