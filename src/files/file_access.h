#pragma once
// Game files by their game-relative names (Shift-JIS, '\' separators, lower-cased), from
// four sources: the memory cache, the compiler's list, the packs and loose files.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"

namespace kr {

struct Engine;

enum class FileSource : uint8_t { None = 0, Loose = 1, Pack = 2, CompilerSupplied = 3, MemoryCache = 4 };

enum class FileKind : uint8_t {
    Other = 0,
    Bmp = 1,
    Png = 2,
    Jpeg = 3,
    Gif = 4,
    Wav = 5,
    OggVorbis = 6,
    Psd = 7
};

// The result of a lookup, completed by a read.
struct FileLocation {
    int32_t size = 0;
    std::vector<uint8_t> data;  // after a successful read
    FileSource source = FileSource::None;
    FileKind kind = FileKind::Other;
    int32_t packSlot = -1;
    int32_t packNumber = -1;
    uint32_t entryPosition = 0;  // position of the entry's compression byte in its pack
    int32_t compilerIndex = -1;
    int32_t memoryGroup = -1, memorySlot = -1;
    std::string loosePath;  // host path of a loose file
};

constexpr size_t kMaxFileName = 260;

// ASCII letters lower-cased in place; double-byte characters are left alone.
void lowerCaseFileName(std::string& name);
// A caller's name in the lookup form: '/' turned into '\', then lower-cased.
std::string GameFileName(std::string_view name);
FileKind FileKindOf(std::string_view name);

// Searches the four sources in the current order. Returns the FileSource (1 to 4) that has
// `name`, 0 when none has it, -1 for a name that cannot be a game file, -2 when the pack
// holding it cannot be opened. With `setKind`, a loose file's kind comes from its extension.
[[nodiscard]] int locateFile(Engine& engine, FileLocation& location, std::string_view name, bool setKind);
// Reads the whole located file into location.data. 0 on success; a negative value after the
// failure was reported (-2, -3), or -4 without a report for a location that found nothing.
[[nodiscard]] int readLocatedFile(Engine& engine, FileLocation& location, std::string_view name);

// Finds `name` in the engine's sources and reads it whole into `out`. Returns 0, or a
// negative value after reporting the numbered error (104060 not found, 104010 unreadable,
// 901040 pack cannot be opened, or a read error).
[[nodiscard]] int loadEngineFile(Engine& engine, std::string_view name, std::vector<uint8_t>& out);

// True when some source has `name` (no error is reported).
bool gameFileExists(Engine& engine, std::string_view name);

constexpr int kWantPicture = 0, kWantSound = 1, kWantAnyFile = 9;
// Resolves a picture (0) or sound (1) name, trying the configured extensions when it has none
// of its kind, or any file as named (9). 0 found (location filled, `resolvedName` set), 1 not
// found, -1 when a source failed.
[[nodiscard]] int resolveMediaName(Engine& engine, FileLocation& location, std::string& resolvedName, std::string_view name,
                     int wanted);

// Puts a picture (0) or sound (1) into memory-cache group 0..3. 0 on success (also when the
// file does not exist), -1 on failure.
[[nodiscard]] int cacheFile(Engine& engine, int group, std::string_view name, int wanted);

// Host path of a loose game file through the engine's path mapper (false when missing).
[[nodiscard]] bool MapGamePath(Engine& engine, std::string_view name, std::string& out);

// Reports error `number` with stop and gives a failed read's own result.
int ReadFailure(Engine& engine, int result, int number, std::initializer_list<FormatArg> args);

}  // namespace kr
