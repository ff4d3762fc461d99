// Control flow: condition blocks, counted loops, jumps, calls with parameters and results,
// and the end of the game. Jump targets are instruction indexes the compiler stored in the
// length fields of extra argument records, or labels.
#include "core/errors.h"
#include "engine/engine.h"
#include "vm/binding.h"
#include "vm/call_form.h"
#include "vm/control_flow.h"
#include "vm/compiled_expression.h"
#include "vm/script_loader.h"
#include "vm/script_task.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// BLOCKBREAK, BLOCKAGAIN, LOOPBREAK and LOOPAGAIN share their one argument.
constexpr int kArgLevels = lang::ArgId("BLOCKBREAK", "LEVELS");
// Levels relies on this: it binds whichever of the four commands ran and then reads the one id.
static_assert(lang::ArgId("BLOCKAGAIN", "LEVELS") == kArgLevels && lang::ArgId("LOOPBREAK", "LEVELS") == kArgLevels &&
              lang::ArgId("LOOPAGAIN", "LEVELS") == kArgLevels);
constexpr int kArgCallLabel = lang::ArgId("GOSUB", "LABEL");

using lang::kCmdBlockAgain;
using lang::kCmdBlockBreak;
using lang::kCmdElse;
using lang::kCmdElseIf;
using lang::kCmdEnd;
using lang::kCmdEndIf;
using lang::kCmdGosub;
using lang::kCmdIf;
using lang::kCmdLabelInfo;
using lang::kCmdLoop;
using lang::kCmdLoopAgain;
using lang::kCmdLoopBreak;
using lang::kCmdReturn;

// The task the engine is running now; every handler here assumes one is set.
ScriptTask& Task(Engine& engine) { return *engine.vm.exec.currentTask; }

// The expression of the current instruction's first argument record, with its compiled form
// (the caller has checked that the record exists).
const ExprRef& FirstExpr(Engine& engine) {
    const LoadedScript& script = *Task(engine).script;
    return RecordRef(script, script.image.firstArg[engine.vm.exec.currentIp]);
}

// Reports error 101300 for a command with no open `opener` (ELSE without IF, for example), naming
// the command twice and then the opener, and returns what ScriptError returns.
int NotOpen(Engine& engine, uint8_t command, uint8_t opener) {
    std::string_view name = CommandName(engine, command);
    return ScriptError(engine, 101300, true, {FormatArg(name), FormatArg(name), FormatArg(CommandName(engine, opener))});
}

// Reports error 101600 for nesting past the limit, with 64 as the limit in the message.
int TooDeep(Engine& engine, uint8_t command) {
    std::string_view name = CommandName(engine, command);
    return ScriptError(engine, 101600, true, {FormatArg(name), FormatArg(name), FormatArg(64)});
}

// 0, or -1 when the label's script cannot be loaded (reported, with stop).
int JumpToLabel(Engine& engine, ScriptTask& t, const LabelEntry& l) {
    // The instruction index is set first; it belongs to the label's script, which is entered only
    // when it differs from the task's current one.
    t.ip = l.instructionIndex;
    if (l.scriptNumber != t.scriptNumber && !EnterScript(engine, t, l.scriptNumber)) return -1;
    return 0;
}

// Fills the ten slots of `slots` from the bound arguments: integer j from id intBase + j,
// floating j (unevaluated) from floatBase + j, text j from textBase + j.
int FillSlots(Engine& engine, CallSlots& slots, SlotIds ids) {
    // Slots up to m, the highest j for which any of the three kinds is given, are filled and the
    // rest stay cleared: integer 1 and text 3 give m = 3, with slot 2 cleared and not present.
    const auto [intBase, floatBase, textBase] = ids;
    const BindState& b = engine.vm.bind;
    auto given = [&](int id) { return b.present[static_cast<size_t>(id)] != 0; };
    int m = 0;
    for (int j = 1; j <= 10; ++j)
        if (given(intBase + j) || given(floatBase + j) || given(textBase + j)) m = j;
    // Floating parameters are evaluated after the binding; copy what the binding left first.
    slots.clearAllBut(0);
    for (int j = 1; j <= m; ++j) {
        CallSlot& s = slots[j];
        // An integer wins over text and over a floating value for the same j.
        if (given(intBase + j)) {
            s.i = ArgValue(engine, intBase + j);
            s.present = 1;
        } else if (given(textBase + j)) {
            s.text.assign(ArgString(engine, textBase + j));
            s.present = 1;
        }
    }
    for (int j = 1; j <= m; ++j) {
        // The floating value is evaluated whenever no integer is given, so a slot given both text
        // and floating keeps the text and also gets f.
        if (given(intBase + j) || !given(floatBase + j)) continue;
        ExprRef e = ArgExpr(engine, floatBase + j);
        e.type = kExprFloat;
        double v = 0;
        // A failed evaluation returns at once, leaving the slots already filled as they are.
        if (FloatEval(engine, e, v) != 0) return -1;
        slots[j].f = v;
        slots[j].present = 1;
    }
    return 0;
}

// -1 when binding fails, else LEVELS clamped to -1..1000 (5000 gives 1000), or 1 when not given.
// Callers stop only on -1 with a quit pending, and treat every n <= 0 as doing nothing.
int Levels(Engine& engine, uint8_t command) {
    if (BindArguments(engine, command) != 0) return -1;
    return ArgGiven(engine, kArgLevels) ? static_cast<int>(std::clamp<int64_t>(ArgValue(engine, kArgLevels), -1, 1000)) : 1;
}

}  // namespace

int EndHandler(Engine& engine) {
    if (BindArguments(engine, kCmdEnd) != 0) return -1;
    constexpr int kRestart = lang::ArgId("END", "RESTART");
    // Only the low byte counts: RESTART 256 leaves restartOnExit false.
    if (ArgGiven(engine, kRestart)) engine.core.restartOnExit = (ArgValue(engine, kRestart) & 0xFF) != 0;
    // Only the quit request is set here; the handler itself returns 0.
    engine.core.quitRequested.set();
    return 0;
}

// The label a jump names by a computed text: -1 after a report. Apart from the jump, so that a
// jump to a resolved label keeps a small stack frame.
[[gnu::noinline]] static int LabelAtRunTime(Engine& engine, const ArgumentRecord& record) {
    TextBuffer text;
    // The first argument evaluated as text; -1 when evaluation fails, with no second report here.
    if (TextEval(engine, 1, RecordExpr(engine, record).bytes, text) < 0) return -1;
    const int label = FindLabel(engine, text.view());
    // An unknown name is reported with error 108180 and the text, as GOTO with no arguments is
    // with an empty name.
    if (label < 0) return ScriptError(engine, 108180, true, {FormatArg(text.view())});
    return label;
}

int GotoHandler(Engine& engine) {
    ScriptTask& t = Task(engine);
    auto records = CurrentRecords(engine);
    if (records.empty()) return ScriptError(engine, 108180, true, {FormatArg("")});
    // A negative value means the label was not resolved ahead of time, so its name is evaluated
    // now.
    int label = ResolvedJumpLabel(records[0]);
    if (label < 0) label = LabelAtRunTime(engine, records[0]);
    if (label < 0) return -1;
    return GotoLabel(engine, t, label);
}

int GotoLabel(Engine& engine, ScriptTask& t, int label) {
    const LabelEntry& l = engine.vm.labels.labels[static_cast<size_t>(label)];
    // Label depths count from the start of a call level, so the depths saved when the current call
    // was entered are added: a label at block depth 2 reached inside a call made at depth 3 gives
    // 5.
    int32_t cond = l.conditionDepth, loop = l.loopDepth;
    if (t.callDepth > 0) {
        cond += t.callCondDepth[t.callDepth - 1];
        loop += t.callLoopDepth[t.callDepth - 1];
    }
    // Both limits are checked before anything is written, so after a report the task's depths are
    // unchanged.
    if (cond > 63) return TooDeep(engine, kCmdIf);
    if (loop > 63) return TooDeep(engine, kCmdLoop);
    t.condDepth = cond;
    t.loopDepth = loop;
    return JumpToLabel(engine, t, l);
}

namespace {

// Saves the return point of a call at the current level and jumps to `label`.
int EnterCall(Engine& engine, ScriptTask& t, int label) {
    // The caller must have checked that callDepth + 1 is below kNestingLevels. The entries saved
    // are those of the current callDepth, and the return resumes at the instruction after the
    // call.
    const int level = t.callDepth;
    t.returnIp[level] = engine.vm.exec.currentIp + 1;
    t.returnScript[level] = t.scriptNumber;
    t.callLine[level] = TaskLine(t, engine.vm.exec.currentIp);
    t.callCondDepth[level] = static_cast<int8_t>(t.condDepth);
    t.callLoopDepth[level] = static_cast<int8_t>(t.loopDepth);
    t.callDepth = level + 1;
    return JumpToLabel(engine, t, engine.vm.labels.labels[static_cast<size_t>(label)]);
}

// Leaves the current call level for its return point.
int LeaveCall(Engine& engine, ScriptTask& t) {
    // Decremented first, so the entries read are the ones EnterCall saved for this call.
    t.callDepth -= 1;
    t.ip = t.returnIp[t.callDepth];
    if (t.returnScript[t.callDepth] != t.scriptNumber && !EnterScript(engine, t, t.returnScript[t.callDepth])) return -1;
    return 0;
}

}  // namespace

int CallWithForm(Engine& engine, ScriptTask& t, const CallForm& form) {
    // The new level's slots are written in place: expressions read the current level's.
    if (FillSlotsFromForm(engine, *t.script, form, t.callParams[t.callDepth + 1]) != 0) return -1;
    return EnterCall(engine, t, form.label);
}

int ReturnWithForm(Engine& engine, ScriptTask& t, const CallForm& form) {
    // Results go to the caller's level, callDepth - 1, before the level is left; a failure leaves
    // the task inside the call.
    if (FillSlotsFromForm(engine, *t.script, form, t.callResults[t.callDepth - 1]) != 0) return -1;
    return LeaveCall(engine, t);
}

int GosubHandler(Engine& engine) {
    ScriptTask& t = Task(engine);
    // The decoded form; a call too deep takes the general path, which reports it after binding.
    if (const CallForm* form = CallFormAt(*t.script, engine.vm.exec.currentIp); form && t.callDepth + 1 < kNestingLevels)
        return CallWithForm(engine, t, *form);
    if (BindCallArguments(engine, kCmdGosub) != 0) return -1;
    if (t.callDepth + 1 >= kNestingLevels) return TooDeep(engine, kCmdGosub);
    if (FillSlots(engine, t.callParams[t.callDepth + 1], kGosubSlotIds) != 0) return -1;
    int label = -1;
    auto records = CurrentRecords(engine);
    // Only the first LABEL record is looked at; a resolved value of 0 means not resolved ahead of
    // time.
    for (const ArgumentRecord& r : records) {
        if (r.id != kArgCallLabel) continue;
        uint16_t resolved = ResolvedCallLabel(r);
        if (resolved != 0) label = resolved;
        break;
    }
    // An unresolved label is looked up by its bound text and reported with error 108180 when not
    // found.
    if (label <= 0) {
        label = FindLabel(engine, ArgString(engine, kArgCallLabel));
        if (label < 0) return ScriptError(engine, 108180, true, {FormatArg(ArgString(engine, kArgCallLabel))});
    }
    return EnterCall(engine, t, label);
}

int ReturnHandler(Engine& engine) {
    ScriptTask& t = Task(engine);
    // The decoded form; at call level 0 the general path binds and then ends the task or reports.
    if (const CallForm* form = CallFormAt(*t.script, engine.vm.exec.currentIp); form && t.callDepth > 0)
        return ReturnWithForm(engine, t, *form);
    if (BindArguments(engine, kCmdReturn) != 0) return -1;
    // At call level 0 a system task gets the not-open report for RETURN without GOSUB; any other
    // task is ended, with -1 returned.
    if (t.callDepth <= 0) {
        if (t.isSystemTask) return NotOpen(engine, kCmdReturn, kCmdGosub);
        EndTask(engine, engine.vm.exec.currentTaskNode);
        return -1;
    }
    // Results go to the caller's level before leaving, as in ReturnWithForm.
    if (FillSlots(engine, t.callResults[t.callDepth - 1], kReturnSlotIds) != 0) return -1;
    return LeaveCall(engine, t);
}

int IfHandler(Engine& engine) {
    ScriptTask& t = Task(engine);
    auto records = CurrentRecords(engine);
    // IF needs its condition record, its next-branch record and its end record; fewer is reported
    // with error 900030.
    if (records.size() < 3) return ScriptError(engine, 900030, true);
    if (t.condDepth + 1 >= kNestingLevels) return TooDeep(engine, kCmdIf);
    // The block is opened before the condition is tested, so a false condition jumps with the
    // block already open and its end recorded for ELSE, ELSEIF and BLOCKBREAK.
    OpenBlock(t, engine.vm.exec.currentIp, records[2].length);
    int64_t cond = 0;
    if (IntValue(engine, FirstExpr(engine), cond) != 0) return -1;
    // records[1].length is the next branch, 0 when there is none, in which case the jump goes to
    // the end at records[2].length.
    if (cond == 0) SkipBranch(t, records[1].length, records[2].length);
    return 0;
}

int ElseHandler(Engine& engine) {
    ScriptTask& t = Task(engine);
    if (t.condDepth <= 0) return NotOpen(engine, kCmdElse, kCmdIf);
    // Goes to the innermost block's end and leaves condDepth as it is.
    t.ip = BlockEnd(t);
    return 0;
}

int ElseIfHandler(Engine& engine) {
    ScriptTask& t = Task(engine);
    if (t.condDepth <= 0) return NotOpen(engine, kCmdElseIf, kCmdIf);
    auto records = CurrentRecords(engine);
    // An ELSEIF without records returns without testing or jumping.
    if (records.empty()) return 0;
    int64_t cond = 0;
    if (IntValue(engine, FirstExpr(engine), cond) != 0) return -1;
    // A false condition goes to the next branch when a second record names one, otherwise to the
    // block's end.
    if (cond == 0) SkipBranch(t, records.size() > 1 ? records[1].length : 0, BlockEnd(t));
    return 0;
}

int EndIfHandler(Engine& engine) {
    ScriptTask& t = Task(engine);
    if (t.condDepth <= 0) return NotOpen(engine, kCmdEndIf, kCmdIf);
    CloseBlock(t);
    return 0;
}

int BlockBreakHandler(Engine& engine) {
    int n = Levels(engine, kCmdBlockBreak);
    if (n < 0 && engine.core.quitRequested) return -1;
    if (n <= 0) return 0;
    ScriptTask& t = Task(engine);
    // d is the depth of the block left: with three open blocks, LEVELS 1 gives 3 and LEVELS 2
    // gives 2. condDepth becomes d, keeping that block open at its end, and loopDepth returns to
    // its value when the block opened.
    int d = t.condDepth - n + 1;
    if (d <= 0) return NotOpen(engine, kCmdBlockBreak, kCmdIf);
    t.condDepth = d;
    t.ip = t.blockEndIp[d - 1];
    t.loopDepth = t.blockLoopDepth[d - 1];
    return 0;
}

int BlockAgainHandler(Engine& engine) {
    int n = Levels(engine, kCmdBlockAgain);
    if (n < 0 && engine.core.quitRequested) return -1;
    if (n <= 0) return 0;
    ScriptTask& t = Task(engine);
    int d = t.condDepth - n + 1;
    if (d <= 0) return NotOpen(engine, kCmdBlockAgain, kCmdIf);
    // Back at its IF with depth d - 1, so the IF opens block d again and retests its condition.
    RepeatBlock(t, d);
    return 0;
}

int LoopHandler(Engine& engine) {
    if (BindArguments(engine, kCmdLoop) != 0) return -1;
    ScriptTask& t = Task(engine);
    auto records = CurrentRecords(engine);
    if (records.size() < 2) return ScriptError(engine, 900030, true);
    // k indexes the new loop's entries.
    int k = t.loopDepth;
    if (k + 1 >= kNestingLevels) return TooDeep(engine, kCmdLoop);
    int64_t count = 0;
    if (IntValue(engine, FirstExpr(engine), count) != 0) return -1;
    // Passes restart at the instruction after LOOP; records[1].length is the loop's end.
    t.loopStartIp[k] = engine.vm.exec.currentIp + 1;
    t.loopCondDepth[k] = static_cast<int8_t>(t.condDepth);
    t.loopEndIp[k] = records[1].length;
    // The counter starts at 1 and NextPass goes on while it is below the limit, or forever with
    // -1: a count of 3 gives passes 1, 2 and 3.
    t.loopCounter[k] = 1;
    t.loopLimit[k] = count;
    t.loopDepth = k + 1;
    // A count of 0 jumps straight to the end with counter and limit 0 and the loop still open, so
    // a NEXT there finds no pass left and closes it.
    if (count == 0) {
        t.loopCounter[k] = 0;
        t.loopLimit[k] = 0;
        t.ip = t.loopEndIp[k];
    }
    return 0;
}

int NextHandler(Engine& engine) {
    ScriptTask& t = Task(engine);
    // NEXT with no open loop is reported with error 108120.
    if (t.loopDepth <= 0) return ScriptError(engine, 108120, true);
    NextPass(t);
    return 0;
}

int LoopLeave(Engine& engine, uint8_t command, bool again) {
    int n = Levels(engine, command);
    if (n < 0 && engine.core.quitRequested) return -1;
    if (n <= 0) return 0;
    ScriptTask& t = Task(engine);
    // d is the depth of the loop left, counted as in BLOCKBREAK; blocks opened inside it are
    // dropped by restoring the condDepth saved when it opened.
    int d = t.loopDepth - n + 1;
    if (d <= 0) return NotOpen(engine, command, kCmdLoop);
    t.loopDepth = d;
    t.ip = t.loopEndIp[d - 1];
    t.condDepth = t.loopCondDepth[d - 1];
    // LOOPBREAK zeroes counter and limit so a NEXT at the end closes the loop; LOOPAGAIN keeps
    // them, so that NEXT starts another pass unless the last is done.
    if (!again) {
        t.loopCounter[d - 1] = 0;
        t.loopLimit[d - 1] = 0;
    }
    return 0;
}

int LoopBreakHandler(Engine& engine) { return LoopLeave(engine, kCmdLoopBreak, false); }
int LoopAgainHandler(Engine& engine) { return LoopLeave(engine, kCmdLoopAgain, true); }

int LabelInfoHandler(Engine& engine) {
    if (BindArguments(engine, kCmdLabelInfo) != 0) return -1;
    // Nothing is done unless EXISTS is given.
    if (!ArgGiven(engine, lang::ArgId("LABELINFO", "EXISTS"))) return 0;
    bool found = FindLabel(engine, ArgString(engine, lang::ArgId("LABELINFO", "LABEL"))) >= 0;
    uint32_t v = 0;
    int64_t i = 0;
    // A RESULT that cannot be taken as a variable stops the handler with -1 only when a quit is
    // pending.
    if (!ArgVariable(engine, lang::ArgId("LABELINFO", "RESULT"), v, i)) return engine.core.quitRequested ? -1 : 0;
    const VariableRecord* rec = FindVariable(engine, v);
    if (!rec || !rec->validIndex(i)) return 0;  // an invalid element is ignored
    // Stores 1 or 0 in the variable's own arithmetic.
    int r = rec->type == kVarFloat ? StoreFloat(engine, v, i, found ? 1.0 : 0.0) : StoreInt(engine, v, i, found ? 1 : 0);
    return r < 0 ? -1 : 0;
}

}  // namespace kr
