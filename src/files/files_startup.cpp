// Start-up steps of the file subsystem (the pack steps live in pack_archive.cpp).
#include "engine/engine.h"
#include "engine/subsystems.h"
#include "files/save_folder.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// The 32 numbers of a settings file in the game folder; all 0 when it cannot be read.
bool ReadSettingsFile(Engine& engine, const char* name, SettingsTable& table) {
    std::vector<uint8_t> bytes;
    if (!engine.platform.readFile(JoinPath(engine.core.gameFolder, name), bytes)) return false;
    table = ParseSettingsTable(bytes);
    return true;
}

}  // namespace

void readEngineSettings(Engine& engine) {
    SettingsTable table{};
    if (!ReadSettingsFile(engine, "krcfg.dat", table)) return;
    const EngineSettings s = ApplySettingsTable(table);
    engine.files.settings = s;
    engine.files.scriptSwitch = s.scriptSwitch;
    static constexpr ScalingMode kModes[] = {ScalingMode::None, ScalingMode::Fit, ScalingMode::Fill,
                                             ScalingMode::Stretch};
    engine.windows.fullScreenScaling = kModes[s.fullScreenScaling & 3];
    if (s.drawingMethodSet) {
        engine.windows.smoothScaling = s.drawingMethod != 3;
        engine.graphics.settings.bilinear = s.drawingMethod != 3;
    }
    if (s.singleCore) engine.graphics.settings.workerLimit = 1;
    // The faster pixel routines need SSE allowed by number 2 or SSE2 by number 3; every
    // processor with SSE2 routines has both, so only refusing both keeps the plain set.
    if (!s.allowMmx && !s.allowSse) engine.graphics.settings.maxLevel = PixelLevel::Scalar;
}

void readSaveFolderSettings(Engine& engine) {
    FileState& f = engine.files;
    SettingsTable table{};
    f.saveMode = ReadSettingsFile(engine, "krsfs.dat", table) ? SaveFolderMode(table) : 0;
    HostServices& host = engine.platform;
    f.saveFolderHost = ComposeSaveFolder(f.saveMode, engine.core.gameFolder, host.appDataFolder(), host.documentsFolder());
    f.saveFolder = SaveFolderScriptText(f.saveMode, f.saveFolderHost);
}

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
