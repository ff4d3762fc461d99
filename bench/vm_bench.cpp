// Script execution speed against Lua 5.4 doing the same work in the same process, with global
// and with local variables. Each workload is a compiled game run to its END and the same code
// in Lua; at the end the CPU times are printed as ratios (script time / Lua time: 1.0 or less
// means the script is at least as fast). CPU time, not wall time: the ratios stay meaningful on
// a machine busy with other work.
// `vm_bench --check` runs every workload once instead and compares the script's final
// variables with the Lua globals of the same names: a workload is only worth timing when both
// versions compute the same thing.
#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "test_support.h"
#include "vm/dump_vars.h"
#include "vm/variables.h"
#include "vm/script_task.h"

namespace {

// `lua` marks with '$' where the version with locals declares them: the version with globals
// drops the marks, the one with locals writes "local " in their place.
struct Workload {
    const char* name;
    const char* script;
    const char* lua;
};

std::string LuaVersion(const char* lua, bool locals) {
    std::string out;
    for (const char* c = lua; *c; ++c) {
        if (*c == '$')
            out += locals ? "local " : "";
        else
            out += *c;
    }
    return out;
}

// Integer arithmetic, a condition and an array store in a counted loop.
const Workload kLoop{"loop",
                     R"(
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
)",
                     R"(
$a = {} for k = 0, 999 do a[k] = 0 end
$s, i = 0, 0
for n = 1, 200000 do
  i = i + 1
  s = s + i * 3 % 7
  if s > 100000 then s = s - 100000 end
  a[i % 1000] = s
end)"};

// A call with an integer and a real parameter and two results, a WHILE loop around an
// IF/ELSEIF chain, array elements, real arithmetic and a text growing by joins.
const Workload kMixed{"mixed",
                      R"(
INT a[100] = 0
INT s = 0, i = 0, n = 0, k = 0
FLOAT x = 0.0, y = 0.0
STR t = ""
*SYSTEM_START
LOOP 20000
    n += 1
    GOSUB *F(n, 1.5)
    s = s + RESULTINT[1]
    x = x + RESULTFLOAT[2]
    k = 0
    WHILE k < 4
        k += 1
        IF k == 1
            a[n % 100] = a[n % 100] + 1
        ELSEIF k == 2
            s = s % 100000
        ELSEIF k == 3
            y = y * 0.5 + x
        ELSE
            i = i + k * 2
        ENDIF
    WEND
    IF n % 50 == 0
        t = ""
    ENDIF
    t = t + "ab"
NEXT
END
*F
RETURN PARAMINT[1] * 2 + 1, PARAMFLOAT[2] * 2.0
)",
                      R"(
$a = {} for q = 0, 99 do a[q] = 0 end
$s, i, n, k = 0, 0, 0, 0
$x, y = 0.0, 0.0
$t = ""
$function F(p1, p2) return p1 * 2 + 1, p2 * 2.0 end
for c = 1, 20000 do
  n = n + 1
  $r1, r2 = F(n, 1.5)
  s = s + r1
  x = x + r2
  k = 0
  while k < 4 do
    k = k + 1
    if k == 1 then a[n % 100] = a[n % 100] + 1
    elseif k == 2 then s = s % 100000
    elseif k == 3 then y = y * 0.5 + x
    else i = i + k * 2 end
  end
  if n % 50 == 0 then t = "" end
  t = t .. "ab"
end)"};

// Calls only: a routine with three parameters computing one result, called in a loop.
const Workload kCalls{"calls",
                      R"(
INT s = 0
*SYSTEM_START
LOOP 50000
    GOSUB *ADD3(LOOPCOUNT, 2, 3)
    s = s + RESULTINT[1] % 1000
NEXT
END
*ADD3
RETURN PARAMINT[1] + PARAMINT[2] * PARAMINT[3]
)",
                      R"(
$s = 0
$function ADD3(a, b, c) return a + b * c end
for n = 1, 50000 do
  s = s + ADD3(n, 2, 3) % 1000
end)"};

// Reals in a WHILE loop with a two-dimensional array.
const Workload kReals{"reals",
                      R"(
FLOAT m[10, 10] = 0.0
FLOAT acc = 0.0
INT i = 0, j = 0
*SYSTEM_START
WHILE i < 2000
    j = 0
    WHILE j < 10
        m[i % 10, j] = m[i % 10, j] * 0.5 + j * 1.25
        acc = acc + m[i % 10, j] / 3.0
        j += 1
    WEND
    i += 1
WEND
END
)",
                      R"(
$m = {} for q = 0, 99 do m[q] = 0.0 end
$acc, i, j = 0.0, 0, 0
while i < 2000 do
  j = 0
  while j < 10 do
    m[(i % 10) * 10 + j] = m[(i % 10) * 10 + j] * 0.5 + j * 1.25
    acc = acc + m[(i % 10) * 10 + j] / 3.0
    j = j + 1
  end
  i = i + 1
end)"};

// Recursion: Fibonacci by a routine calling itself twice, an accumulator passed down as a
// parameter, so each call reads its own parameters after a nested call has returned. The leaf
// case leaves its IF by GOTO: a RETURN inside the IF would leave the block open in the task.
// The Lua version wraps the second call in parentheses so that it is no tail call either.
const Workload kRecursion{"recursion",
                          R"(
INT r = 0, calls = 0
*SYSTEM_START
GOSUB *FIB(23, 0)
r = RESULTINT[1]
END
*FIB
calls += 1
IF PARAMINT[1] < 2
    GOTO *FIB_LEAF
ENDIF
GOSUB *FIB(PARAMINT[1] - 1, PARAMINT[2])
GOSUB *FIB(PARAMINT[1] - 2, RESULTINT[1])
RETURN RESULTINT[1]
*FIB_LEAF
RETURN PARAMINT[2] + PARAMINT[1]
)",
                          R"(
$r, calls = 0, 0
$FIB = nil
function FIB(n, acc)
  calls = calls + 1
  if n < 2 then return acc + n end
  return (FIB(n - 2, FIB(n - 1, acc)))
end
r = FIB(23, 0))"};

// A long IF/ELSEIF chain over a computed value, division and remainder by a variable, and
// conditions joined with && and ||. Every operand stays non-negative, where truncating and
// flooring division agree.
const Workload kBranches{"branches",
                         R"(
INT i = 0, d = 0, v = 0, q = 0, r = 0, s = 0
INT c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0, c6 = 0
*SYSTEM_START
WHILE i < 40000
    i += 1
    d = i % 13 + 1
    v = (i * 7 + s) % 97
    q = v / d
    r = v % d
    IF v < 10
        c1 += 1
    ELSEIF v < 25 && r != 0
        c2 += q
    ELSEIF v < 40 || q > 20
        c3 += r
    ELSEIF v >= 60 && v <= 80 || d == 5
        c4 = c4 + v / 3
    ELSEIF !(v % 2 == 0)
        c5 -= 1
    ELSE
        c6 = c6 + (q * r) / (d + 1)
    ENDIF
    IF q > 3 && (r == 0 || r == d - 1)
        s = (s + q) % 1000
    ENDIF
WEND
END
)",
                         R"(
$i, d, v, q, r, s = 0, 0, 0, 0, 0, 0
$c1, c2, c3, c4, c5, c6 = 0, 0, 0, 0, 0, 0
while i < 40000 do
  i = i + 1
  d = i % 13 + 1
  v = (i * 7 + s) % 97
  q = v // d
  r = v % d
  if v < 10 then c1 = c1 + 1
  elseif v < 25 and r ~= 0 then c2 = c2 + q
  elseif v < 40 or q > 20 then c3 = c3 + r
  elseif v >= 60 and v <= 80 or d == 5 then c4 = c4 + v // 3
  elseif not (v % 2 == 0) then c5 = c5 - 1
  else c6 = c6 + (q * r) // (d + 1) end
  if q > 3 and (r == 0 or r == d - 1) then s = (s + q) % 1000 end
end)"};

// Two-dimensional integer arrays with computed subscripts: a 16 by 16 matrix product, its
// result fed back into the first factor on each of the passes. Lua keeps each matrix as one
// flat table, rows after one another, as the engine lays out its arrays.
const Workload kArrays{"arrays",
                       R"(
INT ma[16, 16] = 0, mb[16, 16] = 0, mc[16, 16] = 0
INT i = 0, j = 0, k = 0, sum = 0
*SYSTEM_START
WHILE i < 16
    j = 0
    WHILE j < 16
        ma[i, j] = (i * 3 + j) % 10
        mb[i, j] = (i + j * 5) % 7
        j += 1
    WEND
    i += 1
WEND
LOOP 12
    i = 0
    WHILE i < 16
        j = 0
        WHILE j < 16
            sum = 0
            k = 0
            WHILE k < 16
                sum = sum + ma[i, k] * mb[k, j]
                k += 1
            WEND
            mc[i, j] = sum
            j += 1
        WEND
        i += 1
    WEND
    i = 0
    WHILE i < 16
        j = 0
        WHILE j < 16
            ma[i, j] = mc[i, j] % 10 + LOOPCOUNT
            j += 1
        WEND
        i += 1
    WEND
NEXT
END
)",
                       R"(
$ma, mb, mc = {}, {}, {}
for q = 0, 255 do ma[q], mb[q], mc[q] = 0, 0, 0 end
$i, j, k, sum = 0, 0, 0, 0
while i < 16 do
  j = 0
  while j < 16 do
    ma[i * 16 + j] = (i * 3 + j) % 10
    mb[i * 16 + j] = (i + j * 5) % 7
    j = j + 1
  end
  i = i + 1
end
for pass = 1, 12 do
  i = 0
  while i < 16 do
    j = 0
    while j < 16 do
      sum = 0
      k = 0
      while k < 16 do
        sum = sum + ma[i * 16 + k] * mb[k * 16 + j]
        k = k + 1
      end
      mc[i * 16 + j] = sum
      j = j + 1
    end
    i = i + 1
  end
  i = 0
  while i < 16 do
    j = 0
    while j < 16 do
      ma[i * 16 + j] = mc[i * 16 + j] % 10 + pass
      j = j + 1
    end
    i = i + 1
  end
end)"};

// Texts: numbers written as text and read back, joins of variables and literals, comparisons
// of short and of long texts. The growing text is compared with the one before and emptied every
// 50 passes, which keeps it far below the text size limit.
const Workload kTexts{"texts",
                      R"(
STR t = "", u = "", w = "", key = "k7", prev = ""
INT i = 0, same = 0, n = 0
*SYSTEM_START
LOOP 20020
    i += 1
    u = "k" + STR(i % 50)
    IF u == key || u == w
        same += 1
    ENDIF
    IF u != "k3"
        w = u
    ENDIF
    t = t + u + ":" + w
    IF i % 50 == 0
        n = n + NUM(STR(i)) % 7
        IF t == prev
            same += 100
        ENDIF
        prev = t
        t = "" + u
    ENDIF
NEXT
END
)",
                      R"(
$t, u, w, key, prev = "", "", "", "k7", ""
$i, same, n = 0, 0, 0
for c = 1, 20020 do
  i = i + 1
  u = "k" .. tostring(i % 50)
  if u == key or u == w then same = same + 1 end
  if u ~= "k3" then w = u end
  t = t .. u .. ":" .. w
  if i % 50 == 0 then
    n = n + tonumber(tostring(i)) % 7
    if t == prev then same = same + 100 end
    prev = t
    t = "" .. u
  end
end)"};

// Nested LOOPs reading LOOPCOUNT, a call with real and integer parameters and two real results,
// and unary minus on reals and integers.
const Workload kNested{"nested",
                       R"(
INT o = 0, s = 0
FLOAT x = 1.0, y = 0.5, acc = 0.0
*SYSTEM_START
LOOP 100
    o = LOOPCOUNT
    LOOP 200
        GOSUB *SCALE(x, -y, o - LOOPCOUNT)
        x = RESULTFLOAT[1]
        y = -y * 0.75 + 1.0
        acc = acc + x * RESULTFLOAT[2]
        s = -s + LOOPCOUNT % 7 - o
    NEXT
NEXT
END
*SCALE
RETURN PARAMFLOAT[1] * 0.5 - PARAMFLOAT[2] / 4.0 + PARAMINT[3], -PARAMFLOAT[1]
)",
                       R"(
$o, s = 0, 0
$x, y, acc = 1.0, 0.5, 0.0
$function SCALE(a, b, c) return a * 0.5 - b / 4.0 + c, -a end
for lo = 1, 100 do
  o = lo
  for li = 1, 200 do
    $r1, r2 = SCALE(x, -y, o - li)
    x = r1
    y = -y * 0.75 + 1.0
    acc = acc + x * r2
    s = -s + li % 7 - o
  end
end)"};

const Workload* const kWorkloads[] = {&kLoop, &kMixed, &kCalls, &kReals, &kRecursion,
                                      &kBranches, &kArrays, &kTexts, &kNested};

// The loop workload's instructions per pass: i+=, s=, IF, a[]=, ENDIF, NEXT (the IF body runs
// rarely), for its instructions-per-second counter.
constexpr double kLoopInstructions = 6.0 * 200000;

struct CompiledGame {
    kr::test::TempDir dir;
    explicit CompiledGame(const char* script) {
        std::ofstream(dir / "bench.krproj") << "width = 320\nheight = 240\nscripts = main.krs\n";
        std::ofstream(dir / "main.krs") << script;
        auto r = kr::test::RunProgram(KR_KRCOM_EXE, {"-o", dir.path().string(), (dir / "bench.krproj").string()});
        if (r.exitCode != 0) {
            std::fprintf(stderr, "krcom failed: %s\n", r.err.c_str());
            std::abort();
        }
    }
};

// A fresh engine with the game loaded, ready to run its SYSTEM task.
std::unique_ptr<kr::Engine> StartGame(kr::Platform& platform, const CompiledGame& game) {
    auto engine = std::make_unique<kr::Engine>(platform);
    engine->core.gameFolder = game.dir.path().string() + "/";
    kr::BuildScriptMaskKey(*engine);
    if (kr::BuildObjectTrees(*engine) != 0 || kr::VmBootstrap(*engine) != 0) std::abort();
    return engine;
}

// Runs task-tree passes until the game ends. A timing is only worth something when the script
// reached its END: any error report (a stopping one also ends the game) aborts the benchmark.
void RunToEnd(kr::Engine& engine, const Workload& w) {
    while (!engine.core.quitRequested) {
        ++engine.core.passCounter;
        if (kr::RunTaskTree(engine) != 0) break;
    }
    if (engine.errors.errorShown || !engine.core.quitRequested) {
        std::fprintf(stderr, "workload %s: the script did not run to its END without errors\n", w.name);
        std::abort();
    }
}

const CompiledGame& GameOf(const Workload& w) {
    static std::map<const Workload*, std::unique_ptr<CompiledGame>> games;
    auto& game = games[&w];
    if (!game) game = std::make_unique<CompiledGame>(w.script);
    return *game;
}

void RunScript(benchmark::State& state, const Workload& w) {
    const CompiledGame& game = GameOf(w);
    auto platform = kr::CreateHeadlessPlatform();
    std::unique_ptr<kr::Engine> engine;
    for (auto _ : state) {
        state.PauseTiming();
        engine.reset();  // the last run's engine goes outside the measured time
        engine = StartGame(*platform, game);
        state.ResumeTiming();
        RunToEnd(*engine, w);
    }
    if (&w == &kLoop)
        state.counters["instr/s"] = benchmark::Counter(kLoopInstructions * state.iterations(), benchmark::Counter::kIsRate);
}

void RunLua(benchmark::State& state, const std::string& code) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadstring(L, code.c_str()) != LUA_OK) std::abort();
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) std::abort();
    }
    lua_close(L);
}

// Whether element i of a script variable equals the Lua value on the top of the stack. Reals
// must be equal to the last bit: both sides do the same operations in the same order.
bool SameValue(lua_State* L, const kr::VariableRecord& var, int64_t i) {
    switch (var.type) {
        case kr::kVarInt:
            return lua_isinteger(L, -1) && lua_tointeger(L, -1) == var.ints[i];
        case kr::kVarFloat:
            return lua_type(L, -1) == LUA_TNUMBER && lua_tonumber(L, -1) == var.floats[i];
        default: {
            size_t length = 0;
            const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
            return text && std::string_view(text, length) == var.texts[i];
        }
    }
}

// Compares every global script variable with the Lua global of the same name; an array with
// the Lua table holding its elements in flat order from index 0. Prints each difference.
int CompareVariables(kr::Engine& engine, const CompiledGame& game, lua_State* L, const char* name) {
    std::ifstream file(game.dir / "krsym.txt", std::ios::binary);
    const std::string symbolText((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    int differences = 0;
    for (const auto& [number, symbol] : kr::ParseSymbolFile(symbolText)) {
        const kr::VariableRecord* var = kr::FindVariable(engine, number);
        if (!symbol.script.empty() || !var) continue;
        const bool array = var->dimCount > 0;
        lua_getglobal(L, symbol.name.c_str());
        for (int64_t i = 0; i < var->elementCount; ++i) {
            if (array) lua_geti(L, -1, i);
            if (!SameValue(L, *var, i)) {
                std::fprintf(stderr, "%s: %s[%lld] differs from Lua's\n", name, symbol.name.c_str(),
                             static_cast<long long>(i));
                ++differences;
            }
            if (array) lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    return differences;
}

// --check: runs each workload's script and its Lua version with globals once and compares their
// final variables. Returns the number of workloads whose results differ.
int CheckWorkloads() {
    int failed = 0;
    auto platform = kr::CreateHeadlessPlatform();
    for (const Workload* w : kWorkloads) {
        const CompiledGame& game = GameOf(*w);
        auto engine = StartGame(*platform, game);
        RunToEnd(*engine, *w);
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        if (luaL_dostring(L, LuaVersion(w->lua, false).c_str()) != LUA_OK) {
            std::fprintf(stderr, "%s: Lua error: %s\n", w->name, lua_tostring(L, -1));
            std::abort();
        }
        const int differences = CompareVariables(*engine, game, L, w->name);
        lua_close(L);
        std::printf("%-10s %s\n", w->name, differences == 0 ? "same results" : "DIFFERENT results");
        failed += differences != 0;
    }
    return failed;
}

// Keeps each benchmark's CPU time per iteration (the best of its repetitions) and prints the ratios
// after the console report.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) {
                // With repetitions, the best run: the others lost time to the machine, not the code.
                auto [it, added] = times_.emplace(r.run_name.str(), r.GetAdjustedCPUTime());
                if (!added) it->second = std::min(it->second, r.GetAdjustedCPUTime());
            }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nScript time / Lua 5.4 time (1.0 or less: the script is at least as fast)\n");
        std::printf("%-10s %14s %14s\n", "workload", "Lua globals", "Lua locals");
        for (const Workload* w : kWorkloads) {
            const std::string base = w->name;
            auto t = [&](const std::string& kind) {
                auto it = times_.find(base + "/" + kind);
                return it == times_.end() ? 0.0 : it->second;
            };
            if (t("script") == 0 || t("lua_globals") == 0 || t("lua_locals") == 0) continue;
            std::printf("%-10s %14.2f %14.2f\n", w->name, t("script") / t("lua_globals"),
                        t("script") / t("lua_locals"));
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--check") return CheckWorkloads() == 0 ? 0 : 1;
    for (const Workload* w : kWorkloads) {
        const std::string name = w->name;
        benchmark::RegisterBenchmark((name + "/script").c_str(), [w](benchmark::State& s) { RunScript(s, *w); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/lua_globals").c_str(),
                                     [w](benchmark::State& s) { RunLua(s, LuaVersion(w->lua, false)); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/lua_locals").c_str(),
                                     [w](benchmark::State& s) { RunLua(s, LuaVersion(w->lua, true)); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
