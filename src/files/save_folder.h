#pragma once
// The player's settings files (krcfg.dat, krsfs.dat) and the save folder they choose.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kr {

class HostServices;

// The 32 little-endian integers of a settings file; numbers past a short file's end read 0.
using SettingsTable = std::array<int32_t, 32>;
// The table of `bytes` (at most the first 128 are read).
SettingsTable ParseSettingsTable(std::span<const uint8_t> bytes);

// What krcfg.dat sets; every field keeps its default unless the file holds a listed value.
struct EngineSettings {
    uint8_t moviePlayer = 1;              // 0 media control interface, 1 filter graph
    bool allowMmx = true, allowSse = true;
    bool singleCore = false;              // number 4 = 0: at most one core
    uint8_t fullScreenSwitch = 0;
    uint8_t changeDisplayMode = 0;        // 0 switch resolution, 1 keep the desktop's
    uint8_t fullScreenScaling = 1;        // 0 centred, 1 fit, 2 fill, 3 stretch
    bool drawingMethodSet = false;
    uint8_t drawingMethod = 2;            // 2 bilinear, 3 nearest neighbour
    uint8_t titleDoubleClickToScript = 0;
    uint8_t scriptSwitch = 0;
    bool disableComposition = false;
};
// Applies the numbers of `table` in the order 0, 22, 1 to 10.
EngineSettings ApplySettingsTable(const SettingsTable& table);

// The save folder mode of krsfs.dat (number 21), 0 when it holds anything but 0 to 3.
uint8_t SaveFolderMode(const SettingsTable& table);

inline constexpr std::string_view kSaveMakerName = "MORIVEN";
inline constexpr std::string_view kSaveGameName = "quorvela_hd";

// The save folder of `mode` as a host path ending in '/': mode 0 "save/" in the game folder,
// 1 "<appData>/MORIVEN_SaveData/quorvela_hd/save/", 2 the same under the documents folder,
// 3 under "<documents>/My Games". `gameFolder` ends in '/'.
std::string ComposeSaveFolder(uint8_t mode, std::string_view gameFolder, std::string_view appDataFolder,
                              std::string_view documentsFolder);
// The save folder as scripts read it (Shift-JIS, '\' separators, ending in '\'): "save\" for
// mode 0, else the host path.
std::string SaveFolderScriptText(uint8_t mode, std::string_view hostFolder);

// The host path of save file `utf8Name` in `saveFolder` (a host path ending in '/').
inline std::string SaveFilePath(std::string_view saveFolder, std::string_view utf8Name) {
    return std::string(saveFolder).append(utf8Name);
}

}  // namespace kr
