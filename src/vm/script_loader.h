#pragma once
// The engine's loaders of the compiled script files and the on-demand program loader.
#include <cstdint>
#include <string_view>

#include "vm/command_table.h"

namespace kr {

struct Engine;
struct ArgumentRecord;

// Each reads its krbin file through loadEngineFile, validates it completely and keeps what
// the script machine needs. 0 on success; -1 after a reported numbered error (with stop).
[[nodiscard]] int LoadCommandDeclarations(Engine& engine);  // krc.kbn, then FillCommandTable
[[nodiscard]] int LoadVariableCount(Engine& engine);        // krt.kbn
[[nodiscard]] int LoadScriptList(Engine& engine);           // krt_list.kbn
[[nodiscard]] int LoadVariableDeclarations(Engine& engine); // krv.kbn (kept; InitVariables walks it)
[[nodiscard]] int LoadLabels(Engine& engine);               // krl.kbn

// Index of the label `name`, or -1.
int FindLabel(const Engine& engine, std::string_view name);

// 1 when script `n` is (now) loaded, 0 when its program could not be found, read or
// accepted (after the report, with stop). A loaded script returns 1 at once.
[[nodiscard]] int EnsureScriptLoaded(Engine& engine, uint32_t n);

// The label index that the loader stored into a call's LABEL record (bytes 2-3), 0 when none.
uint16_t ResolvedCallLabel(const ArgumentRecord& record);
// The label index that the loader stored into a jump's label record, or -1 when the label
// is left to be resolved when the jump runs.
int ResolvedJumpLabel(const ArgumentRecord& record);

// The handler of every entry of threaded program 0: a task positioned there pauses (the
// scheduler's waiting step).
int PauseWaitHandler(Engine& engine);

}  // namespace kr
