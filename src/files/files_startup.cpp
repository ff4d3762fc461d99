// Start-up steps of the file subsystem (the pack steps live in pack_archive.cpp).
#include <filesystem>
#include <fstream>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "core/forbidden.h"

namespace kr {

// The player's settings files are not read yet; every setting keeps its default.
void readEngineSettings(Engine&) {}
void readSaveFolderSettings(Engine&) {}

void probeGameFolderWritable(Engine& engine) {
    // Create and delete a probe file in the game folder; failure marks the folder read-only.
    std::filesystem::path probe = std::filesystem::path(engine.core.gameFolder) / "krcfg.ini";
    std::error_code ec;
    if (std::filesystem::exists(probe, ec)) {
        engine.files.gameFolderReadOnly = false;  // never touch a file the folder already has
        return;
    }
    {
        std::ofstream out(probe, std::ios::binary);
        engine.files.gameFolderReadOnly = !out.is_open();
    }
    std::filesystem::remove(probe, ec);
}

}  // namespace kr
