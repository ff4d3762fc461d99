#pragma once
// The engine's packs: listing, the merged directory, entry lookup and reads, single-file mode.
// detectSingleFile and buildPackDirectory are start-up steps (engine/subsystems.h).
#include <cstdint>
#include <span>
#include <string_view>

#include "files/file_access.h"
#include "files/pack_format.h"

namespace kr {

struct Engine;

constexpr size_t kMaxPacks = 100;
constexpr uint64_t kMaxPackEntries = 100000;
constexpr size_t kMaxPackFolders = 1000;
constexpr int kMaxPackFolderDepth = 32;
// Only the game folder and its "pac" folder are searched for packs.
constexpr int kPackSearchDepth = 1;

// Whether a host file name names a pack (it ends in ".kpf", in any case).
[[nodiscard]] bool IsPackFileName(std::string_view name);

// Single-file detection from an executable and the length its marked field holds (0: a
// plain build). Sets packedMode, singleFileMode, the appended pack's offset and the screen-
// saver mode when the executable carries appended packs. Returns 1 when it does, else 0.
[[nodiscard]] int DetectAppendedPack(Engine& engine, const std::string& executable, uint32_t fieldValue);

// Opens pack `packNumber` of the pack list (the executable in single-file mode).
[[nodiscard]] bool OpenPack(Engine& engine, uint32_t packNumber, PackFile& file);

// The Pack source of locateFile: 2 found, 0 not found, -2 the pack cannot be opened.
// `name` is in lookup form (lower-cased).
[[nodiscard]] int locatePackEntry(Engine& engine, FileLocation& location, std::string_view name);

// The Pack case of readLocatedFile: 0, or -2/-3 after a numbered error (104030, 104100,
// 106010, 900040, 901040).
[[nodiscard]] int readPackEntry(Engine& engine, FileLocation& location, std::string_view name);

}  // namespace kr
