// Script execution speed against Lua 5.4 doing the same work in the same process: a loop of
// integer arithmetic, a condition and an array store.
#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <filesystem>
#include <fstream>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "test_support.h"
#include "vm/script_task.h"

namespace {

namespace fs = std::filesystem;
constexpr int kPasses = 200000;

const char* kScript = R"(
INT a[1000] = 0
INT s = 0
INT i = 0
*SYSTEM_START
LOOP 200000
    i += 1
    s = s + i * 3 % 7
    IF s > 100000
        s -= 100000
    ENDIF
    a[i % 1000] = s
NEXT
END
)";

// Instructions one pass executes: i+=, s=, IF, a[]=, ENDIF, NEXT (the IF body runs rarely).
constexpr double kInstructionsPerPass = 6;

struct CompiledGame {
    kr::test::TempDir dir;
    CompiledGame() {
        std::ofstream(dir / "bench.krproj") << "width = 320\nheight = 240\nscripts = main.krs\n";
        std::ofstream(dir / "main.krs") << kScript;
        auto r = kr::test::RunProgram(KR_KRCOM_EXE, {"-o", dir.path().string(), (dir / "bench.krproj").string()});
        if (r.exitCode != 0) std::abort();
    }
};

CompiledGame& Game() {
    static CompiledGame game;
    return game;
}

void BM_ScriptLoop(benchmark::State& state) {
    auto platform = kr::CreateHeadlessPlatform();
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<kr::Engine>(*platform);
        engine->core.gameFolder = Game().dir.path().string() + "/";
        kr::BuildScriptMaskKey(*engine);
        if (kr::BuildObjectTrees(*engine) != 0 || kr::VmBootstrap(*engine) != 0) std::abort();
        state.ResumeTiming();
        while (!engine->core.quitRequested) {
            ++engine->core.passCounter;
            if (kr::RunTaskTree(*engine) != 0) break;
        }
    }
    state.counters["instr/s"] =
        benchmark::Counter(kInstructionsPerPass * kPasses * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScriptLoop)->Unit(benchmark::kMillisecond);

void RunLua(benchmark::State& state, const char* code) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadstring(L, code) != LUA_OK) std::abort();
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) std::abort();
    }
    lua_close(L);
    state.counters["instr/s"] =
        benchmark::Counter(kInstructionsPerPass * kPasses * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_LuaGlobals(benchmark::State& state) {
    RunLua(state, R"(
a = {} for k = 0, 999 do a[k] = 0 end
s = 0 i = 0
for n = 1, 200000 do
  i = i + 1
  s = s + i * 3 % 7
  if s > 100000 then s = s - 100000 end
  a[i % 1000] = s
end)");
}
BENCHMARK(BM_LuaGlobals)->Unit(benchmark::kMillisecond);

void BM_LuaLocals(benchmark::State& state) {
    RunLua(state, R"(
local a = {} for k = 0, 999 do a[k] = 0 end
local s, i = 0, 0
for n = 1, 200000 do
  i = i + 1
  s = s + i * 3 % 7
  if s > 100000 then s = s - 100000 end
  a[i % 1000] = s
end)");
}
BENCHMARK(BM_LuaLocals)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
