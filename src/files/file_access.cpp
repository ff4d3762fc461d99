/*
 * Finds game files by their lookup-form name and reads them whole. The memory cache is searched
 * first, then the compiler's file list, then loose files and packs in the order the configuration
 * picks for the current mode. locateFile only fills a FileLocation with the source and where the
 * data is, and readLocatedFile then reads by location.source, so the two are called in that order
 * on the same location. resolveMediaName adds the configured extensions to bare picture and sound
 * names before locating, and cacheFile uses it to copy a file into one of the memory-cache groups,
 * whose vectors are guarded by memoryCacheLock.
 */
#include "files/file_access.h"

#include <algorithm>
#include <new>

#include "core/errors.h"
#include "core/object_tree.h"
#include "core/sjis.h"
#include "engine/engine.h"
#include "files/pack_archive.h"
#include "files/pack_format.h"
#include "core/forbidden.h"

namespace kr {

namespace {


// Replaces one ASCII separator by another outside double-byte characters.
std::string ReplaceSeparator(std::string_view name, char from, char to) {
    std::string out(name);
    for (size_t i = 0; i < out.size(); ++i) {
        // A lead byte takes the next byte with it, because a Shift-JIS trail byte can equal '\'
        // (0x5C). A lead byte in the last position has no trail, so it is examined as a single
        // byte.
        if (IsSjisLeadByte(static_cast<uint8_t>(out[i])) && i + 1 < out.size()) {
            ++i;
        } else if (out[i] == from) {
            out[i] = to;
        }
    }
    return out;
}

// The loose-first order (loose files before packs) is chosen by the configuration's switch
// for the current mode; a single-file build always reads its packs first.
bool LooseFirst(const Engine& engine) {
    const FileState& f = engine.files;
    // A single-file build never looks at the two switches. Otherwise packedMode picks which switch
    // applies, and any non-zero value puts loose files first.
    if (f.singleFileMode) return false;
    return f.packedMode ? engine.config.preferLooseWhenPacked != 0
                        : engine.config.preferLooseWhenUnpacked != 0;
}

// Compares the exact name in groups 0 to 3, in that order, under the cache lock, and records the
// group and slot of the first match. The slot is only a hint, because ReadMemoryCache checks it
// again by name.
int LocateMemoryCache(Engine& engine, FileLocation& location, std::string_view name) {
    FileState& f = engine.files;
    std::lock_guard lock(f.memoryCacheLock);
    for (int g = 0; g < kMemoryCacheGroups; ++g) {
        const auto& group = f.memoryCache[g];
        for (size_t s = 0; s < group.size(); ++s) {
            if (group[s].name != name) continue;
            location.memoryGroup = g;
            location.memorySlot = static_cast<int32_t>(s);
            location.kind = static_cast<FileKind>(group[s].kind);
            return static_cast<int>(FileSource::MemoryCache);
        }
    }
    return 0;
}

int LocateCompilerFile(Engine& engine, FileLocation& location, std::string_view name) {
    const auto& files = engine.files.compilerFiles;
    for (size_t i = 0; i < files.size(); ++i) {
        // Only the list's names are lower-cased here, because `name` already arrives in lookup
        // form, so a list entry spelt with capitals still matches.
        if (SjisLowerAscii(files[i].name) != name) continue;
        location.compilerIndex = static_cast<int32_t>(i);
        return static_cast<int>(FileSource::CompilerSupplied);
    }
    return 0;
}

// Maps the name to a host path under the game folder and accepts it only when that path exists and
// is not a folder. The host path is kept, so ReadLoose need not map it again.
int LocateLoose(Engine& engine, FileLocation& location, std::string_view name, bool setKind) {
    std::string path;
    PathInfo info;
    if (!engine.files.mapper.map(engine.platform, engine.core.gameFolder, name, path) ||
        !engine.platform.pathInfo(path, info) || info.isFolder)
        return 0;
    location.loosePath = std::move(path);
    if (setKind) location.kind = FileKindOf(name);
    return static_cast<int>(FileSource::Loose);
}

// A copy into the caller's buffer; 104030 when it cannot be had.
int CopyInto(Engine& engine, FileLocation& location, std::span<const uint8_t> bytes, std::string_view name) {
    try {
        // A bad_alloc becomes the reported error 104030 and the result -3 instead of leaving the
        // function.
        location.data.assign(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        return ReadFailure(engine, -3, 104030, {FormatArg(name)});
    }
    location.size = static_cast<int32_t>(location.data.size());
    return 0;
}

int ReadLoose(Engine& engine, FileLocation& location, std::string_view name) {
    std::string path = location.loosePath;
    // Without a kept host path, the name is mapped again in lookup form.
    if (path.empty() && !engine.files.mapper.map(engine.platform, engine.core.gameFolder, GameFileName(name), path))
        return ReadFailure(engine, -3, 104010, {FormatArg(name)});
    std::unique_ptr<FileReader> in = engine.platform.openRead(path);
    if (!in) return ReadFailure(engine, -3, 104010, {FormatArg(name)});
    const uint64_t size = in->size();
    // location.size is an int32_t, so a file above 2147483647 bytes is refused as too large
    // (104030) before any memory is taken.
    if (size > INT32_MAX) return ReadFailure(engine, -3, 104030, {FormatArg(name)});
    try {
        location.data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return ReadFailure(engine, -3, 104030, {FormatArg(name)});
    }
    // An empty file skips the read and succeeds with empty data and size 0.
    if (size > 0 && !in->readAt(0, location.data.data(), location.data.size())) {
        // The file shrank between the size and the read.
        location.data = {};
        return ReadFailure(engine, -3, 104010, {FormatArg(name)});
    }
    location.size = static_cast<int32_t>(size);
    return 0;
}

int ReadMemoryCache(Engine& engine, FileLocation& location, std::string_view name) {
    FileState& f = engine.files;
    std::unique_lock lock(f.memoryCacheLock);
    // A group outside 0..3 gives -4 with no error reported.
    if (location.memoryGroup < 0 || location.memoryGroup >= kMemoryCacheGroups) return -4;
    auto& group = f.memoryCache[location.memoryGroup];
    // The slot may have moved since the lookup (a script cached more files): find it by name.
    std::string key = GameFileName(name);
    size_t slot = static_cast<size_t>(location.memorySlot);
    if (slot >= group.size() || group[slot].name != key) {
        auto it = std::find_if(group.begin(), group.end(),
                               [&](const MemoryCacheEntry& e) { return e.name == key; });
        if (it == group.end()) {
            // The lock is released before the error is reported, so the report does not run while
            // the cache is held.
            lock.unlock();
            return ReadFailure(engine, -3, 104060, {FormatArg(name)});
        }
        slot = static_cast<size_t>(it - group.begin());
        location.memorySlot = static_cast<int32_t>(slot);
    }
    // The data is copied while the lock is still held, so cacheFile cannot drop the entry during
    // the copy.
    return CopyInto(engine, location, group[slot].data, name);
}

}  // namespace

void lowerCaseFileName(std::string& name) {
    for (size_t i = 0; i < name.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(name[i]);
        // Both bytes of a double-byte character are skipped, so trail bytes in the 'A' to 'Z'
        // range stay as they are. The ASCII part of "CG\Title.PNG" becomes "cg\title.png".
        if (IsSjisLeadByte(b)) {
            ++i;
        } else if (b >= 'A' && b <= 'Z') {
            name[i] = static_cast<char>(b + 32);
        }
    }
}

std::string GameFileName(std::string_view name) {
    // Separators are turned before lower-casing. Applying this twice gives the same result as
    // applying it once.
    std::string out = ReplaceSeparator(name, '/', '\\');
    lowerCaseFileName(out);
    return out;
}

FileKind FileKindOf(std::string_view name) {
    return static_cast<FileKind>(FileKindFromName(name));
}

int locateFile(Engine& engine, FileLocation& location, std::string_view name, bool setKind) {
    location.source = FileSource::None;
    location.kind = FileKind::Other;
    // A name longer than kMaxFileName (260 bytes) is refused with -1, and an empty one is simply
    // not found. In both cases location keeps source None.
    if (name.size() > kMaxFileName) return -1;
    if (name.empty()) return 0;
    std::string key = GameFileName(name);
    // The first source that answers ends the search. A positive result is a FileSource value, and
    // a negative one is passed up without trying the remaining sources.
    int r = LocateMemoryCache(engine, location, key);
    if (r == 0) r = LocateCompilerFile(engine, location, key);
    if (r == 0) {
        if (LooseFirst(engine)) {
            r = LocateLoose(engine, location, key, setKind);
            if (r == 0) r = locatePackEntry(engine, location, key);
        } else {
            r = locatePackEntry(engine, location, key);
            if (r == 0) r = LocateLoose(engine, location, key, setKind);
        }
    }
    // Only a positive result sets source, so readLocatedFile on a failed lookup gives -4.
    if (r > 0) location.source = static_cast<FileSource>(r);
    return r;
}

int readLocatedFile(Engine& engine, FileLocation& location, std::string_view name) {
    switch (location.source) {
        case FileSource::Loose:
            return ReadLoose(engine, location, name);
        case FileSource::Pack:
            return readPackEntry(engine, location, name);
        case FileSource::CompilerSupplied: {
            const auto& files = engine.files.compilerFiles;
            // An index outside the list gives -4 without a report.
            if (location.compilerIndex < 0 || static_cast<size_t>(location.compilerIndex) >= files.size())
                return -4;
            return CopyInto(engine, location, files[location.compilerIndex].data, name);
        }
        case FileSource::MemoryCache:
            return ReadMemoryCache(engine, location, name);
        case FileSource::None:
            break;
    }
    // Nothing was found: there is nothing to read, and nothing to report.
    return -4;
}

int loadEngineFile(Engine& engine, std::string_view name, std::vector<uint8_t>& out) {
    std::string key = GameFileName(name);
    FileLocation location;
    // Only the pack source gives negative results besides the -1 for an overlong name, so the
    // branch below handles pack failures.
    int r = locateFile(engine, location, key, false);
    if (r == 0) return EngineError(engine, 104060, true, {FormatArg(key)});
    if (r == -1) return EngineError(engine, 104010, true, {FormatArg(key)});
    // The error names the pack when packNumber was filled, and names the file otherwise.
    if (r < 0) {
        const auto& packs = engine.files.packs;
        std::string_view pack =
            location.packNumber >= 0 && static_cast<size_t>(location.packNumber) < packs.size()
                ? std::string_view(packs[location.packNumber].name)
                : std::string_view(key);
        return EngineError(engine, 901040, true, {FormatArg(pack)});
    }
    // The read reports its own error, so only -1 is given here. The data is then moved out,
    // leaving location.data empty.
    if (readLocatedFile(engine, location, key) != 0) return -1;
    out = std::move(location.data);
    return 0;
}

bool gameFileExists(Engine& engine, std::string_view name) {
    FileLocation location;
    return locateFile(engine, location, name, false) > 0;
}

int resolveMediaName(Engine& engine, FileLocation& location, std::string& resolvedName, std::string_view name,
                     int wanted) {
    std::string normal;
    // The name goes through ResolveObjectPath in '/' form and comes back in lookup form with '\'
    // and lower case. A refused path gives -1.
    if (ResolveObjectPath(engine.errors, normal, ReplaceSeparator(name, '\\', '/'), "", true) < 0) return -1;
    normal = GameFileName(normal);

    const std::vector<std::string>* ownExtensions = wanted == kWantPicture ? &engine.files.pictureExtensions
                                                    : wanted == kWantSound ? &engine.files.soundExtensions
                                                                           : nullptr;
    // Any file (9) is looked up as named. A picture or sound is looked up as named only when its
    // last four bytes are one of its kind's extensions, as with "bg\sky.png" for a picture.
    bool asNamed = ownExtensions == nullptr;
    if (!asNamed && normal.size() >= 4) {
        std::string tail = normal.substr(normal.size() - 4);
        asNamed = std::find(ownExtensions->begin(), ownExtensions->end(), tail) != ownExtensions->end();
    }
    if (asNamed) {
        // As named, a missing file gives 1 and a failing source gives -1. The kind of a loose file
        // comes from its extension.
        int r = locateFile(engine, location, normal, true);
        if (r < 0) return -1;
        if (r == 0) return 1;
        resolvedName = normal;
        return 0;
    }

    // The configured order: pictures 1 .png, 2 .bmp, 3 .jpg, 4 .gif; sounds 1 .ogg, 2 .wav.
    static constexpr const char* kPictureSlots[] = {nullptr, ".png", ".bmp", ".jpg", ".gif"};
    static constexpr const char* kSoundSlots[] = {nullptr, ".ogg", ".wav"};
    // Only the first four picture entries or the first two sound entries of the order are used.
    // Each entry holds a slot number, and a value outside the slot range, 0 included, is skipped.
    // With picture order {2, 1, 0, 0} and "bg\sky", "bg\sky.bmp" is tried first, then
    // "bg\sky.png".
    std::span<const uint8_t> order =
        wanted == kWantPicture ? std::span<const uint8_t>(engine.config.pictureExtensionOrder).first(4)
                               : std::span<const uint8_t>(engine.config.soundExtensionOrder).first(2);
    for (uint8_t slot : order) {
        const char* ext = nullptr;
        if (wanted == kWantPicture && slot >= 1 && slot <= 4) ext = kPictureSlots[slot];
        if (wanted == kWantSound && slot >= 1 && slot <= 2) ext = kSoundSlots[slot];
        if (!ext) continue;
        std::string candidate = normal + ext;
        int r = locateFile(engine, location, candidate, true);
        // A failing source ends the search at once instead of trying the next extension.
        if (r < 0) return -1;
        if (r > 0) {
            resolvedName = std::move(candidate);
            return 0;
        }
    }
    return 1;
}

int cacheFile(Engine& engine, int group, std::string_view name, int wanted) {
    if (group < 0 || group >= kMemoryCacheGroups) return -1;
    FileState& f = engine.files;
    FileLocation location;
    std::string resolved;
    int r = resolveMediaName(engine, location, resolved, name, wanted);
    // A file that no source has counts as success, with nothing cached.
    if (r == 1) return 0;
    if (r < 0) return -1;
    auto& entries = f.memoryCache[group];
    // A file found already in this same group is not read again. A copy found in another group is
    // read and appended here, so each group keeps its own entry.
    if (location.source == FileSource::MemoryCache && location.memoryGroup == group) {
        // Already in this group: move it to the end, keeping its one copy.
        std::lock_guard lock(f.memoryCacheLock);
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const MemoryCacheEntry& e) { return e.name == resolved; });
        // rotate moves the entry to the back, the end furthest from eviction.
        if (it != entries.end()) std::rotate(it, it + 1, entries.end());
        return 0;
    }
    if (readLocatedFile(engine, location, resolved) != 0) return -1;
    std::lock_guard lock(f.memoryCacheLock);
    // A full group drops its front entry, the one cached or refreshed longest ago, before the new
    // entry is appended.
    if (entries.size() >= kMemoryCacheGroupSize) entries.erase(entries.begin());
    entries.push_back(
        MemoryCacheEntry{resolved, std::move(location.data), static_cast<uint8_t>(location.kind)});
    return 0;
}

bool MapGamePath(Engine& engine, std::string_view name, std::string& out) {
    return engine.files.mapper.map(engine.platform, engine.core.gameFolder, GameFileName(name), out);
}

// The error is reported with the stop flag set, and `result` comes back unchanged so that a caller
// can return it in one statement.
int ReadFailure(Engine& engine, int result, int number, std::initializer_list<FormatArg> args) {
    EngineError(engine, number, true, args);
    return result;
}

}  // namespace kr
