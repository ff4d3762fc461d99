#pragma once
// Compiles a small game with the built krcom: a project file plus scripts written into a
// temporary folder, compiled into <folder>/game.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace kr::test {

struct ScriptSource {
    std::string name;  // file name, relative to the project
    std::string text;  // UTF-8 source
};

inline std::string MinimalProject(const std::vector<ScriptSource>& scripts) {
    std::string project = "width = 320\nheight = 240\ntitle = \"テスト\"\nscripts =";
    for (const auto& s : scripts) project += " " + s.name;
    return project + "\n";
}

// Writes the sources under `dir` and runs krcom; the game lands in dir/game.
inline RunResult CompileGame(const std::filesystem::path& dir, const std::vector<ScriptSource>& scripts,
                             const std::string& project = {}) {
    WriteFile(dir / "game.krproj", project.empty() ? MinimalProject(scripts) : project);
    for (const auto& s : scripts) WriteFile(dir / s.name, s.text);
    return RunProgram(KR_KRCOM_EXE, {"-o", (dir / "game").string(), (dir / "game.krproj").string()});
}

}  // namespace kr::test
