// Start-up and per-frame steps of the script machine.
#include "engine/engine.h"
#include "engine/subsystems.h"
#include "files/file_access.h"
#include "vm/script_format.h"
#include "vm/script_loader.h"
#include "vm/script_task.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// Loads krbin\kre.kbn through the engine's file access; reports and returns -1 on failure.
int LoadErrorTexts(Engine& engine) {
    std::vector<uint8_t> file;
    if (loadEngineFile(engine, "krbin\\kre.kbn", file) != 0) return -1;
    if (ParseErrorTexts(engine.errors, std::move(file)) != 0)
        return EngineError(engine, 104010, true, {FormatArg("krbin\\kre.kbn")});
    return 0;
}

}  // namespace

void BuildScriptMaskKey(Engine& engine) { engine.vm.maskKey = BuildScriptMaskKeyValue(); }

int VmBootstrap(Engine& engine) {
    // Until script tasks run, a game folder without compiled scripts (only krbin\krcfg.kbn,
    // perhaps with krbin\kre.kbn) still starts; the error texts come first either way so that
    // every later report shows the game's own text.
    if (!gameFileExists(engine, "krbin\\krc.kbn")) {
        if (gameFileExists(engine, "krbin\\kre.kbn") && LoadErrorTexts(engine) != 0) return 1;
        Trace(engine, "no compiled scripts: the script machine stays idle");
        engine.vm.booted = true;
        return 0;
    }
    if (LoadErrorTexts(engine) != 0) return 1;
    if (LoadCommandDeclarations(engine) != 0) return 1;
    if (LoadVariableCount(engine) != 0) return 1;
    if (LoadScriptList(engine) != 0) return 1;
    if (LoadVariableDeclarations(engine) != 0) return 1;
    if (InitVariables(engine, -1) != 0) return 1;
    if (LoadLabels(engine) != 0) return 1;
    // Reports name the running task's script file and the line of its instruction.
    engine.errors.currentLocation = [&engine](std::string& file, int& line) {
        const ExecState& x = engine.vm.exec;
        if (!x.currentTask) return false;
        const auto& names = engine.vm.scriptList.names;
        uint16_t n = x.currentTask->scriptNumber;
        file.assign(n < names.size() ? names[n] : std::string_view());
        line = static_cast<int>(TaskLine(*x.currentTask, x.currentIp));
        return true;
    };
    if (StartSystemTask(engine) != 0) return 1;
    engine.vm.booted = true;
    return 0;
}

void FreeScriptData(Engine& engine) {
    engine.errors.currentLocation = nullptr;
    engine.vm.exec.currentTask = nullptr;
    engine.vm.exec.currentTaskNode = nullptr;
}

}  // namespace kr
