/*
 * Maps script file names onto host paths, sending names under an absolute save folder to that
 * folder and every other name into the game folder. CurrentSaveFolder finds where the save folder
 * lives; MapScriptPath uses it to choose the root, normalises the rest of the name and resolves it
 * through the path mapper; LoadScriptFile reads the result. MapScriptPath reports its own
 * refusals, so callers only see the nonzero return.
 */
#include "files/script_paths.h"

#include <vector>

#include "engine/engine.h"
#include "files/file_access.h"
#include "files/path_mapper.h"
#include "platform/system.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// A leading separator of either kind marks a name as absolute.
bool IsAbsoluteName(std::string_view name) { return !name.empty() && (name[0] == '\\' || name[0] == '/'); }

// `name` with '\' turned into '/' (the save folder's own spelling, case kept) as UTF-8.
std::string HostSpelling(std::string_view name) {
    std::string out = Cp932ToUtf8(name);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// Joins the components of `name` without "." and resolving "..". False when a ".." climbs above
// the start or a component names a drive or a stream (holds ':').
bool Normalise(std::string_view name, std::string& out) {
    std::vector<std::string_view> kept;
    for (std::string_view part : SplitGamePath(name)) {
        if (part == ".") continue;
        if (part == "..") {
            // A ".." with nothing kept before it fails, so "..\x" and "a\..\..\x" are refused.
            if (kept.empty()) return false;
            kept.pop_back();
            continue;
        }
        if (part.find(':') != std::string_view::npos) return false;
        kept.push_back(part);
    }
    // When every component cancels out, as in "a\..", the result is empty and the caller maps it
    // to the root itself.
    out.clear();
    for (std::string_view part : kept) {
        if (!out.empty()) out.push_back('\\');
        out.append(part);
    }
    return true;
}

int Refuse(Engine& engine, std::string_view name) {
    return ScriptError(engine, 104010, true, {FormatArg(name)});
}

}  // namespace

SaveFolderPlace CurrentSaveFolder(Engine& engine) {
    SaveFolderPlace place;
    place.scriptName = engine.files.saveFolder;
    // A relative save folder lives under the game folder; an absolute one uses the host path
    // stored alongside it.
    place.insideGameFolder = !IsAbsoluteName(place.scriptName);
    place.hostPath = place.insideGameFolder ? JoinPath(engine.core.gameFolder, HostSpelling(place.scriptName))
                                            : engine.files.saveFolderHost;
    return place;
}

int MapScriptPath(Engine& engine, std::string_view name, ScriptPath& out) {
    out = ScriptPath{};
    // Overlong names and names holding a NUL byte are refused before any mapping.
    if (name.size() > kMaxFileName || name.find('\0') != std::string_view::npos) return Refuse(engine, name);
    std::string key = GameFileName(name);
    std::string root = engine.core.gameFolder;

    const SaveFolderPlace save = CurrentSaveFolder(engine);
    if (!save.insideGameFolder) {
        std::string prefix = GameFileName(save.scriptName);
        if (prefix.empty() || prefix.back() != '\\') prefix.push_back('\\');
        // The probe adds '\' when the key is the prefix without its final '\', so naming the save
        // folder itself also matches; with prefix "\sv\", key "\sv" becomes "\sv\" and leaves an
        // empty key, while "\sv\a.sd" leaves "a.sd".
        std::string probe = key.size() + 1 == prefix.size() ? key + '\\' : key;
        if (probe.compare(0, prefix.size(), prefix) == 0) {
            out.inSaveFolder = true;
            root = save.hostPath;
            key = probe.substr(prefix.size());
        }
    }
    // Outside the save folder an absolute name is refused, so only names under an absolute save
    // folder may leave the game folder.
    if (!out.inSaveFolder && IsAbsoluteName(key)) return Refuse(engine, name);
    if (!Normalise(key, out.gameName)) return Refuse(engine, name);
    if (out.gameName.empty()) {
        // An empty name maps to the root itself, or "." when there is no game folder.
        out.hostPath = root.empty() ? std::string(".") : root;
        return 0;
    }
    (void)engine.files.mapper.mapAllowMissing(engine.platform, root, out.gameName, out.hostPath);
    return 0;
}

int LoadScriptFile(Engine& engine, std::string_view name, std::vector<uint8_t>& out) {
    ScriptPath path;
    if (MapScriptPath(engine, name, path) != 0) return -1;
    // Names outside the save folder go to the engine's own loader by their normalised name; save
    // folder files are read straight from the host path.
    if (!path.inSaveFolder) return loadEngineFile(engine, path.gameName, out);
    PathInfo info;
    // A path that is missing or names a folder reports 104060; a failed read reports 104010.
    if (!engine.platform.pathInfo(path.hostPath, info) || info.isFolder)
        return EngineError(engine, 104060, true, {FormatArg(name)});
    if (!engine.platform.readFile(path.hostPath, out)) return EngineError(engine, 104010, true, {FormatArg(name)});
    return 0;
}

}  // namespace kr
