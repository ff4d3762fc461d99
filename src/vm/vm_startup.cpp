// Start-up and per-frame steps of the script machine.
#include "core/engine.h"
#include "core/subsystems.h"
#include "files/file_access.h"
#include "core/forbidden.h"

namespace kr {

// The script masking key is built with the compiled-program loader.
void BuildScriptMaskKey(Engine&) {}

int VmBootstrap(Engine& engine) {
    // The error texts come first so that every later report shows the game's own text.
    // Until the rest of the script machine exists a game may still lack them.
    if (gameFileExists(engine, "krbin\\kre.kbn") && LoadErrorTexts(engine) != 0) return -1;
    // Command declarations, variables, labels and the SYSTEM task are not built yet.
    engine.vm.booted = true;
    return 0;
}

// No script tasks run yet.
int RunTaskTree(Engine&) { return 0; }
void FreeScriptData(Engine&) {}

}  // namespace kr
