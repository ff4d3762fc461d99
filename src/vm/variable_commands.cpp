// The variable commands (declarations, assignment, information) and the small system
// commands that only bind or do nothing.
#include "core/errors.h"
#include "engine/engine.h"
#include "engine/engine_loop.h"
#include "vm/binding.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {
using lang::kCmdFltDim;
using lang::kCmdFrameRate;
using lang::kCmdIntDim;
using lang::kCmdLet;
using lang::kCmdStrDim;
using lang::kCmdVarInfo;

// INTDIM, FLTDIM, STRDIM and LET share their two arguments.
constexpr int kArgVar = lang::ArgId("LET", "VAR");
constexpr int kArgValue = lang::ArgId("LET", "VALUE");
static_assert(lang::ArgId("INTDIM", "VAR") == kArgVar && lang::ArgId("FLTDIM", "VAR") == kArgVar &&
              lang::ArgId("STRDIM", "VAR") == kArgVar && lang::ArgId("INTDIM", "VALUE") == kArgValue &&
              lang::ArgId("FLTDIM", "VALUE") == kArgValue && lang::ArgId("STRDIM", "VALUE") == kArgValue);

int Dimension(Engine& engine, uint8_t command, VariableType type) {
    if (BindArguments(engine, command) != 0) return -1;
    return DimensionVariable(engine, type, ArgExpr(engine, kArgVar), ArgExpr(engine, kArgValue)) != 0 ? -1 : 0;
}
}  // namespace

int IntDimHandler(Engine& engine) { return Dimension(engine, kCmdIntDim, kVarInt); }
int FltDimHandler(Engine& engine) { return Dimension(engine, kCmdFltDim, kVarFloat); }
int StrDimHandler(Engine& engine) { return Dimension(engine, kCmdStrDim, kVarText); }

int LetHandler(Engine& engine) {
    if (BindArguments(engine, kCmdLet) != 0) return -1;
    // The operator is written with the target: NAME += value.
    uint8_t op = ArgOp(engine, kArgVar) != 0 ? ArgOp(engine, kArgVar) : ArgOp(engine, kArgValue);
    return LetStore(engine, ArgExpr(engine, kArgVar), op, ArgExpr(engine, kArgValue)) != 0 ? -1 : 0;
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
