#pragma once
// The folders scripts may touch on disk: the game folder and the save folder. Every path a file
// command gets from a script passes through MapScriptPath, which refuses anything else.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

struct Engine;

// The save folder as scripts name it (the SAVEFOLDER text: Shift-JIS, '\' separators, ending in
// '\') and as a host path. The one place file commands learn where saves live.
struct SaveFolderPlace {
    std::string scriptName;
    std::string hostPath;
    bool insideGameFolder = true;  // a relative name: it is reached as part of the game folder
};
SaveFolderPlace CurrentSaveFolder(Engine& engine);

struct ScriptPath {
    // Lower-cased, '\' separated, without "." and ".." components: relative to the game folder,
    // or to the save folder when `inSaveFolder`. Empty for the folder itself.
    std::string gameName;
    // The host path: existing components as they are spelt on disk, missing ones in lower-case
    // UTF-8 (the names a command creates).
    std::string hostPath;
    bool inSaveFolder = false;  // below a save folder that lies outside the game folder
};

// Maps a script's path argument. A name that would leave the game folder and the save folder
// (a ".." above its folder, an absolute path, a drive name) or that is longer than a file name
// may be is refused: error 104010 with the name is reported and -1 returned. 0 otherwise.
[[nodiscard]] int MapScriptPath(Engine& engine, std::string_view name, ScriptPath& out);

// Reads a data file a script names: a file of an outside save folder from disk, any other
// through the game's sources as loadEngineFile does. 0, or -1 after the report (a refused
// name, 104060 missing, 104010 unreadable, or the read errors of the sources).
[[nodiscard]] int LoadScriptFile(Engine& engine, std::string_view name, std::vector<uint8_t>& out);

}  // namespace kr
