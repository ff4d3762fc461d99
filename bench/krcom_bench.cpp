// The script toolchain on generated games of 25,000 to 100,000 lines: krcom compiling them
// (the built tool, run as a process) and the engine loading the result (every loader, then
// every program entered once). Items are source lines; the complexity fit shows how the
// time grows with the size.
//
// krcom is found beside the benchmark's folder (build/krcom), or through $KRCOM.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "platform/platform.h"
#include "vm/script_loader.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLinesPerScript = 5000;

fs::path KrcomPath() {
    if (const char* env = std::getenv("KRCOM")) return env;
    return fs::path(kr::CreateHostServices()->executablePath()).parent_path().parent_path() / "krcom";
}

// A game of about `lines` source lines in scripts of 5,000 lines, each 12-line unit with a
// label, a declaration, arithmetic, a condition block, message text, a command, a loop and a
// call.
fs::path GenerateGame(int lines) {
    fs::path dir = fs::temp_directory_path() / ("krcom-bench-" + std::to_string(lines));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream project(dir / "game.krproj");
    project << "width = 640\nheight = 480\ntitle = \"bench\"\nscripts =";
    int written = 0, script = 0, unit = 0;
    while (written < lines) {
        std::string name = "s" + std::to_string(script++) + ".krs";
        project << " " << name;
        std::ofstream out(dir / name);
        if (script == 1) {
            out << "*SYSTEM_START\n";
            ++written;
        }
        for (int n = 0; n < kLinesPerScript && written < lines; n += 12, written += 12, ++unit) {
            std::string v = "v" + std::to_string(unit), l = "L" + std::to_string(unit);
            out << "*" << l << "\n"
                << "INT " << v << " = " << unit << "\n"
                << v << " += " << unit << " * 3 + 1\n"
                << "IF " << v << " > 100 && " << v << " < 2000\n"
                << "  > テキスト{" << v << "}です\n"
                << "ELSE\n"
                << "  LAYER NAME=\"bg\" X=" << unit << " Y=" << v << " ORDER=1\n"
                << "ENDIF\n"
                << "LOOP 3\n"
                << "  GOSUB *" << l << "(1, 2.5, \"x\")\n"
                << "NEXT\n"
                << "WAIT 1\n";
        }
    }
    project << "\n";
    return dir;
}

bool Compile(const fs::path& dir) {
    std::string command = "\"" + KrcomPath().string() + "\" -o \"" + (dir / "game").string() + "\" \"" +
                          (dir / "game.krproj").string() + "\" 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

const fs::path& Game(int lines) {
    static std::map<int, fs::path> games;
    auto it = games.find(lines);
    if (it == games.end()) it = games.emplace(lines, GenerateGame(lines)).first;
    return it->second;
}

void BM_KrcomCompile(benchmark::State& state) {
    const fs::path& dir = Game(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!Compile(dir)) {
            state.SkipWithError("krcom failed (build it first, or set $KRCOM)");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_KrcomCompile)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Complexity(benchmark::oN);

void BM_EngineLoad(benchmark::State& state) {
    const fs::path& dir = Game(static_cast<int>(state.range(0)));
    if (!fs::exists(dir / "game" / "krbin" / "krl.kbn") && !Compile(dir)) {
        state.SkipWithError("krcom failed (build it first, or set $KRCOM)");
        return;
    }
    auto platform = kr::CreateHeadlessPlatform();
    for (auto _ : state) {
        kr::Engine engine{*platform};
        engine.core.gameFolder = (dir / "game").string() + "/";
        kr::BuildScriptMaskKey(engine);
        if (kr::VmBootstrap(engine) != 0) {
            state.SkipWithError("the engine refused the compiled game");
            return;
        }
        for (uint32_t n = 0; n < engine.vm.scripts.size(); ++n)
            if (kr::EnsureScriptLoaded(engine, n) != 1) {
                state.SkipWithError("a program did not load");
                return;
            }
        benchmark::DoNotOptimize(engine.vm.scripts.back().get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EngineLoad)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
