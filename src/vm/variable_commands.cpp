// The variable commands (declarations, assignment, information) and the small system
// commands that only bind or do nothing.
#include "core/errors.h"
#include "engine/engine.h"
#include "engine/engine_loop.h"
#include "vm/binding.h"
#include "vm/compiled_expression.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {
using lang::kCmdFrameRate;
using lang::kCmdVarInfo;

// INTDIM, FLTDIM, STRDIM and LET read their first two argument records directly, whatever
// the game's declarations say of them: the target (with its sizes as subscripts, for the
// declarations) and the value. A missing record reads as an empty expression.
struct TargetAndValue {
    const ExprRef* target;
    const ExprRef* value;
    uint8_t op = 0;  // the target record's assignment operator
};
TargetAndValue FirstTwoRecords(Engine& engine) {
    static const ExprRef kMissing{};
    TargetAndValue tv{&kMissing, &kMissing};
    const ScriptTask* task = engine.vm.exec.currentTask;
    const uint32_t k = engine.vm.exec.currentIp;
    if (!task || !task->script || k >= task->script->image.instructionCount) return tv;
    const LoadedScript& script = *task->script;
    const uint32_t first = script.image.firstArg[k];
    const uint8_t count = script.image.argCounts[k];
    if (count > 0) {
        tv.target = &RecordRef(script, first);
        tv.op = script.image.args[first].op;
    }
    if (count > 1) tv.value = &RecordRef(script, first + 1);
    return tv;
}

int Dimension(Engine& engine, VariableType type) {
    const TargetAndValue tv = FirstTwoRecords(engine);
    return DimensionVariable(engine, type, *tv.target, *tv.value) != 0 ? -1 : 0;
}
}  // namespace

int IntDimHandler(Engine& engine) { return Dimension(engine, kVarInt); }
int FltDimHandler(Engine& engine) { return Dimension(engine, kVarFloat); }
int StrDimHandler(Engine& engine) { return Dimension(engine, kVarText); }

int LetHandler(Engine& engine) {
    const TargetAndValue tv = FirstTwoRecords(engine);
    return LetStore(engine, *tv.target, tv.op, *tv.value) != 0 ? -1 : 0;
}

int VarInfoHandler(Engine& engine) {
    if (BindArguments(engine, kCmdVarInfo) != 0) return -1;
    VarInfoQuery q;
    if (!ArgVariable(engine, lang::ArgId("VARINFO", "VAR"), q.variable, q.index)) return ScriptError(engine, 108010, true);
    for (int id = kInfoType; id <= kInfoFind; ++id) {
        if (ArgGiven(engine, id)) {
            q.selector = id;
            break;
        }
    }
    q.findInt = ArgValue(engine, lang::ArgId("VARINFO", "FINDINT"));
    q.findFloat = ArgValue(engine, lang::ArgId("VARINFO", "FINDFLOAT"));
    q.findText = ArgString(engine, lang::ArgId("VARINFO", "FINDTEXT"));
    q.from = ArgValue(engine, lang::ArgId("VARINFO", "FROM"));
    int64_t answer = 0;
    int r = VariableInfo(engine, q, answer);
    if (r <= 0) return r < 0 ? -1 : 0;
    uint32_t v = 0;
    int64_t i = 0;
    if (!ArgVariable(engine, lang::ArgId("VARINFO", "RESULT"), v, i)) return 0;
    const VariableRecord* rec = FindVariable(engine, v);
    int s = rec && rec->type == kVarFloat ? StoreFloat(engine, v, i, static_cast<double>(answer))
                                          : StoreInt(engine, v, i, answer);
    return s < 0 ? -1 : 0;
}

int FrameRateHandler(Engine& engine) {
    if (BindArguments(engine, kCmdFrameRate) != 0) return -1;
    constexpr int kFps = lang::ArgId("FRAMERATE", "FPS"), kSkip = lang::ArgId("FRAMERATE", "SKIP");
    if (ArgGiven(engine, kFps)) SetFrameRate(engine, static_cast<int32_t>(ArgValue(engine, kFps)));
    if (ArgGiven(engine, kSkip)) engine.core.frameSkipEnabled = ArgValue(engine, kSkip) != 0 ? 1 : 0;
    return 0;
}

}  // namespace kr
