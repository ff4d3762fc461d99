#include "files/file_access.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "core/engine.h"
#include "platform/system.h"
#include "text/sjis.h"
#include "vm/errors.h"
#include "core/forbidden.h"

namespace kr {

namespace fs = std::filesystem;

namespace {

// Host path of a game-relative name: each '\' component matched case-insensitively against
// the folder's entries (named in UTF-8 or in raw CP932 bytes).
bool MapLooseName(const std::string& gameFolder, std::string_view name, fs::path& out) {
    fs::path dir = gameFolder.empty() ? fs::path(".") : fs::path(gameFolder);
    std::string lower = SjisLowerAscii(name);
    size_t pos = 0;
    while (pos <= lower.size()) {
        size_t end = lower.find('\\', pos);
        if (end == std::string::npos) end = lower.size();
        std::string component = lower.substr(pos, end - pos);
        pos = end + 1;
        if (component.empty()) continue;
        std::string utf8 = Cp932ToUtf8(component);
        std::error_code ec;
        fs::path exact = dir / utf8;
        if (fs::exists(exact, ec)) {
            dir = exact;
            continue;
        }
        bool found = false;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            std::string raw = entry.path().filename().string();
            if (SjisLowerAscii(Utf8ToCp932(raw)) == component || SjisLowerAscii(raw) == component) {
                dir = entry.path();
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    out = dir;
    return true;
}

}  // namespace

bool gameFileExists(Engine& engine, std::string_view name) {
    fs::path path;
    std::error_code ec;
    return MapLooseName(engine.core.gameFolder, name, path) && !fs::is_directory(path, ec);
}

int loadEngineFile(Engine& engine, std::string_view name, std::vector<uint8_t>& out) {
    fs::path path;
    std::error_code ec;
    if (!MapLooseName(engine.core.gameFolder, name, path) || fs::is_directory(path, ec))
        return EngineError(engine, 104060, true, {FormatArg(name)});
    std::ifstream in(path, std::ios::binary);
    if (!in) return EngineError(engine, 104010, true, {FormatArg(name)});
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || size > INT32_MAX) return EngineError(engine, 104030, true, {FormatArg(name)});
    out.resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(out.data()), size)) return -3;
    return 0;
}

}  // namespace kr
