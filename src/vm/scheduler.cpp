// The scheduler: runs the task tree once per pass, gives each runnable task a slice of
// instructions, and carries out the task commands.
#include <algorithm>

#include "core/errors.h"
#include "core/sjis.h"
#include "engine/engine.h"
#include "engine/engine_loop.h"
#include "platform/system.h"
#include "vm/binding.h"
#include "vm/script_loader.h"
#include "vm/script_task.h"
#include "vm/statement_form.h"
#include "vm/variables.h"
#include "text/message_text.h"
#include "core/forbidden.h"

namespace kr {

namespace {

using lang::kCmdTask;
using lang::kCmdTaskEnd;
using lang::kCmdTaskInfo;
using lang::kCmdWait;

}  // namespace

// Samples the mouse only on every 1024th instruction. A sample near a corner sets one bit of
// cornerMask: 1 for top left, 2 for bottom left, 4 for top right and 8 for bottom right. Once all
// four bits are set, in any order and over any number of samples, the mask is cleared and a yes/no
// box is shown. Only Yes requests a quit.
void CornerEscape(Engine& engine) {
    ExecState& x = engine.vm.exec;
    if (++x.instructionCount % 1024 != 0) return;
    int32_t cx = 0, cy = 0;
    // A failed cursor read skips the sample, but the instruction is still counted.
    if (!engine.platform.readScreenCursor(cx, cy)) return;
    DesktopInfo d = engine.platform.desktop();
    // A corner means within 8 pixels of both edges: on a 640 by 480 desktop the bottom-right test
    // needs cx >= 631 and cy >= 471. The corners are tested in a fixed order, so one sample sets
    // at most one bit.
    if (cx <= 8 && cy <= 8) {
        x.cornerMask |= 1;
    } else if (cx <= 8 && cy >= d.height - 9) {
        x.cornerMask |= 2;
    } else if (cx >= d.width - 9 && cy <= 8) {
        x.cornerMask |= 4;
    } else if (cx >= d.width - 9 && cy >= d.height - 9) {
        x.cornerMask |= 8;
    }
    if (x.cornerMask != 15) return;
    // The mask is cleared before asking, so answering No starts the detection over instead of
    // asking again on the next sample.
    x.cornerMask = 0;
    MessageBoxResult answer = engine.platform.messageBox(
        0, "[デバッグ機能]", "マウスによる画面四隅への移動を検出しました。\n\n強制的に終了します。よろしいですか？",
        MessageBoxButtons::YesNo, MessageBoxIcon::Information);
    if (answer == MessageBoxResult::Yes) engine.core.quitRequested.set();
}

namespace {

// Resolves a task name to a node of the task tree. A null result with failed false means the path
// is valid but names no node yet, and TaskHandler then creates one. A result with failed true
// means the error has already been reported.
TreeItem* TaskNodeByName(Engine& engine, std::string_view name, std::string& path, bool& failed) {
    failed = false;
    int kind = ResolveObjectPath(engine.errors, path, name, engine.trees.tasks.basePath, false);
    if (kind < 0) {
        failed = true;
        return nullptr;
    }
    // Kind 1 from ResolveObjectPath is refused for task names and reported as error 101293, with
    // the command name and the path.
    if (kind == 1) {
        ScriptError(engine, 101293, true, {FormatArg(CommandName(engine, kCmdTask)), FormatArg(path)});
        failed = true;
        return nullptr;
    }
    // FindObject reports a missing group by requesting a quit. Only a quit request that appears
    // during this lookup marks it as failed; one already pending is not counted against it.
    bool quitBefore = engine.core.quitRequested.get();
    TreeItem* node = FindObject(engine.errors, engine.trees.tasks.root.get(), path, 0);
    if (!node && !quitBefore && engine.core.quitRequested) failed = true;  // a missing group was reported
    return node;
}

}  // namespace

// Binds a task to script n and loads the script on demand. The number is stored even when loading
// fails, cut to 16 bits, and task.script is then null.
bool EnterScript(Engine& engine, ScriptTask& task, uint32_t n) {
    task.scriptNumber = static_cast<uint16_t>(n);
    if (EnsureScriptLoaded(engine, n) != 1 || n >= engine.vm.scripts.size()) {
        task.script = nullptr;
        return false;
    }
    task.script = engine.vm.scripts[n].get();
    return true;
}

// Detaches the node from the tree at once but parks it in endedTasks instead of destroying it,
// because a walk may still hold it as currentTaskNode. The list is emptied only when the outermost
// walk finishes.
void EndTask(Engine& engine, TreeItem* node) {
    UnlinkNode(node);
    engine.vm.exec.endedTasks.emplace_back(node);
}

// Walks one level of the task tree from the highest child index down to 1, recurses into groups
// and gives each ready task one slice. walkDepth counts nested walks, so only the outermost walk
// resets the current-task fields and the ended-task list. It always returns 0.
int RunTaskTreeFrom(Engine& engine, TreeItem* node) {
    ExecState& x = engine.vm.exec;
    ++x.walkDepth;
    for (int64_t i = node->childCount; i >= 1; --i) {
        // Each child is looked up again by index, so a node unlinked by an earlier slice is not
        // found and its index is skipped.
        TreeItem* child = FindChildByIndex(node, i);
        if (!child) continue;
        auto* task = child->payloadAs<ScriptTask>();
        // Both run switches must be nonzero. A group with either switch off hides its whole
        // subtree.
        if (!task || !task->runFlag1 || !task->runFlag2) continue;
        if (child->isGroup) {
            RunTaskTreeFrom(engine, child);
            if (engine.core.quitRequested) break;
            continue;
        }
        // These are set before the pass check, so MessageStep and RunSlice see this task as
        // current.
        x.currentTask = task;
        x.currentTaskNode = child;
        // lastPass keeps a task from running twice in one pass, for example when the tree is
        // walked again within the same pass.
        if (task->lastPass == engine.core.passCounter) continue;
        task->lastPass = engine.core.passCounter;
        // The message text types while the task waits for it, and clears the flag when done.
        if (task->waitingForMessage) MessageStep(engine, *task);
        // A task still typing its message takes no slice and does not count down its waits.
        if (task->waitingForMessage) continue;
        if (task->frameWait != 0) --task->frameWait;
        // The wrapped difference keeps the test correct when the tick count overflows. With
        // timeWait 5 and ticks 0xFFFFFFFE the difference is -7 as an int32_t, so the task keeps
        // waiting until ticks reach 5.
        if (task->timeWait != 0 && static_cast<int32_t>(engine.platform.ticks() - task->timeWait) >= 0)
            task->timeWait = 0;
        // A frame wait of 3 is lowered on each pass: the first two passes are skipped and the
        // slice runs on the third.
        if (task->frameWait != 0 || task->timeWait != 0) continue;
        RunSlice(engine, *task);
        // A quit request stops the walk at once, so the remaining siblings do not run in this
        // pass.
        if (engine.core.quitRequested) break;
    }
    if (--x.walkDepth == 0) {
        // No walk can reach an ended task now.
        x.currentTask = nullptr;
        x.currentTaskNode = nullptr;
        x.endedTasks.clear();
    }
    return 0;
}

// Does nothing until the VM has booted and a task tree exists.
int RunTaskTree(Engine& engine) {
    if (!engine.vm.booted || !engine.trees.tasks.root) return 0;
    return RunTaskTreeFrom(engine, engine.trees.tasks.root.get());
}

// Follows the active state of window record 0. When the window goes inactive without
// runInBackground, the pause start is recorded. When it becomes active again, each running timer
// base moves forward by the paused span: a pause from 1000 to 3500 adds 2500. runInBackground ends
// a pause without moving the timers.
void UpdateInactivePause(Engine& engine) {
    ExecState& x = engine.vm.exec;
    bool active = engine.windows.records[0].active;
    uint32_t now = engine.platform.ticks();
    if (x.runInBackground) {
        x.inactivePause = false;
    } else if (!active && !x.inactivePause) {
        x.inactivePause = true;
        x.pauseStart = now;
    } else if (active && x.inactivePause) {
        uint32_t d = now - x.pauseStart;
        for (int i = 0; i < 4; ++i)
            if (x.timerRunning[i]) engine.core.timerBase[i] += d;
        x.inactivePause = false;
        x.pauseStart = 0;
    }
}

// Blocks for as long as the inactive pause lasts, pumping events, checking the watchdog and idling
// 10 ms per round. A Quit event marks the message loop as dead and returns 1, and so does a quit
// request. After the pause it runs the instruction at currentIp from programs[1] of the current
// task's script and returns that handler's result.
int PauseWaitHandler(Engine& engine) {
    ExecState& x = engine.vm.exec;
    while (x.inactivePause) {
        UpdateInactivePause(engine);
        PlatformEvent event;
        while (engine.platform.pollEvent(event)) {
            if (event.type == EventType::Quit) {
                engine.core.messageLoopAlive = false;
                return 1;
            }
            DispatchWindowEvent(engine, event);
        }
        WatchdogCheck(engine);
        if (engine.core.quitRequested) return 1;
        if (x.inactivePause) engine.platform.idle(10);
    }
    const ScriptTask* task = x.currentTask;
    // With no current task or no loaded script there is no instruction to resume, so 1 is
    // returned.
    if (!task || !task->script) return 1;
    return task->script->programs[1][x.currentIp](engine);
}

// Gives the root and each of its direct children a task record, then points the SYSTEM task at the
// SYSTEM_START label. Returns -1 if the tree, the SYSTEM node, the label or its script is missing,
// and 0 otherwise.
int StartSystemTask(Engine& engine) {
    TreeItem* root = engine.trees.tasks.root.get();
    if (!root) return -1;
    // Every node of the task tree carries a task record: groups use their run switches.
    root->payload = std::make_unique<ScriptTask>();
    for (TreeItem* c = root->firstChild; c; c = c->next)
        if (!c->payload) c->payload = std::make_unique<ScriptTask>();
    TreeItem* systemNode = FindObject(engine.errors, root, "SYSTEM", 0);
    if (!systemNode) return -1;
    auto* task = systemNode->payloadAs<ScriptTask>();
    task->isSystemTask = true;
    int label = FindLabel(engine, "SYSTEM_START");
    if (label < 0) {
        // Without its start label the game has nothing to run.
        EngineError(engine, 108180, true, {FormatArg("SYSTEM_START")});
        return -1;
    }
    const LabelEntry& l = engine.vm.labels.labels[static_cast<size_t>(label)];
    if (!EnterScript(engine, *task, l.scriptNumber)) return -1;
    // The depths come from the label, so the block and loop ends the task meets after the label
    // match the nesting the label sits in.
    task->ip = l.instructionIndex;
    task->condDepth = l.conditionDepth;
    task->loopDepth = l.loopDepth;
    return 0;
}

// FRAMES takes precedence over TIME. When either is nonzero the wait is stored and -1 is returned;
// when both are 0 nothing is stored and 0 is returned.
int WaitHandler(Engine& engine) {
    if (BindArguments(engine, kCmdWait) != 0) return -1;
    ScriptTask* task = engine.vm.exec.currentTask;
    int64_t frames = ArgValue(engine, lang::ArgId("WAIT", "FRAMES")), time = ArgValue(engine, lang::ArgId("WAIT", "TIME"));
    if (frames != 0) {
        task->frameWait = static_cast<uint32_t>(frames);
        return -1;
    }
    if (time != 0) {
        uint32_t until = engine.platform.ticks() + static_cast<uint32_t>(time);
        // until wraps modulo 2^32. A sum that lands exactly on 0, such as ticks 0xFFFFFFF0 plus
        // 16, becomes 1 so the wait is kept.
        task->timeWait = until == 0 ? 1 : until;  // 0 means no wait
        return -1;
    }
    return 0;
}

// Creates or changes a task. The target is the named node, or else the current node. A named node
// that does not exist is created only when LABEL is given, with the ORDER result as its key. A
// label restarts the task there with new start parameters, and RUN1, RUN2, STATE and NOW are
// applied after that.
int TaskHandler(Engine& engine) {
    constexpr int kName = lang::ArgId("TASK", "NAME"), kOrder = lang::ArgId("TASK", "ORDER");
    constexpr int kLabel = lang::ArgId("TASK", "LABEL"), kState = lang::ArgId("TASK", "STATE");
    constexpr int kRun1 = lang::ArgId("TASK", "RUN1"), kRun2 = lang::ArgId("TASK", "RUN2");
    // Start parameter k (1 to 10) sits at kInt0 + k and kFloat0 + k.
    constexpr int kInt0 = lang::ArgId("TASK", "INT1") - 1, kFloat0 = lang::ArgId("TASK", "FLOAT1") - 1;
    // Proves that the ten INT and ten FLOAT argument ids are consecutive, so kInt0 + k and kFloat0
    // + k address them.
    static_assert(lang::ArgId("TASK", "INT10") == kInt0 + 10 && lang::ArgId("TASK", "FLOAT10") == kFloat0 + 10);
    if (BindArguments(engine, kCmdTask) != 0) return -1;
    ExecState& x = engine.vm.exec;
    std::string path;
    TreeItem* node = x.currentTaskNode;
    if (ArgGiven(engine, kName)) {
        bool failed = false;
        node = TaskNodeByName(engine, ArgString(engine, kName), path, failed);
        if (failed) return -1;
    }
    int64_t key = 1;
    if (ArgGiven(engine, kOrder)) {
        // A missing node counts as order 1, so ORDER applies its operator to 1 for a task being
        // created.
        int32_t current = node ? static_cast<int32_t>(node->orderKey) : 1;
        int32_t value = static_cast<int32_t>(ArgValue(engine, kOrder));
        uint8_t op = ArgOp(engine, kOrder);
        int64_t r = current;
        // Op 0 sets, 1 adds, 2 subtracts, 3 multiplies and 4 divides, in wrapping 32-bit
        // arithmetic. Division by 0 keeps the current key, and INT32_MIN divided by -1 gives
        // INT32_MIN.
        switch (op) {
            case 0: r = value; break;
            case 1: r = static_cast<int32_t>(static_cast<uint32_t>(current) + static_cast<uint32_t>(value)); break;
            case 2: r = static_cast<int32_t>(static_cast<uint32_t>(current) - static_cast<uint32_t>(value)); break;
            case 3: r = static_cast<int32_t>(static_cast<uint32_t>(current) * static_cast<uint32_t>(value)); break;
            case 4:
                if (value != 0) r = (current == INT32_MIN && value == -1) ? INT32_MIN : current / value;
                break;
            default: break;
        }
        // Only subtraction, multiplication and division are raised to at least 1. Current 5 minus
        // 10 gives 1, while 5 plus -10 stays -5.
        if (op >= 2 && op <= 4 && r < 1) r = 1;
        key = r;
        // An existing node is rekeyed at once; a new node receives key when it is created below.
        if (node) RekeyNode(node, key);
    }
    int label = -1;
    if (ArgGiven(engine, kLabel)) {
        label = FindLabel(engine, ArgString(engine, kLabel));
        // A LABEL that names no label is an error even when the task already exists.
        if (label < 0) return ScriptError(engine, 108180, true, {FormatArg(ArgString(engine, kLabel))});
    }
    if (!node) {
        if (label < 0)
            return ScriptError(engine, 101400, true, {FormatArg(CommandName(engine, kCmdTask)), FormatArg(path)});
        node = CreateNamedNode(engine.errors, engine.trees.tasks.root.get(), path, false, key);
        if (!node) return -1;
        node->payload = std::make_unique<ScriptTask>();
    }
    auto* task = node->payloadAs<ScriptTask>();
    if (!task) return -1;
    if (label >= 0) {
        const LabelEntry& l = engine.vm.labels.labels[static_cast<size_t>(label)];
        if (!EnterScript(engine, *task, l.scriptNumber)) return -1;
        task->ip = l.instructionIndex;
        // Slot 0 of startParams is kept. Slots 1 to 10 are cleared, and only the given INT and
        // FLOAT arguments are filled in again; the FLOAT ones are converted from the integer
        // argument value.
        task->startParams.clearAllBut(0);
        for (int k = 1; k <= 10; ++k) {
            if (ArgGiven(engine, kInt0 + k)) task->startParams[k].i = ArgValue(engine, kInt0 + k);
            if (ArgGiven(engine, kFloat0 + k)) task->startParams[k].f = static_cast<double>(ArgValue(engine, kFloat0 + k));
        }
    }
    if (ArgGiven(engine, kRun1)) task->runFlag1 = static_cast<uint8_t>(ArgValue(engine, kRun1));
    if (ArgGiven(engine, kRun2)) task->runFlag2 = static_cast<uint8_t>(ArgValue(engine, kRun2));
    if (ArgGiven(engine, kState)) {
        std::string state(ArgString(engine, kState));
        // The state text is decoded after LABEL, so its position replaces the one the label set.
        if (DecodeTaskState(engine, state, *task) < 0) return -1;
    }
    // NOW only asks for the tree to be walked again; the task does not run inside this handler.
    if (ArgGiven(engine, lang::ArgId("TASK", "NOW"))) engine.core.rerunTaskTree = 1;
    return 0;
}

// Ends a task. Without NAME it ends the current task but refuses the system task. With NAME it
// refuses the path SYSTEM and any name that matches no node. Returns -1 when the ended task is the
// current one and 0 when another task ends.
int TaskEndHandler(Engine& engine) {
    if (BindArguments(engine, kCmdTaskEnd) != 0) return -1;
    ExecState& x = engine.vm.exec;
    constexpr int kName = lang::ArgId("TASKEND", "NAME");
    std::string_view name = CommandName(engine, kCmdTaskEnd);
    if (!ArgGiven(engine, kName)) {
        if (x.currentTask && x.currentTask->isSystemTask) return ScriptError(engine, 101420, true, {FormatArg(name)});
        EndTask(engine, x.currentTaskNode);
        return -1;
    }
    std::string path;
    bool failed = false;
    TreeItem* node = TaskNodeByName(engine, ArgString(engine, kName), path, failed);
    if (failed) return -1;
    if (path == "SYSTEM") return ScriptError(engine, 101420, true, {FormatArg(name)});
    if (!node) return ScriptError(engine, 101400, true, {FormatArg(name), FormatArg(path)});
    // A node with the same name as the current node also counts as the current task.
    bool self = node == x.currentTaskNode || (x.currentTaskNode && node->name == x.currentTaskNode->name);
    EndTask(engine, node);
    return self ? -1 : 0;
}

// Stores one fact about a task in the RESULT variable. Of the selectors in the chain below, the
// first one given wins, and with none given the encoded state text is stored. Numbers go into
// integer or float variables and texts only into text variables; any other pairing is error
// 101140.
int TaskInfoHandler(Engine& engine) {
    static constexpr auto Id = [](std::string_view name) consteval { return lang::ArgId("TASKINFO", name); };
    if (BindArguments(engine, kCmdTaskInfo) != 0) return -1;
    ExecState& x = engine.vm.exec;
    TreeItem* node = x.currentTaskNode;
    if (ArgGiven(engine, Id("NAME"))) {
        std::string path;
        bool failed = false;
        node = TaskNodeByName(engine, ArgString(engine, Id("NAME")), path, failed);
        if (failed) return -1;
    }
    uint32_t v = 0;
    int64_t index = 0;
    ArgVariable(engine, Id("RESULT"), v, index);
    // ArgVariable can request a quit, and nothing is stored then.
    if (engine.core.quitRequested) return -1;
    const VariableRecord* rec = FindVariable(engine, v);
    uint8_t type = rec ? rec->type : 0;
    auto storeNumber = [&](int64_t value) {
        if (type == kVarFloat) return StoreFloat(engine, v, index, static_cast<double>(value));
        if (type == kVarText) return ScriptError(engine, 101140, true);
        return StoreInt(engine, v, index, value);
    };
    auto storeText = [&](std::string_view text) {
        if (type != kVarText) return ScriptError(engine, 101140, true);
        return StoreText(engine, v, index, text);
    };
    const ScriptTask* task = node ? node->payloadAs<ScriptTask>() : nullptr;
    // A missing task stores 0, 0.0 or an empty text by the variable's type, so EXISTS reads 0 for
    // an unknown name.
    if (!task) {
        if (type == kVarText) return StoreText(engine, v, index, "") < 0 ? -1 : 0;
        if (type == kVarFloat) return StoreFloat(engine, v, index, 0.0) < 0 ? -1 : 0;
        return StoreInt(engine, v, index, 0) < 0 ? -1 : 0;
    }
    auto fileOf = [&](uint32_t script) -> std::string_view {
        const auto& names = engine.vm.scriptList.names;
        return script < names.size() ? names[script] : std::string_view();
    };
    bool running = task == x.currentTask;
    // A running task is read at the live currentIp. A stopped task's ip is past its last
    // instruction, so ip - 1 is used, or 0 when ip is 0.
    uint32_t lastIp = running ? x.currentIp : (task->ip > 0 ? task->ip - 1 : 0);
    // Entry 0 of returnScript is where the outermost call was made, so BASEFILE and BASESCRIPT
    // name the script the task was in before any call.
    uint32_t baseScript = task->callDepth > 0 ? task->returnScript[0] : task->scriptNumber;
    int result = 0;
    if (ArgGiven(engine, Id("EXISTS"))) result = storeNumber(1);
    else if (ArgGiven(engine, Id("RUN1"))) result = storeNumber(task->runFlag1);
    else if (ArgGiven(engine, Id("RUN2"))) result = storeNumber(task->runFlag2);
    else if (ArgGiven(engine, Id("ORDER"))) result = storeNumber(node->orderKey);
    else if (ArgGiven(engine, Id("FILE"))) result = storeText(fileOf(task->scriptNumber));
    else if (ArgGiven(engine, Id("BASEFILE"))) result = storeText(fileOf(baseScript));
    else if (ArgGiven(engine, Id("LINE"))) result = storeNumber(TaskLine(*task, lastIp));
    else if (ArgGiven(engine, Id("BASELINE")))
        result = storeNumber(task->callDepth > 0 ? task->callLine[0] : TaskLine(*task, lastIp));
    else if (ArgGiven(engine, Id("MSGPOS1"))) result = storeNumber(task->messagePosition[0]);
    else if (ArgGiven(engine, Id("MSGPOS2"))) result = storeNumber(task->messagePosition[1]);
    else if (ArgGiven(engine, Id("CONDDEPTH"))) result = storeNumber(task->condDepth);
    else if (ArgGiven(engine, Id("CALLDEPTH"))) result = storeNumber(task->callDepth);
    else if (ArgGiven(engine, Id("LOOPDEPTH"))) result = storeNumber(task->loopDepth);
    else if (ArgGiven(engine, Id("SCRIPT"))) result = storeNumber(task->scriptNumber);
    else if (ArgGiven(engine, Id("BASESCRIPT"))) {
        result = storeNumber(baseScript);
        // With STATE also given, the state text is stored into the same RESULT after the script
        // number.
        if (result >= 0 && ArgGiven(engine, Id("STATE"))) result = storeText(EncodeTaskState(engine, *task));
    } else {
        result = storeText(EncodeTaskState(engine, *task));
    }
    return result < 0 ? -1 : 0;
}

// ---- task state text ----

namespace {

// Writes a byte as two letters from 'a' to 'p', high nibble first: 0x3C becomes "dm".
void PutByte(std::string& out, uint8_t b) {
    out.push_back(static_cast<char>('a' + (b >> 4)));
    out.push_back(static_cast<char>('a' + (b & 15)));
}
// Writes eight letters, most significant nibble first. Put16 below writes four letters the same
// way.
void Put32(std::string& out, uint32_t v) {
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(static_cast<char>('a' + ((v >> shift) & 15)));
}
void Put16(std::string& out, uint16_t v) {
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(static_cast<char>('a' + ((v >> shift) & 15)));
}

// Reads the letter encoding back. A character outside 'a' to 'p', or the end of the text, clears
// ok and makes that read return 0. ok is never set back to true, so one check after a run of reads
// covers all of them.
struct LetterReader {
    std::string_view text;
    size_t pos = 0;
    bool ok = true;
    uint64_t nibbles(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos >= text.size() || text[pos] < 'a' || text[pos] > 'p') {
                ok = false;
                return 0;
            }
            v = (v << 4) | static_cast<uint64_t>(text[pos++] - 'a');
        }
        return v;
    }
    uint8_t byte() { return static_cast<uint8_t>(nibbles(2)); }
    uint32_t u32() { return static_cast<uint32_t>(nibbles(8)); }
    uint16_t u16() { return static_cast<uint16_t>(nibbles(4)); }
};

}  // namespace

// Builds the text that DecodeTaskState reads. It holds the signature, then the block, call and
// loop stacks each preceded by its depth, two state bytes, the first message position, ip, and the
// script file name preceded by its length. Each return script number is preceded by a 16-bit zero.
std::string EncodeTaskState(const Engine& engine, const ScriptTask& t) {
    std::string out;
    // The signature is the raw bytes 1 to 8, not letters.
    for (char c = 1; c <= 8; ++c) out.push_back(c);
    PutByte(out, static_cast<uint8_t>(t.condDepth));
    // Entries beyond kNestingLevels are not written.
    for (int i = 0; i < t.condDepth && i < kNestingLevels; ++i) {
        PutByte(out, static_cast<uint8_t>(t.blockLoopDepth[i]));
        Put32(out, t.blockStartIp[i]);
        Put32(out, t.blockEndIp[i]);
    }
    PutByte(out, t.stateByte1);
    PutByte(out, static_cast<uint8_t>(t.callDepth));
    for (int i = 0; i < t.callDepth && i < kNestingLevels; ++i) {
        PutByte(out, static_cast<uint8_t>(t.callCondDepth[i]));
        PutByte(out, static_cast<uint8_t>(t.callLoopDepth[i]));
        Put32(out, t.returnIp[i]);
        Put16(out, 0);
        Put16(out, t.returnScript[i]);
    }
    PutByte(out, static_cast<uint8_t>(t.loopDepth));
    for (int i = 0; i < t.loopDepth && i < kNestingLevels; ++i) {
        PutByte(out, static_cast<uint8_t>(t.loopCondDepth[i]));
        Put32(out, t.loopStartIp[i]);
        Put32(out, t.loopEndIp[i]);
        Put32(out, static_cast<uint32_t>(t.loopCounter[i]));
        Put32(out, static_cast<uint32_t>(t.loopLimit[i]));
    }
    PutByte(out, t.stateByte2);
    Put32(out, static_cast<uint32_t>(t.messagePosition[0]));
    Put32(out, t.ip);
    const auto& names = engine.vm.scriptList.names;
    std::string_view file = t.scriptNumber < names.size() ? names[t.scriptNumber] : std::string_view();
    Put32(out, static_cast<uint32_t>(file.size()));
    // The name is appended as raw bytes, so the length field before it is the only mark of where
    // the text ends.
    out.append(file);
    return out;
}

// Checks a state text and applies it to task, returning the number of characters used. A malformed
// text or an unknown file name is reported before task is touched. On success it replaces the
// stacks, the state bytes, the first message position and ip, and moves the task to the named
// script. Fields the text does not carry keep their values.
int DecodeTaskState(Engine& engine, std::string_view text, ScriptTask& task) {
    static const char signature[] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (text.size() < 8 || text.compare(0, 8, std::string_view(signature, 8)) != 0)
        return EngineError(engine, 900000, true);
    // Decoded into a scratch record and taken only when the whole text is valid.
    auto t = std::make_unique<ScriptTask>();
    LetterReader r{text, 8};
    auto depth = [&](int32_t& out) {
        uint8_t d = r.byte();
        // A depth must be at most kNestingLevels - 1. A larger depth fails the text and is stored
        // as 0, so the loops after it read no entries.
        if (d > kNestingLevels - 1) r.ok = false;
        out = r.ok ? d : 0;
    };
    depth(t->condDepth);
    for (int i = 0; r.ok && i < t->condDepth; ++i) {
        t->blockLoopDepth[i] = static_cast<int8_t>(r.byte());
        t->blockStartIp[i] = r.u32();
        t->blockEndIp[i] = r.u32();
    }
    t->stateByte1 = r.byte();
    depth(t->callDepth);
    for (int i = 0; r.ok && i < t->callDepth; ++i) {
        t->callCondDepth[i] = static_cast<int8_t>(r.byte());
        t->callLoopDepth[i] = static_cast<int8_t>(r.byte());
        t->returnIp[i] = r.u32();
        // Skips the 16-bit zero that EncodeTaskState writes before each return script.
        r.u16();
        t->returnScript[i] = r.u16();
    }
    depth(t->loopDepth);
    for (int i = 0; r.ok && i < t->loopDepth; ++i) {
        t->loopCondDepth[i] = static_cast<int8_t>(r.byte());
        t->loopStartIp[i] = r.u32();
        t->loopEndIp[i] = r.u32();
        t->loopCounter[i] = static_cast<int32_t>(r.u32());
        t->loopLimit[i] = static_cast<int32_t>(r.u32());
    }
    t->stateByte2 = r.byte();
    t->messagePosition[0] = static_cast<int32_t>(r.u32());
    t->ip = r.u32();
    uint32_t length = r.u32();
    // The declared name length must fit in the characters left.
    if (!r.ok || length > text.size() - r.pos) return EngineError(engine, 900000, true);
    // Only the first 262 characters take part in the lookup, but consumed still counts the whole
    // declared length.
    std::string_view file = text.substr(r.pos, std::min<size_t>(length, 262));
    size_t consumed = r.pos + length;
    const auto& names = engine.vm.scriptList.names;
    int script = -1;
    for (size_t n = 0; n < names.size(); ++n) {
        // Both sides are compared after SjisLowerAscii. Empty list slots never match.
        if (!names[n].empty() && SjisLowerAscii(names[n]) == SjisLowerAscii(file)) {
            script = static_cast<int>(n);
            break;
        }
    }
    if (script < 0) return EngineError(engine, 102130, true, {FormatArg(CommandName(engine, kCmdTask)), FormatArg(file)});
    // Everything is valid: take the position, keep what the text does not carry.
    task.condDepth = t->condDepth;
    task.blockLoopDepth = t->blockLoopDepth;
    task.blockStartIp = t->blockStartIp;
    task.blockEndIp = t->blockEndIp;
    task.stateByte1 = t->stateByte1;
    task.callDepth = t->callDepth;
    task.callCondDepth = t->callCondDepth;
    task.callLoopDepth = t->callLoopDepth;
    task.returnIp = t->returnIp;
    task.returnScript = t->returnScript;
    task.loopDepth = t->loopDepth;
    task.loopCondDepth = t->loopCondDepth;
    task.loopStartIp = t->loopStartIp;
    task.loopEndIp = t->loopEndIp;
    task.loopCounter = t->loopCounter;
    task.loopLimit = t->loopLimit;
    task.stateByte2 = t->stateByte2;
    task.messagePosition[0] = t->messagePosition[0];
    task.ip = t->ip;
    // The script is entered only when it differs from the task's script or none is loaded, so a
    // task already in that script keeps its pointer.
    if (static_cast<uint32_t>(script) != task.scriptNumber || !task.script) {
        if (!EnterScript(engine, task, static_cast<uint32_t>(script))) return -1;
    }
    return static_cast<int>(consumed);
}

}  // namespace kr
