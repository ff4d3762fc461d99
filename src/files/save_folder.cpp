/*
 * Reads the player's settings files as tables of 32-bit numbers, turns one table into engine
 * settings and another into a save folder mode, and builds that folder's host path and its script
 * spelling. ComposeSaveFolder gives the host path for a mode; SaveFolderScriptText then takes the
 * mode and that path to give the text scripts see.
 */
#include "files/save_folder.h"

#include "platform/system.h"
#include "core/forbidden.h"

namespace kr {

SettingsTable ParseSettingsTable(std::span<const uint8_t> bytes) {
    SettingsTable table{};
    // Each number takes 4 bytes, so a trailing run of 1 to 3 bytes is ignored and every number
    // past the last whole one keeps the 0 from the value-initialised table.
    for (size_t i = 0; i < table.size() && (i + 1) * 4 <= bytes.size(); ++i) {
        const uint8_t* p = bytes.data() + i * 4;
        table[i] = static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }
    return table;
}

EngineSettings ApplySettingsTable(const SettingsTable& t) {
    EngineSettings s;
    // Switch numbers only count when they hold exactly 0 or 1; any other value leaves the field at
    // its default.
    auto flag = [](int32_t v) { return v == 0 || v == 1; };
    if (flag(t[0])) s.moviePlayer = static_cast<uint8_t>(t[0]);
    if (flag(t[22])) s.disableComposition = t[22] == 1;
    if (flag(t[2])) s.allowMmx = t[2] == 1;
    if (flag(t[3])) s.allowSse = t[3] == 1;
    // Set unconditionally: a short file reading 0 here also selects one core, and any nonzero
    // value clears it.
    s.singleCore = t[4] == 0;
    if (flag(t[5])) s.fullScreenSwitch = static_cast<uint8_t>(t[5]);
    if (flag(t[6])) s.changeDisplayMode = static_cast<uint8_t>(t[6]);
    // Shifts the stored choice by one, wrapping: 0 becomes 1, 2 becomes 3, 3 becomes 0.
    if (t[7] >= 0 && t[7] <= 3) s.fullScreenScaling = static_cast<uint8_t>((t[7] + 1) % 4);
    if (t[8] >= 0 && t[8] <= 3) {
        s.drawingMethodSet = true;
        // Stored 0 and 1 both become 2; 2 and 3 are kept.
        s.drawingMethod = static_cast<uint8_t>(t[8] < 2 ? 2 : t[8]);
    }
    if (flag(t[9])) s.titleDoubleClickToScript = static_cast<uint8_t>(t[9]);
    if (flag(t[10])) s.scriptSwitch = static_cast<uint8_t>(t[10]);
    return s;
}

uint8_t SaveFolderMode(const SettingsTable& table) {
    return table[21] >= 0 && table[21] <= 3 ? static_cast<uint8_t>(table[21]) : 0;
}

std::string ComposeSaveFolder(uint8_t mode, std::string_view gameFolder, std::string_view appDataFolder,
                              std::string_view documentsFolder) {
    std::string tail = std::string(kSaveMakerName) + "_SaveData/" + std::string(kSaveGameName) + "/save/";
    auto under = [&](std::string_view folder) {
        std::string path(folder);
        // An empty folder becomes "/", so its tail starts at the root.
        if (path.empty() || path.back() != '/') path.push_back('/');
        return path;
    };
    switch (mode) {
        case 1: return under(appDataFolder) + tail;
        case 2: return under(documentsFolder) + tail;
        case 3: return under(documentsFolder) + "My Games/" + tail;
        // Mode 0 and any value above 3 land here.
        default: return gameFolder.empty() ? std::string("save/") : under(gameFolder) + "save/";
    }
}

std::string SaveFolderScriptText(uint8_t mode, std::string_view hostFolder) {
    if (mode == 0) return "save\\";
    // The '/' to '\' swap runs on the converted bytes, so the host path must already end in '/'
    // for the result to end in '\'.
    std::string text = Utf8ToCp932(hostFolder);
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

}  // namespace kr
