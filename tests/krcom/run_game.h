#pragma once
// Compiles a small game with krcom and runs it headless: the exit, the output, the variables
// (--dump-vars) and, when asked, the last frame (--screenshot).
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "krcom/compile_game.h"
#include "test_support.h"

namespace kr::test {

struct GameRun {
    RunResult result;
    std::string vars;        // the --dump-vars JSON
    std::string screenshot;  // the PNG file's bytes, when one was asked for
};

struct GameOptions {
    int frames = 60;
    std::map<std::string, std::string> files;  // extra files of the game folder (name → bytes)
    bool screenshot = false;
    std::vector<std::string> args;  // more command-line arguments
    std::string input;    // the --input file's text (none when empty)
    std::string project;  // the project file's text (empty: the minimal project)
    int timeoutMs = 30000;
};

// As RunGame, in the folder `dir` (the game lands in dir/game), which the caller keeps to look
// at what the run left on disk.
inline GameRun RunGameIn(const TempDir& dir, const std::vector<ScriptSource>& scripts, const GameOptions& options = {}) {
    GameRun run;
    auto compiled = CompileGame(dir.path(), scripts, options.project);
    if (compiled.exitCode != 0) {
        run.result = compiled;
        return run;
    }
    for (const auto& [name, bytes] : options.files) WriteFile(dir / ("game/" + name), bytes);
    std::filesystem::path vars = dir / "vars.json", shot = dir / "shot.png";
    std::vector<std::string> args = {(dir / "game").string(), "--headless", "--frames",
                                     std::to_string(options.frames), "--dump-vars", vars.string()};
    if (options.screenshot) args.insert(args.end(), {"--screenshot", shot.string()});
    if (!options.input.empty()) {
        WriteFile(dir / "input.txt", options.input);
        args.insert(args.end(), {"--input", (dir / "input.txt").string()});
    }
    args.insert(args.end(), options.args.begin(), options.args.end());
    run.result = RunProgram(KR_ENGINE_EXE, args, {"XDG_RUNTIME_DIR=" + dir.path().string()}, options.timeoutMs);
    run.vars = ReadFile(vars);
    if (options.screenshot && std::filesystem::exists(shot)) run.screenshot = ReadFile(shot);
    return run;
}

inline GameRun RunGame(const std::vector<ScriptSource>& scripts, const GameOptions& options = {}) {
    TempDir dir;
    return RunGameIn(dir, scripts, options);
}

inline GameRun RunGame(const std::string& mainScript, const GameOptions& options = {}) {
    return RunGame(std::vector<ScriptSource>{{"main.krs", mainScript}}, options);
}

// The values of variable `number` as written in the JSON dump ("[1, 2]" → "1, 2").
inline std::string VarValues(const std::string& json, int number) {
    std::regex re("\"" + std::to_string(number) + "\": \\{[^}]*\"values\": \\[([^\\]]*)\\]");
    std::smatch m;
    return std::regex_search(json, m, re) ? m[1].str() : "<missing>";
}

// The integers of variable `number` in the JSON dump (empty when it is missing).
inline std::vector<int64_t> VarInts(const std::string& json, int number) {
    std::string values = VarValues(json, number);
    std::regex item("-?[0-9]+");
    std::vector<int64_t> out;
    for (auto it = std::sregex_iterator(values.begin(), values.end(), item); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoll(it->str()));
    return out;
}

}  // namespace kr::test
