// The variable commands (declarations, assignment, information) and the small system
// commands that only bind or do nothing.
#include "core/engine.h"
#include "core/engine_loop.h"
#include "vm/binding.h"
#include "vm/errors.h"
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

int Dimension(Engine& engine, uint8_t command, VariableType type) {
    if (BindArguments(engine, command) != 0) return -1;
    return DimensionVariable(engine, type, ArgExpr(engine, 0), ArgExpr(engine, 1)) != 0 ? -1 : 0;
}
}  // namespace

int IntDimHandler(Engine& engine) { return Dimension(engine, kCmdIntDim, kVarInt); }
int FltDimHandler(Engine& engine) { return Dimension(engine, kCmdFltDim, kVarFloat); }
int StrDimHandler(Engine& engine) { return Dimension(engine, kCmdStrDim, kVarText); }

int LetHandler(Engine& engine) {
    if (BindArguments(engine, kCmdLet) != 0) return -1;
    // The operator is written with the target: NAME += value.
    uint8_t op = ArgOp(engine, 0) != 0 ? ArgOp(engine, 0) : ArgOp(engine, 1);
    return LetStore(engine, ArgExpr(engine, 0), op, ArgExpr(engine, 1)) != 0 ? -1 : 0;
}

int VarInfoHandler(Engine& engine) {
    if (BindArguments(engine, kCmdVarInfo) != 0) return -1;
    VarInfoQuery q;
    if (!ArgVariable(engine, 0, q.variable, q.index)) return ScriptError(engine, 108010, true);
    for (int id = kInfoType; id <= kInfoFind; ++id) {
        if (ArgGiven(engine, id)) {
            q.selector = id;
            break;
        }
    }
    q.findInt = ArgValue(engine, 15);
    q.findFloat = ArgValue(engine, 16);
    q.findText = ArgString(engine, 17);
    q.from = ArgValue(engine, 18);
    int64_t answer = 0;
    int r = VariableInfo(engine, q, answer);
    if (r <= 0) return r < 0 ? -1 : 0;
    uint32_t v = 0;
    int64_t i = 0;
    if (!ArgVariable(engine, 1, v, i)) return 0;
    const VariableRecord* rec = FindVariable(engine, v);
    int s = rec && rec->type == kVarFloat ? StoreFloat(engine, v, i, static_cast<double>(answer))
                                          : StoreInt(engine, v, i, answer);
    return s < 0 ? -1 : 0;
}

int FrameRateHandler(Engine& engine) {
    if (BindArguments(engine, kCmdFrameRate) != 0) return -1;
    if (ArgGiven(engine, 0)) SetFrameRate(engine, static_cast<int32_t>(ArgValue(engine, 0)));
    if (ArgGiven(engine, 1)) engine.core.frameSkipEnabled = ArgValue(engine, 1) != 0 ? 1 : 0;
    return 0;
}

}  // namespace kr
