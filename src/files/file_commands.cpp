// The file commands: FILEOP (memory cache, saving a layer's picture, folders, copying,
// deleting, opening and running programs) and FILEINFO (existence, size, associated program).
// Every path passes the script path rule first, so a refused path changes nothing.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "files/file_access.h"
#include "files/program_launch.h"
#include "files/script_paths.h"
#include "graphics/layer.h"
#include "graphics/picture_save.h"
#include "lang/commands.h"
#include "platform/system.h"
#include "vm/binding.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

constexpr uint8_t kCmdFileOp = lang::CommandNumber("FILEOP");
constexpr uint8_t kCmdFileInfo = lang::CommandNumber("FILEINFO");

enum : int {
    kFile = lang::ArgId("FILEOP", "FILE"),
    kCopyTo = lang::ArgId("FILEOP", "COPYTO"),
    kFolder = lang::ArgId("FILEOP", "FOLDER"),
    kMakeFolder = lang::ArgId("FILEOP", "MAKEFOLDER"),
    kCopy = lang::ArgId("FILEOP", "COPY"),
    kDelete = lang::ArgId("FILEOP", "DELETE"),
    kOpen = lang::ArgId("FILEOP", "OPEN"),
    kRun = lang::ArgId("FILEOP", "RUN"),
    kParam = lang::ArgId("FILEOP", "PARAM"),
    kQuality = lang::ArgId("FILEOP", "QUALITY"),
    kLayer = lang::ArgId("FILEOP", "LAYER"),
    kBmp = lang::ArgId("FILEOP", "BMP"),
    kPng = lang::ArgId("FILEOP", "PNG"),
    kJpg = lang::ArgId("FILEOP", "JPG"),
    kCacheCg = lang::ArgId("FILEOP", "CACHECG"),
    kCacheSound = lang::ArgId("FILEOP", "CACHESOUND"),
};

enum : int {
    kInfoFolder = lang::ArgId("FILEINFO", "FOLDER"),
    kInfoFile = lang::ArgId("FILEINFO", "FILE"),
    kInfoCg = lang::ArgId("FILEINFO", "CG"),
    kInfoSound = lang::ArgId("FILEINFO", "SOUND"),
    kInfoExist = lang::ArgId("FILEINFO", "EXIST"),
    kInfoSize = lang::ArgId("FILEINFO", "SIZE"),
    kInfoProgram = lang::ArgId("FILEINFO", "PROGRAM"),
    kInfoVar = lang::ArgId("FILEINFO", "VAR"),
};

// Copies move at most 1 MiB per read and per write, so a large file never needs a buffer of its
// whole size. A 2.5 MiB file takes three passes: 1, 1 and 0.5 MiB.
constexpr size_t kCopyChunk = size_t{1} << 20;

// The paths of one FILEOP, mapped before any step runs.
struct FileOpPaths {
    // Each path stays default, with an empty host path and game name, when its argument is not
    // given.
    ScriptPath file, copyTo, folder;
};

// An absent argument gives 0 and leaves `out` untouched. Any non-zero result of MapScriptPath is
// passed up.
[[nodiscard]] int MapGiven(Engine& engine, int id, ScriptPath& out) {
    return ArgGiven(engine, id) ? MapScriptPath(engine, ArgString(engine, id), out) : 0;
}

// Step 1: a picture or sound into memory-cache group 1 to 4.
[[nodiscard]] int CacheStep(Engine& engine, int id, int wanted, const ScriptPath& file) {
    if (!ArgGiven(engine, id)) return 0;
    const int64_t group = ArgValue(engine, id);
    // The script counts groups from 1. The error shows the value as its low and high 32 bits, so
    // -1 appears as 4294967295 and 4294967295, followed by the allowed range 1 to
    // kMemoryCacheGroups.
    if (group < 1 || group > kMemoryCacheGroups) {
        const std::string_view argument = id == kCacheCg ? "CACHECG" : "CACHESOUND";
        return ScriptError(engine, 101000, true,
                           {FormatArg(CommandName(engine, kCmdFileOp)), FormatArg(argument),
                            FormatArg(static_cast<int64_t>(static_cast<uint32_t>(group))),
                            FormatArg(static_cast<int64_t>(static_cast<uint64_t>(group) >> 32)), FormatArg(1),
                            FormatArg(kMemoryCacheGroups)});
    }
    if (file.inSaveFolder || file.gameName.empty()) return 0;  // the game's sources never hold it
    // group - 1 turns the script's 1-based group into cacheFile's 0-based one. A missing file
    // still gives 0.
    return cacheFile(engine, static_cast<int>(group - 1), file.gameName, wanted) == 0 ? 0 : -1;
}

// Step 2: the layer's picture as BMP, PNG or JPEG, named FILE with the format's extension.
[[nodiscard]] int SaveLayerStep(Engine& engine) {
    if (!ArgGiven(engine, kLayer)) return 0;
    LayerLookup lookup;
    // A failed lookup gives -1 with no further error here. A found item that has no layer is
    // reported as 101250.
    if (findLayer(engine, ArgString(engine, kLayer), lookup) != 0) return -1;
    Layer* layer = LayerOf(lookup.item);
    if (!layer) return ScriptError(engine, 101250, true, {FormatArg(ArgString(engine, kLayer))});

    // PNG is the default, and the checks run BMP, PNG, JPG, so when several are set to 1 the last
    // wins. For example, BMP=1 with JPG=1 saves JPEG.
    PictureFileFormat format = PictureFileFormat::Png;
    if (ArgValue(engine, kBmp) == 1) format = PictureFileFormat::Bmp;
    if (ArgValue(engine, kPng) == 1) format = PictureFileFormat::Png;
    if (ArgValue(engine, kJpg) == 1) format = PictureFileFormat::Jpeg;
    const bool quality = ArgGiven(engine, kQuality);
    const int64_t q = ArgValue(engine, kQuality);
    // The level is the PNG level clamped to 0..9 (default 5) or the JPEG quality clamped to 1..100
    // (default 90), so QUALITY=150 with JPG saves at 100. BMP keeps 0.
    int level = 0;
    std::string_view extension = ".bmp";
    if (format == PictureFileFormat::Png) {
        level = quality ? static_cast<int>(std::clamp<int64_t>(q, 0, 9)) : 5;
        extension = ".png";
    } else if (format == PictureFileFormat::Jpeg) {
        level = quality ? static_cast<int>(std::clamp<int64_t>(q, 1, 100)) : 90;
        extension = ".jpg";
    }
    // The name is lower-cased before the extension test, so "Shot.PNG" becomes "shot.png" with
    // nothing added, and "Shot" becomes "shot.png". The new name is mapped again because it can
    // differ from the FILE already mapped.
    std::string name = GameFileName(ArgString(engine, kFile));
    if (!name.ends_with(extension)) name.append(extension);
    ScriptPath path;
    if (MapScriptPath(engine, name, path) != 0) return -1;
    return savePicture(engine, layer->pixels.data(), layer->width, layer->height, layer->alphaUsed != 0,
                       path.hostPath, format, level) == 0
               ? 0
               : -1;
}

// Copies a file, replacing the target. False when the source is not a file or a write fails;
// copying a file onto itself does nothing.
bool CopyHostFile(HostServices& host, const std::string& from, const std::string& to) {
    PathInfo info;
    if (!host.pathInfo(from, info) || info.isFolder) return false;
    // The canonical forms are compared so that a copy onto the same file is refused before the
    // target is opened for writing.
    if (host.canonicalPath(from) == host.canonicalPath(to)) return false;
    std::unique_ptr<FileReader> in = host.openRead(from);
    if (!in) return false;
    std::unique_ptr<FileWriter> out = host.openWrite(to);
    if (!out) return false;
    std::vector<uint8_t> chunk;
    // The size is read once at the start. A read that fails midway, for example on a file that
    // shrank, ends the copy with false.
    const uint64_t size = in->size();
    for (uint64_t at = 0; at < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, size - at));
        chunk.resize(n);
        if (!in->readAt(at, chunk.data(), n) || !out->write(chunk.data(), n)) return false;
        at += n;
    }
    return true;
}

// Steps 3 to 5: folders, copying and deleting. Failures give no message.
void DiskSteps(Engine& engine, const FileOpPaths& p) {
    HostServices& host = engine.platform;
    // The steps run as make folder, copy, delete, so one FILEOP can make a folder and copy into
    // it. Every result is dropped.
    if (ArgGiven(engine, kMakeFolder) && ArgGiven(engine, kFolder)) (void)host.createFolders(p.folder.hostPath);
    if (ArgGiven(engine, kCopy) && ArgGiven(engine, kFile) && ArgGiven(engine, kCopyTo))
        (void)CopyHostFile(host, p.file.hostPath, p.copyTo.hostPath);
    if (ArgGiven(engine, kDelete)) {
        // FILE removes only a file, FOLDER only an empty folder.
        if (ArgGiven(engine, kFile) && host.exists(p.file.hostPath) && !host.isFolder(p.file.hostPath))
            (void)host.removePath(p.file.hostPath);
        // A folder whose game name is empty is never deleted.
        if (ArgGiven(engine, kFolder) && host.isFolder(p.folder.hostPath) && !p.folder.gameName.empty())
            (void)host.removePath(p.folder.hostPath);
    }
    // The mapper is told to forget after every call, whether or not any step ran.
    engine.files.mapper.forget();
}

// Step 6: OPEN starts FILE and goes on; RUN starts it and waits for it to end.
[[nodiscard]] int ProgramStep(Engine& engine, const FileOpPaths& p) {
    // With both OPEN and RUN given, OPEN wins: the verb is OPEN and there is no wait.
    const bool open = ArgGiven(engine, kOpen), run = ArgGiven(engine, kRun);
    if (!open && !run) return 0;
    std::string_view file = ArgString(engine, kFile);
    if (file.empty()) return 0;
    LaunchRequest request;
    request.verb = open ? "OPEN" : "RUN";
    request.target = std::string(file);
    // For a web address the path was never mapped, so hostPath is empty and target carries the
    // address.
    request.hostPath = p.file.hostPath;
    request.isUrl = IsUrl(file);
    request.parameters = std::string(ArgString(engine, kParam));
    request.wait = !open;
    return LaunchProgram(engine, request);
}

}  // namespace

int FileOpHandler(Engine& engine) {
    if (BindArguments(engine, kCmdFileOp) != 0) return -1;
    FileOpPaths paths;
    // A web address given to OPEN or RUN is no path of the disk.
    const bool fileIsUrl = IsUrl(ArgString(engine, kFile)) && (ArgGiven(engine, kOpen) || ArgGiven(engine, kRun));
    // All three paths are mapped before any step runs, so a refused path stops the command before
    // the cache, the layer save or the disk is touched.
    if ((!fileIsUrl && MapGiven(engine, kFile, paths.file) != 0) || MapGiven(engine, kCopyTo, paths.copyTo) != 0 ||
        MapGiven(engine, kFolder, paths.folder) != 0)
        return -1;
    // The steps run in a fixed order, and a failing step stops the ones after it. The disk steps
    // cannot fail the command, and LaunchProgram's result becomes FILEOP's result.
    if (CacheStep(engine, kCacheCg, kWantPicture, paths.file) != 0) return -1;
    if (CacheStep(engine, kCacheSound, kWantSound, paths.file) != 0) return -1;
    if (SaveLayerStep(engine) != 0) return -1;
    DiskSteps(engine, paths);
    return ProgramStep(engine, paths);
}

namespace {

enum class InfoKind : uint8_t { None, Folder, File, Picture, Sound };

// EXIST: whether the name is there as its kind asks.
bool InfoExists(Engine& engine, InfoKind kind, const ScriptPath& path) {
    PathInfo info;
    const bool onDisk = engine.platform.pathInfo(path.hostPath, info);
    if (kind == InfoKind::Folder) return onDisk && info.isFolder;
    // A name in the save folder, or one with no game name, is checked only on disk. Any other name
    // is searched in the game's sources, so a file held only in a pack or the memory cache also
    // counts.
    if (path.inSaveFolder || path.gameName.empty()) return onDisk && !info.isFolder;
    // FILE asks for the file exactly as named, while CG and SOUND may add the configured
    // extensions.
    const int wanted = kind == InfoKind::Picture ? kWantPicture : kind == InfoKind::Sound ? kWantSound : kWantAnyFile;
    FileLocation location;
    std::string resolved;
    return resolveMediaName(engine, location, resolved, path.gameName, wanted) == 0;
}

}  // namespace

int FileInfoHandler(Engine& engine) {
    if (BindArguments(engine, kCmdFileInfo) != 0) return -1;
    // The last given of FOLDER, FILE, CG and SOUND is examined.
    InfoKind kind = InfoKind::None;
    int nameId = -1;
    for (auto [id, k] : {std::pair{kInfoFolder, InfoKind::Folder}, std::pair{kInfoFile, InfoKind::File},
                         std::pair{kInfoCg, InfoKind::Picture}, std::pair{kInfoSound, InfoKind::Sound}})
        if (ArgGiven(engine, id)) {
            kind = k;
            nameId = id;
        }
    ScriptPath path;
    // With none of the four given, no path is mapped, and EXIST, SIZE and PROGRAM store 0 or empty
    // text.
    if (nameId >= 0 && MapScriptPath(engine, ArgString(engine, nameId), path) != 0) return -1;
    uint32_t v = 0;
    int64_t index = 0;
    // Without a variable to store into, nothing is stored, and the result is -1 only when a quit
    // was requested.
    if (!ArgVariable(engine, kInfoVar, v, index)) return engine.core.quitRequested ? -1 : 0;

    // Only the first given of EXIST, SIZE and PROGRAM is answered. With none of them given,
    // nothing is stored.
    if (ArgGiven(engine, kInfoExist)) {
        (void)StoreInt(engine, v, index, kind != InfoKind::None && InfoExists(engine, kind, path) ? 1 : 0);
    } else if (ArgGiven(engine, kInfoSize)) {
        PathInfo info;
        int64_t size = 0;
        // SIZE is answered only for FILE and only from the disk, so a file held only in a pack
        // gives 0.
        if (kind == InfoKind::File && engine.platform.pathInfo(path.hostPath, info) && !info.isFolder)
            size = static_cast<int64_t>(info.size);
        (void)StoreInt(engine, v, index, size);
    } else if (ArgGiven(engine, kInfoProgram)) {
        const VariableRecord* record = FindVariable(engine, v);
        // A text variable gets the associated program in Shift-JIS, or empty text for a folder.
        // Any other variable gets 0.
        if (record && record->type == kVarText) {
            std::string program;
            if (kind != InfoKind::Folder && kind != InfoKind::None)
                program = Utf8ToCp932(engine.platform.associatedProgram(path.hostPath));
            (void)StoreText(engine, v, index, program);
        } else {
            (void)StoreInt(engine, v, index, 0);
        }
    }
    return engine.core.quitRequested ? -1 : 0;
}

}  // namespace kr
