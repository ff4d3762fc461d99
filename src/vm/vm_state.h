#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vm/binding.h"
#include "vm/call_form.h"
#include "vm/statement_form.h"
#include "vm/command_table.h"
#include "vm/expression.h"
#include "vm/script_format.h"
#include "vm/script_task.h"
#include "vm/variables.h"

namespace kr {

struct CompiledProgram;

// One script program, loaded on its first entry and kept for the run.
struct LoadedScript {
    LoadedScript();
    ~LoadedScript();

    // The unmasked program file: storage of the expression bytes (section 3).
    std::vector<uint8_t> file;
    // Instructions, argument records (the loader may rewrite resolved labels into them),
    // section 3 and the source line of each instruction.
    ProgramImage image;
    // The two threaded programs: 0 runs the pause-wait handler everywhere, 1 the handler of
    // each instruction's command. Each has one entry more than there are instructions: a
    // guard that stops a task running past the last instruction.
    std::array<std::vector<CommandHandler>, 2> programs;
    // The argument expressions decoded once, by argument record (vm/compiled_expression.h).
    std::unique_ptr<CompiledProgram> compiled;
    // The calls and returns decoded once (vm/call_form.h).
    CallForms calls;
    // The statements decoded once, one per instruction and one for the guard (vm/statement_form.h);
    // all Handler on the general paths.
    std::vector<StatementForm> statements;
};

// The source line of instruction `ip` of the task's script (0 when unknown).
inline uint32_t TaskLine(const ScriptTask& task, uint32_t ip) {
    if (!task.script || ip >= task.script->image.lines.size()) return 0;
    return task.script->image.lines[ip];
}

// State of the script machine.
struct VmState {
    bool booted = false;
    std::array<uint8_t, 128> errorSwitches{};  // all set to 1 at start-up

    ScriptMaskKey maskKey{};

    // krbin\krc.kbn: the file stays loaded; names point into it.
    std::vector<uint8_t> commandFile;
    CommandDeclarationFile declarations;
    CommandTable commandTable{};

    // krbin\krt.kbn: records 0 to highestVariable exist.
    uint32_t variableCount = 0;  // highestVariable + 1
    uint32_t varCount2 = 0;

    // krbin\krt_list.kbn: the file stays loaded; names point into it.
    std::vector<uint8_t> scriptListFile;
    ScriptList scriptList;
    // Table of loaded scripts, one slot per script number.
    std::vector<std::unique_ptr<LoadedScript>> scripts;

    // krbin\krv.kbn: kept for the run; the declarations view it.
    std::vector<uint8_t> variableFile;
    std::vector<VariableDeclaration> variableDeclarations;

    // krbin\krl.kbn.
    LabelTable labels;
    // Per script number: one more than the highest instruction index a label names in it (0:
    // no label), checked against the program when it loads.
    std::vector<uint32_t> labelExtent;

    // Set before scripts load, every instruction takes the general path: no decoded forms (the
    // tests compare both paths).
    bool generalPathsOnly = false;

    // Set while a program is being prepared: variable tokens are refused, and loadError
    // records that one was met.
    bool loadMode = false;
    bool loadError = false;

    // The expression evaluator's state and the variable table.
    EvalState eval;
    VariableStore variables;

    // The scheduler's execution state and the bound arguments of the running instruction.
    ExecState exec;
    BindState bind;
};

}  // namespace kr
