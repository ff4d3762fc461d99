#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "files/path_mapper.h"
#include "files/save_folder.h"

namespace kr {

// A file handed over by the compiler in development mode.
struct CompilerFile {
    std::string name;  // Shift-JIS game name
    std::vector<uint8_t> data;
};

// One file held in a memory-cache group.
struct MemoryCacheEntry {
    std::string name;  // lower-cased Shift-JIS game name
    std::vector<uint8_t> data;
    uint8_t kind = 0;  // FileKind
};

constexpr int kMemoryCacheGroups = 4;
constexpr size_t kMemoryCacheGroupSize = 512;

// One open-able pack: a .kpf file of the game folder, or the executable in single-file mode.
struct PackListEntry {
    std::string name;  // Shift-JIS, as listed (".\pac\a.kpf"), for messages
    std::string hostPath;
    uint64_t baseOffset = 0;
    bool isUpdate = false;  // update1.kpf .. update9.kpf
};

// One slot of the merged pack directory, sorted by CRC.
struct PackSlot {
    uint32_t crc = 0;
    uint32_t packNumber = 0;
    uint32_t entryPosition = 0;  // position of the scrambled name-length byte
    uint32_t nameOffset = 0;     // lower-cased name in PackDirectory::names
    uint16_t nameLength = 0;
    uint8_t kind = 0;
};

struct PackDirectory {
    std::vector<PackSlot> slots;
    std::string names;  // every slot's lower-cased name, back to back
    std::string_view nameOf(const PackSlot& slot) const {
        return std::string_view(names).substr(slot.nameOffset, slot.nameLength);
    }
};

// State of the game-file access: sources, search-order switches, media extensions.
struct FileState {
    bool packedMode = false;
    bool singleFileMode = false;
    // Single-file mode: where the appended pack starts in the executable, and the preview
    // picture of a screen-saver build (0 size: none).
    uint64_t appendedPackOffset = 0;
    uint64_t previewOffset = 0;
    uint32_t previewSize = 0;

    std::vector<PackListEntry> packs;  // a pack's number is its index
    PackDirectory directory;
    uint64_t packEntryTotal = 0;

    std::vector<CompilerFile> compilerFiles;  // filled by the compiler link, then fixed

    // Memory-cache groups 0 to 3 (1 to 4 in scripts), each in insertion order. The lock
    // covers the groups: the sound thread may read while a script caches.
    std::array<std::vector<MemoryCacheEntry>, kMemoryCacheGroups> memoryCache;
    std::mutex memoryCacheLock;

    PathMapper mapper;  // loose files

    std::vector<std::string> pictureExtensions{".bmp", ".png", ".jpg", ".gif"};
    std::vector<std::string> soundExtensions{".wav", ".ogg"};
    bool gameFolderReadOnly = false;
    // Player settings: the save folder mode (0 to 3) and the save folder it gives (Shift-JIS,
    // ending in '\\'), and the switch that scripts read as USERSWITCH.
    uint8_t saveMode = 0;
    std::string saveFolder = "save\\";
    // The save folder as a host path (UTF-8, ending in '/'): what the save and file commands
    // use. Created when the first file is written into it.
    std::string saveFolderHost = "save/";
    uint8_t scriptSwitch = 0;
    EngineSettings settings;  // krcfg.dat

    // The pending save slots 1 to 1024 (index 0 to 1023): each empty or one record.
    std::array<std::vector<uint8_t>, 1024> pendingSaves;
};

}  // namespace kr
