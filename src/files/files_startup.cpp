// Start-up steps of the file subsystem (the pack steps live in pack_archive.cpp).
#include "engine/engine.h"
#include "engine/subsystems.h"
#include "core/forbidden.h"

namespace kr {

// The player's settings files are not read yet; every setting keeps its default.
void readEngineSettings(Engine&) {}
void readSaveFolderSettings(Engine&) {}

void probeGameFolderWritable(Engine& engine) {
    // Create and delete a probe file in the game folder; failure marks the folder read-only.
    HostServices& host = engine.platform;
    const std::string probe = JoinPath(engine.core.gameFolder, "krcfg.ini");
    if (host.exists(probe)) {
        engine.files.gameFolderReadOnly = false;  // never touch a file the folder already has
        return;
    }
    engine.files.gameFolderReadOnly = host.openWrite(probe) == nullptr;
    (void)host.removePath(probe);  // nothing to remove when the folder is read-only
}

}  // namespace kr
