#pragma once
// Script tasks: the payload of a task-tree node, the execution state of the scheduler, and
// the task commands.
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/object_tree.h"

namespace kr {

struct Engine;
struct LoadedScript;

constexpr int kNestingLevels = 64;
static_assert(std::has_single_bit(static_cast<unsigned>(kNestingLevels)), "levels are masked by kNestingLevels - 1");
constexpr int kCallSlots = 11;  // slots 1 to 10 used

// One call parameter or result: the three kinds side by side and whether it was given.
struct CallSlot {
    int64_t i = 0;
    double f = 0;
    std::string text;
    uint8_t present = 0;
    void clear() {
        i = 0;
        f = 0;
        text.clear();
        present = 0;
    }
};
// The slots of one call level, with a mask of those that may hold a value, so that clearing
// them looks at those alone. Every write goes through the non-const index, which sets the bit.
class CallSlots {
public:
    CallSlot& operator[](size_t j) {
        used_ |= static_cast<uint16_t>(1u << j);
        return slots_[j];
    }
    const CallSlot& operator[](size_t j) const { return slots_[j]; }
    // Clears every slot whose bit in `keep` is not set.
    void clearAllBut(uint16_t keep) {
        for (uint16_t rest = used_ & ~keep; rest != 0; rest &= static_cast<uint16_t>(rest - 1))
            slots_[static_cast<size_t>(std::countr_zero(rest))].clear();
        used_ &= keep;
    }
    // Slot j cleared, then ready to be written.
    CallSlot& cleared(size_t j) {
        if (used_ & (1u << j)) slots_[j].clear();
        return (*this)[j];
    }
    // Slot j given an integer (or a floating value) and nothing else: what clearing it and
    // writing the value leaves.
    void setInt(size_t j, int64_t value) { set(j, value, 0.0); }
    void setFloat(size_t j, double value) { set(j, 0, value); }

private:
    void set(size_t j, int64_t i, double f) {
        CallSlot& s = (*this)[j];
        s.i = i;
        s.f = f;
        if (!s.text.empty()) s.text.clear();
        s.present = 1;
    }
    std::array<CallSlot, kCallSlots> slots_{};
    uint16_t used_ = 0;  // bit j: slot j may hold a value
};

struct ScriptTask : TreePayload {
    ScriptTask() : callParams(kNestingLevels), callResults(kNestingLevels) {}

    uint64_t lastPass = 0;
    bool isSystemTask = false;
    bool waitingForMessage = false;

    int32_t condDepth = 0;
    std::array<int8_t, kNestingLevels> blockLoopDepth{};
    std::array<uint32_t, kNestingLevels> blockStartIp{};
    std::array<uint32_t, kNestingLevels> blockEndIp{};
    uint8_t stateByte1 = 0;

    int32_t callDepth = 0;
    std::array<int8_t, kNestingLevels> callCondDepth{};
    std::array<int8_t, kNestingLevels> callLoopDepth{};
    std::array<uint32_t, kNestingLevels> returnIp{};
    std::array<uint16_t, kNestingLevels> returnScript{};
    std::array<uint32_t, kNestingLevels> callLine{};

    int32_t loopDepth = 0;
    std::array<int8_t, kNestingLevels> loopCondDepth{};
    std::array<uint32_t, kNestingLevels> loopStartIp{};
    std::array<uint32_t, kNestingLevels> loopEndIp{};
    std::array<int64_t, kNestingLevels> loopCounter{};
    std::array<int64_t, kNestingLevels> loopLimit{};
    uint8_t stateByte2 = 0;

    std::vector<CallSlots> callParams;   // by call level
    std::vector<CallSlots> callResults;  // by call level
    CallSlots startParams;
    // The slots that reads name: the current call level's parameters (set 0) or results (set 1),
    // or the start parameters (set 2).
    [[gnu::always_inline]] const CallSlots& slotSet(uint8_t set) const {
        if (set == 2) return startParams;
        // callDepth stays within the levels; the mask keeps a read inside them regardless.
        const auto level = static_cast<size_t>(callDepth) & (kNestingLevels - 1);
        return (set == 0 ? callParams : callResults)[level];
    }
    std::array<int32_t, 2> messagePosition{};

    uint8_t runFlag1 = 1, runFlag2 = 1;
    uint32_t frameWait = 0;
    uint32_t timeWait = 0;
    uint32_t ip = 0;
    LoadedScript* script = nullptr;  // the loaded program of scriptNumber
    uint16_t scriptNumber = 0;
};

// What the scheduler sets for the handlers it calls.
struct ExecState {
    ScriptTask* currentTask = nullptr;
    TreeItem* currentTaskNode = nullptr;
    uint32_t currentIp = 0;
    bool inactivePause = false;
    uint32_t pauseStart = 0;
    bool runInBackground = true;
    std::array<bool, 4> timerRunning{true, true, true, true};
    std::array<uint32_t, 4> timerStoppedAt{};  // when each stopped timer was stopped
    uint64_t instructionCount = 0;
    uint8_t cornerMask = 0;
    int walkDepth = 0;
    // Tasks ended during a walk: freed once no walk can reach them.
    std::vector<TreeItemPtr> endedTasks;
};

// Makes `task` execute script `n`: loads it on first entry. False when it cannot be loaded
// (reported, with stop).
[[nodiscard]] bool EnterScript(Engine& engine, ScriptTask& task, uint32_t n);
int RunTaskTreeFrom(Engine& engine, TreeItem* node);
// The debug escape, after each instruction when the debug features are on: the cursor seen in
// all four corners of the desktop asks whether to quit.
void CornerEscape(Engine& engine);
void UpdateInactivePause(Engine& engine);
// Ends a task: unlinks it; its record is freed after the current walk.
void EndTask(Engine& engine, TreeItem* node);
// The task-tree part of start-up: task records for the tree and "SYSTEM" placed at the
// label "SYSTEM_START". 0, or -1 after a report.
[[nodiscard]] int StartSystemTask(Engine& engine);

// The task state text.
std::string EncodeTaskState(const Engine& engine, const ScriptTask& task);
// Decodes into `task` only when the whole text is valid; returns the bytes consumed, or -1
// after a report.
[[nodiscard]] int DecodeTaskState(Engine& engine, std::string_view text, ScriptTask& task);


int TaskHandler(Engine& engine);      // TASK
int TaskEndHandler(Engine& engine);   // TASKEND
int TaskInfoHandler(Engine& engine);  // TASKINFO
int WaitHandler(Engine& engine);      // WAIT

}  // namespace kr
