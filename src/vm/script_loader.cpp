/*
 * Loads the compiled krbin files into the engine's script machine and loads script programs on
 * demand. Each file loader reads its file, runs the matching validating parser and reports a
 * failure as a numbered error. On success it moves both the byte buffer and the parsed result into
 * engine.vm, so views into the buffer stay valid. LoadScriptList must run before
 * LoadVariableDeclarations and LoadLabels, which size their checks by its entry count, and
 * LoadVariableCount before LoadVariableDeclarations. EnsureScriptLoaded unmasks and checks a
 * program, builds its two threaded handler tables, resolves constant jump and call labels,
 * compiles it, then stores it and initialises its variables.
 */
#include "vm/script_loader.h"

#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/engine.h"
#include "files/file_access.h"
#include "vm/compiled_expression.h"
#include "vm/load_eval.h"
#include "vm/script_format.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

LoadedScript::LoadedScript() = default;
LoadedScript::~LoadedScript() = default;

namespace {

// Reports a parse failure of `name`: the format's own number where it has one (with its
// fixed arguments), else the damaged-file error with the file name and the fault.
int ReportFormatError(Engine& engine, std::string_view name, const FormatError& error) {
    // The trace always gets the name and detail. Only the damaged-file number takes them as error
    // arguments; the other numbers use their fixed arguments.
    Trace(engine, "%s: %s", name, error.detail);
    if (error.number == kDamagedCompiledFile)
        return EngineError(engine, error.number, true, {FormatArg(name), FormatArg(error.detail)});
    return EngineError(engine, error.number, true);
}

// Runs a stop after the program's last instruction: a damaged or foreign program that lets
// a task run past its end ends the game with a report instead of reading past the table.
int RanPastEndHandler(Engine& engine) {
    return EngineError(engine, kDamagedCompiledFile, true,
                       {FormatArg("krbin\\krt*.kbn"), FormatArg("a task ran past the last instruction")});
}

}  // namespace

int LoadCommandDeclarations(Engine& engine) {
    constexpr std::string_view name = "krbin\\krc.kbn";
    std::vector<uint8_t> file;
    if (loadEngineFile(engine, name, file) != 0) return -1;
    CommandDeclarationFile declarations;
    if (FormatError e = ParseCommandDeclarations(file, declarations)) return ReportFormatError(engine, name, e);
    // The views point into the file's heap buffer, which moving the vector keeps.
    engine.vm.commandFile = std::move(file);
    engine.vm.declarations = std::move(declarations);
    FillCommandTable(engine);
    return 0;
}

int LoadVariableCount(Engine& engine) {
    constexpr std::string_view name = "krbin\\krt.kbn";
    std::vector<uint8_t> file;
    if (loadEngineFile(engine, name, file) != 0) return -1;
    VariableCountFile count;
    if (FormatError e = ParseVariableCount(file, count)) return ReportFormatError(engine, name, e);
    // Records 0 to V exist, so the count is V + 1; for example V = 99 gives 100 records.
    engine.vm.variableCount = count.highestVariable + 1;
    engine.vm.varCount2 = count.scriptCount2;
    // The variable records themselves are created by the variables of the script machine.
    return 0;
}

int LoadScriptList(Engine& engine) {
    constexpr std::string_view name = "krbin\\krt_list.kbn";
    std::vector<uint8_t> file;
    if (loadEngineFile(engine, name, file) != 0) return -1;
    ScriptList list;
    if (FormatError e = ParseScriptList(file, list)) return ReportFormatError(engine, name, e);
    engine.vm.scriptListFile = std::move(file);
    engine.vm.scriptList = std::move(list);
    // Clearing before resizing leaves one empty slot per listed script, so each program is loaded
    // again on demand.
    engine.vm.scripts.clear();
    engine.vm.scripts.resize(engine.vm.scriptList.entries.size());
    return 0;
}

int LoadVariableDeclarations(Engine& engine) {
    constexpr std::string_view name = "krbin\\krv.kbn";
    std::vector<uint8_t> file;
    if (loadEngineFile(engine, name, file) != 0) return -1;
    std::vector<VariableDeclaration> declarations;
    if (FormatError e = ParseVariableDeclarations(file, engine.vm.variableCount,
                                                  static_cast<uint32_t>(engine.vm.scriptList.entries.size()),
                                                  declarations))
        return ReportFormatError(engine, name, e);
    engine.vm.variableFile = std::move(file);
    engine.vm.variableDeclarations = std::move(declarations);
    return 0;
}

int LoadLabels(Engine& engine) {
    constexpr std::string_view name = "krbin\\krl.kbn";
    std::vector<uint8_t> file;
    if (loadEngineFile(engine, name, file) != 0) return -1;
    LabelTable labels;
    const uint32_t scriptCount = static_cast<uint32_t>(engine.vm.scriptList.entries.size());
    if (FormatError e = ParseLabels(file, scriptCount, labels)) return ReportFormatError(engine, name, e);
    // Per script, one more than the highest instruction index any label names, or 0 when it has
    // none. For example, labels at 4 and 9 in script 2 give an extent of 10.
    engine.vm.labelExtent.assign(scriptCount, 0);
    for (const LabelEntry& label : labels.labels) {
        uint32_t& extent = engine.vm.labelExtent[label.scriptNumber];
        if (label.instructionIndex >= extent) extent = label.instructionIndex + 1;
    }
    engine.vm.labels = std::move(labels);
    return 0;
}

int FindLabel(const Engine& engine, std::string_view name) { return FindLabelIn(engine.vm.labels, name); }

// Rebuilds the 16-bit index that the loader split into type (low byte) and op (high byte). For
// example, label 300 is stored as type 44 and op 1, and 44 | 1 << 8 gives 300.
uint16_t ResolvedCallLabel(const ArgumentRecord& record) {
    return static_cast<uint16_t>(record.type | record.op << 8);
}

int ResolvedJumpLabel(const ArgumentRecord& record) {
    // Lengths below the base are ordinary expression lengths; a length of 0x10000005 yields label
    // 5.
    if (record.length < kResolvedLabelBase) return -1;
    return static_cast<int>(record.length - kResolvedLabelBase);
}

int EnsureScriptLoaded(Engine& engine, uint32_t n) {
    VmState& vm = engine.vm;
    // The bounds test comes first, so the slot is read only for listed numbers.
    if (n < vm.scripts.size() && vm.scripts[n]) return 1;
    std::string name = FormatText("krbin\\krt%05d.kbn", {FormatArg(n)});
    if (n >= vm.scripts.size()) {
        ReportFormatError(engine, name, FormatError{kDamagedCompiledFile, "the script is not in the script list"});
        return 0;
    }

    // ParseProgram unmasks script->file in place, and image.expressions points into it, so the
    // file stays owned by the same LoadedScript.
    auto script = std::make_unique<LoadedScript>();
    if (loadEngineFile(engine, name, script->file) != 0) return 0;
    if (FormatError e = ParseProgram(script->file, vm.maskKey, vm.declarations.commands, script->image)) {
        ReportFormatError(engine, name, e);
        return 0;
    }
    ProgramImage& image = script->image;
    const uint32_t count = image.instructionCount;
    // Rejects the program when a label names an index at or past its end. For example, an extent
    // of 10 against 8 instructions reports instruction 9 of 8.
    if (n < vm.labelExtent.size() && vm.labelExtent[n] > count) {
        ReportFormatError(engine, name,
                          FormatError{kDamagedCompiledFile,
                                      FormatText("a label names instruction %u of %u",
                                                 {FormatArg(vm.labelExtent[n] - 1), FormatArg(count)})});
        return 0;
    }

    // One slot past the last instruction holds the run-past-end stop. Table 0 pauses at every
    // instruction, and table 1 runs each instruction's command handler.
    for (auto& program : script->programs) program.resize(static_cast<size_t>(count) + 1);
    for (uint32_t k = 0; k < count; ++k) {
        script->programs[0][k] = &PauseWaitHandler;
        script->programs[1][k] = CommandHandlerFor(engine, image.commands[k]);
    }
    script->programs[0][count] = &RanPastEndHandler;
    script->programs[1][count] = &RanPastEndHandler;

    // Constant labels of jumps and calls are resolved once, here.
    vm.loadMode = true;
    std::string text;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t command = image.commands[k];
        if (command != lang::kCmdGoto && command != lang::kCmdGosub) continue;
        for (uint32_t p = 0; p < image.argCounts[k]; ++p) {
            ArgumentRecord& record = image.args[image.firstArg[k] + p];
            if (command == lang::kCmdGoto) {
                // Only the first record of a jump holds its label; the remaining records are left
                // untouched.
                if (p != 0) break;
                auto expr = image.expressions.subspan(record.offset, record.length);
                vm.loadError = false;
                int label = EvaluateLoadTimeText(engine, expr, text) ? FindLabel(engine, text) : -1;
                // For example, label 7 is stored as 0x10000007. A failed evaluation or an unknown
                // label leaves the expression length, so the jump resolves its label when it runs.
                if (label >= 0 && static_cast<uint32_t>(label) < kResolvedLabelBase)
                    record.length = kResolvedLabelBase + static_cast<uint32_t>(label);
            } else if (record.id == 0) {
                auto expr = image.expressions.subspan(record.offset, record.length);
                // Clearing both bytes first makes 0 mean unresolved, which is also why label 0 is
                // not stored below.
                record.type = 0;
                record.op = 0;
                vm.loadError = false;
                int label = EvaluateLoadTimeText(engine, expr, text) ? FindLabel(engine, text) : -1;
                // The stored index is 16-bit; a later label stays for the call to look up.
                if (label > 0 && label <= 0xFFFF) {
                    record.type = static_cast<uint8_t>(label & 0xFF);
                    record.op = static_cast<uint8_t>(label >> 8);
                }
            }
        }
    }
    vm.loadMode = false;
    vm.loadError = false;
    // Compilation runs after the label pass, so it receives the rewritten records. Call forms are
    // decoded only when generalPathsOnly is off.
    script->compiled = std::make_unique<CompiledProgram>(CompileProgram(image, !vm.generalPathsOnly));
    if (!vm.generalPathsOnly) script->calls = DecodeCallForms(engine, *script);
    script->statements = DecodeStatements(*script, !vm.generalPathsOnly);

    // The program is stored before InitVariables runs for number n; a nonzero result from it
    // returns 0 with the program kept in its slot.
    vm.scripts[n] = std::move(script);
    if (InitVariables(engine, static_cast<int>(n)) != 0) return 0;
    return 1;
}

}  // namespace kr
