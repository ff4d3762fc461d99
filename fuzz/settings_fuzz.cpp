// The player's settings files (krcfg.dat, krsfs.dat): any bytes give a table whose values
// are applied only when they are among the listed ones.
#include <cstddef>
#include <cstdint>

#include "files/save_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kr::SettingsTable table = kr::ParseSettingsTable({data, size});
    const kr::EngineSettings s = kr::ApplySettingsTable(table);
    if (s.fullScreenScaling > 3 || (s.drawingMethod != 2 && s.drawingMethod != 3)) __builtin_trap();
    if (kr::SaveFolderMode(table) > 3) __builtin_trap();
    const std::string folder = kr::ComposeSaveFolder(kr::SaveFolderMode(table), "/game/", "/data", "/docs");
    if (folder.empty() || folder.back() != '/') __builtin_trap();
    return 0;
}
