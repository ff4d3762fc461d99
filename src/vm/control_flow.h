#pragma once
// The steps of condition blocks and counted loops on a task's state, shared by their handlers and
// by the statement forms that run them in place. Each step assumes what its caller has checked:
// room for another block, or an open block or loop.
#include <cstdint>

#include "vm/script_task.h"

namespace kr {

struct Engine;

// GOTO's jump to label `label` (an index into the label table): the block and loop depths
// become the label's inside the current call level. 0, or -1 after a report (too deep, or the
// label's script cannot be loaded).
[[nodiscard]] int GotoLabel(Engine& engine, ScriptTask& t, int label);

// IF at instruction `ip` opens a block whose end is `endIp`.
inline void OpenBlock(ScriptTask& t, uint32_t ip, uint32_t endIp) {
    const int d = t.condDepth;
    t.blockStartIp[d] = ip;
    t.blockLoopDepth[d] = static_cast<int8_t>(t.loopDepth);
    t.blockEndIp[d] = endIp;
    t.condDepth = d + 1;
}

// A false condition of IF or ELSEIF: on to the next branch `nextIp`, or to `endIp` when 0.
inline void SkipBranch(ScriptTask& t, uint32_t nextIp, uint32_t endIp) { t.ip = nextIp != 0 ? nextIp : endIp; }

// The end of the innermost block (where ELSE and a false last ELSEIF go).
inline uint32_t BlockEnd(const ScriptTask& t) { return t.blockEndIp[t.condDepth - 1]; }

// ENDIF closes the innermost block.
inline void CloseBlock(ScriptTask& t) {
    t.condDepth -= 1;
    t.blockEndIp[t.condDepth] = 0;
}

// BLOCKAGAIN: back to the test of block `d` (1 the outermost), closing it and those inside.
inline void RepeatBlock(ScriptTask& t, int d) {
    t.ip = t.blockStartIp[d - 1];
    t.loopDepth = t.blockLoopDepth[d - 1];
    t.condDepth = d - 1;
}

// NEXT: the innermost loop's next pass, or its end after the last.
inline void NextPass(ScriptTask& t) {
    const int k = t.loopDepth - 1;
    if (t.loopLimit[k] == -1 || t.loopCounter[k] < t.loopLimit[k]) {
        t.loopCounter[k] += 1;
        t.ip = t.loopStartIp[k];
        t.condDepth = t.loopCondDepth[k];
    } else {
        t.loopDepth = k;
        t.loopCounter[k] = 0;
        t.loopLimit[k] = 0;
        t.loopStartIp[k] = 0;
    }
}

}  // namespace kr
