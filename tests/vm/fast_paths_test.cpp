// The forms decoded at load (compiled expressions, calls and returns, assignments and
// conditions) against the general path: each game runs twice in-process, once as loaded and
// once with every instruction on the general path (binding, the token evaluator), and leaves
// the same variables and the same first error with its file and line.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "krcom/run_game.h"
#include "test_support.h"
#include "lang/system_variables.h"
#include "vm/dump_vars.h"
#include "vm/variables.h"

namespace kr {
namespace {

namespace fs = std::filesystem;

// The two runs are compared on the JSON dump of all variables, the first stop number, and the file
// and line of the error, with an empty file when the engine recorded none.
struct Outcome {
    std::string vars;
    int stopNumber = 0;
    std::string errorFile;
    int errorLine = 0;
};

// `setup` runs on the started engine before the first pass.
Outcome RunInProcess(const fs::path& gameDir, bool generalOnly, const std::function<void(Engine&)>& setup = {},
                     int passes = 20) {
    // Each run gets a fresh platform and engine, so the fast and general runs share no state.
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};
    // The engine is given the folder path with a trailing slash added.
    engine.core.gameFolder = gameDir.string() + "/";
    // true forces every instruction onto the general path; false runs the forms decoded at load.
    engine.vm.generalPathsOnly = generalOnly;
    // Startup runs in this order: key, object trees, bootstrap, then setup, then the passes.
    BuildScriptMaskKey(engine);
    EXPECT_EQ(BuildObjectTrees(engine), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(VmBootstrap(engine), 0);
    // Runs after bootstrap, so declarations made in setup replace the bootstrapped ones before any
    // script pass.
    if (setup) setup(engine);
    // Runs at most `passes` passes; a quit request or a nonzero return from RunTaskTree ends the
    // loop early, and the stop is then read from engine.errors.
    for (int n = 0; n < passes && !engine.core.quitRequested; ++n) {
        ++engine.core.passCounter;
        if (RunTaskTree(engine) != 0) break;
    }
    testing::internal::GetCapturedStderr();
    std::ostringstream vars;
    WriteVariablesJson(engine, vars);
    // The file is taken only when hasErrorFile is set; otherwise it is reported as empty.
    return {vars.str(), engine.errors.firstStopNumber, engine.errors.hasErrorFile ? engine.errors.errorFile : "",
            engine.errors.errorLine};
}

struct BothWays {
    Outcome fast, general;
};

// Compiles `scripts` (with `files` added to the game folder) and runs the game both ways.
BothWays RunBothWays(const std::vector<test::ScriptSource>& scripts,
                     const std::map<std::string, std::string>& files = {},
                     const std::function<void(Engine&)>& setup = {}) {
    // One compiled game folder serves both runs, so any difference comes from the path taken and
    // not from compiling.
    test::TempDir dir;
    auto compiled = test::CompileGame(dir.path(), scripts);
    EXPECT_EQ(compiled.exitCode, 0) << compiled.err;
    // Extra files are written into the game folder after compiling and before either run.
    for (const auto& [name, bytes] : files) test::WriteFile(dir / ("game/" + name), bytes);
    // Braced initialisation evaluates left to right, so the fast run finishes before the general
    // run starts, and both get the same setup.
    return {RunInProcess(dir / "game", false, setup), RunInProcess(dir / "game", true, setup)};
}

// Each field is compared on its own so that a failure shows which part differs, labelled with
// `what`.
void ExpectSame(const BothWays& r, const std::string& what) {
    EXPECT_EQ(r.fast.vars, r.general.vars) << what;
    EXPECT_EQ(r.fast.stopNumber, r.general.stopNumber) << what;
    EXPECT_EQ(r.fast.errorFile, r.general.errorFile) << what;
    EXPECT_EQ(r.fast.errorLine, r.general.errorLine) << what;
}

// A game given as one or two script files, with the stop it must end with and the start of the
// values of variable 1000.
struct Case {
    const char* what;
    const char* main;
    const char* other;  // a second script file, or null
    int stopNumber;     // the error the run ends with (0: none)
    // A prefix of the comma-separated values of variable 1000; the empty default matches any
    // values.
    const char* values = "";  // how the values of variable 1000 start
};

// Worked case for integer slots: INT1 = 7 / 2.0 is 3.5, stored as 3, and the routine returns 3 *
// 1.5 = 4.5 as 4. INT2 = -2.5 * 3 = -7.5 becomes -7. FLOAT3 = 5 / 2 arrives as 2.5 (r[5] = 25), so
// a floating slot evaluates in floating arithmetic. -7 / 4 = -1.75 comes back in RESULTFLOAT[3],
// giving r[2] = -17. INT4 = 7 / 2 * 2.0 = 7.
const Case kCallCases[] = {
    {"recursion with results", R"(
INT r[3] = 0
*SYSTEM_START
GOSUB *FACT(10)
r[0] = RESULTINT[1]
GOSUB *FIB(12)
r[1] = RESULTINT[1]
END
*FACT
r[2] = 1
IF PARAMINT[1] > 1
    GOSUB *FACT(PARAMINT[1] - 1)
    r[2] = PARAMINT[1] * RESULTINT[1]
ENDIF
RETURN r[2]
*FIB
IF PARAMINT[1] < 2
    r[2] = PARAMINT[1]
ELSE
    GOSUB *FIB(PARAMINT[1] - 1)
    GOSUB *ADDFIB(PARAMINT[1] - 2, RESULTINT[1])
    r[2] = RESULTINT[1]
ENDIF
RETURN r[2]
*ADDFIB
GOSUB *FIB(PARAMINT[1])
RETURN RESULTINT[1] + PARAMINT[2]
)", nullptr, 0, "3628800, 144, "},
    {"parameters and results of each kind, slots left out", R"(
INT i[12] = -1
FLOAT f[6] = -1.0
STR t[4] = ""
INT k = 7
*SYSTEM_START
GOSUB *P(k * 2, 2.5, "ab" + "c", -3, k / 2.0)
i[0] = RESULTINT[1]
f[0] = RESULTFLOAT[2]
t[0] = RESULTTEXT[3]
i[1] = RESULTSET[1] + RESULTSET[2] * 10 + RESULTSET[3] * 100 + RESULTSET[4] * 1000
GOSUB *P
i[2] = RESULTSET[1] + RESULTSET[2] + RESULTINT[1]
GOSUB *Q INT3=5 FLOAT1=1.25 TEXT2="x"
i[3] = RESULTINT[1]
f[1] = RESULTFLOAT[1]
GOSUB *Q INT1=4 FLOAT1=0.5
i[4] = RESULTINT[1]
f[2] = RESULTFLOAT[1]
i[5] = RESULTSET[1]
END
*P
i[6] = PARAMINT[1] + PARAMSET[1] * 100 + PARAMSET[6] * 1000
f[3] = PARAMFLOAT[2] + PARAMFLOAT[5]
t[1] = PARAMTEXT[3]
i[7] = PARAMINT[4]
RETURN PARAMINT[1] + 1, PARAMFLOAT[2] * 2.0, PARAMTEXT[3] + "!"
*Q
i[8] = PARAMINT[3] * 10 + PARAMSET[1] + PARAMSET[2] * 100 + PARAMSET[3] * 1000
f[4] = PARAMFLOAT[1]
t[2] = PARAMTEXT[2]
i[9] = PARAMINT[1]
RETURN INT1=PARAMINT[3] + PARAMINT[1] FLOAT1=PARAMFLOAT[1] + 1
)", nullptr, 0},
    {"integer slots given floating expressions, truncated toward zero", R"(
INT r[7] = 0
FLOAT x = -2.5
*SYSTEM_START
GOSUB *M INT1=7 / 2.0 INT2=x * 3 FLOAT3=5 / 2 INT4=7 / 2 * 2.0
r[0] = RESULTINT[1]
r[1] = RESULTINT[2]
r[2] = RESULTFLOAT[3] * 10
END
*M
r[3] = PARAMINT[1]
r[4] = PARAMINT[2]
r[5] = PARAMFLOAT[3] * 10
r[6] = PARAMINT[4]
RETURN INT1=PARAMINT[1] * 1.5 INT2=x FLOAT3=PARAMINT[2] / 4
)", nullptr, 0, "4, -2, -17, 3, -7, 25, 7"},
    {"a call into another file and back", R"(
INT r[2] = 0
*SYSTEM_START
GOSUB *TWICE(21, 0.25)
r[0] = RESULTINT[1]
r[1] = RESULTFLOAT[2] * 100
END
)", R"(
*TWICE
RETURN PARAMINT[1] * 2, PARAMFLOAT[2] * 2.0
)", 0, "42, 50"},
    {"jumps out of blocks and loops, inside a call, into another file and back", R"(
INT n = 0, s = 0
*SYSTEM_START
*TOP
n += 1
IF n < 5
    LOOP 3
        s += n
        IF s > 20
            GOTO *OUT
        ENDIF
    NEXT
    GOTO *TOP
ENDIF
*OUT
GOSUB *G(n)
s = s * 100 + RESULTINT[1]
GOTO *FAR
*BACK
n = n * 10000 + s
END
*G
IF PARAMINT[1] > 3
    GOTO *G_DONE
ENDIF
RETURN 0
*G_DONE
RETURN PARAMINT[1] * 2
)", R"(
*FAR
s += 1
GOTO *BACK
)", 0, "42209"},
    {"loop counts and variables given as they are, inside and outside a loop", R"(
INT r[4] = 0, n = 5
*SYSTEM_START
LOOP 3
    GOSUB *L(LOOPCOUNT, n)
    r[LOOPCOUNT] = RESULTINT[1]
NEXT
GOSUB *L(LOOPCOUNT, n)
r[0] = RESULTINT[1]
END
*L
n += 1
RETURN PARAMINT[1] * 100 + PARAMINT[2]
)", nullptr, 0, "8, 105, 206, 307"},
    {"an error in a parameter inside a call in another file", R"(
INT a[3] = 1
*SYSTEM_START
GOSUB *OUTER(2)
END
)", R"(
*OUTER
GOSUB *INNER(a[PARAMINT[1] + 1])
RETURN
*INNER
RETURN
)", 107010},
    {"an error in a result", R"(
STR s[2] = "a"
INT n = 0
*SYSTEM_START
GOSUB *R(5)
n = 5
END
*R
RETURN 1, 2.0, s[PARAMINT[1]]
)", nullptr, 107010},
    {"an error in a floating parameter", R"(
INT a[2] = 1
*SYSTEM_START
GOSUB *R(1, a[5] * 1.5)
END
*R
RETURN
)", nullptr, 107010},
    {"calls 64 deep", R"(
INT depth = 0
*SYSTEM_START
GOSUB *DOWN(1)
END
*DOWN
depth = PARAMINT[1]
GOSUB *DOWN(PARAMINT[1] + 1)
RETURN
)", nullptr, 101600},
    {"slots given by one call and left out by the next", R"(
INT r[4] = 0, n = 0
FLOAT f[4] = -1.0
STR t[4] = "-"
*SYSTEM_START
GOSUB *K(7, 2.5, "abc", 9)
GOSUB *K INT2=3
GOSUB *K TEXT1="z"
GOSUB *K
END
*K
r[n] = PARAMSET[1] + PARAMSET[2] * 10 + PARAMSET[3] * 100 + PARAMSET[4] * 1000 + PARAMINT[1] * 10000 + PARAMINT[4] * 100000 + PARAMINT[2] * 1000000
f[n] = PARAMFLOAT[2]
t[n] = PARAMTEXT[3] + PARAMTEXT[1]
n += 1
RETURN
)", nullptr, 0, "971111, 3000010, 1, 0"},
    {"RETURN outside a call in the system task", R"(
INT n = 3
*SYSTEM_START
n = 4
RETURN n
)", nullptr, 101300},
};

TEST(FastPaths, CallsAgreeWithTheGeneralPath) {
    // Each case compiles main.krs and, when one is given, other.krs, then runs the game both ways.
    for (const Case& c : kCallCases) {
        std::vector<test::ScriptSource> scripts{{"main.krs", c.main}};
        if (c.other) scripts.push_back({"other.krs", c.other});
        const BothWays r = RunBothWays(scripts);
        ExpectSame(r, c.what);
        EXPECT_EQ(r.fast.stopNumber, c.stopNumber) << c.what;
        // Worked case for loop counts: inside LOOP 3 the calls get (1, 5), (2, 6) and (3, 7),
        // since n grows only in the routine, and they store 105, 206 and 307. After NEXT,
        // LOOPCOUNT reads 0 and n is 8, so r[0] = 8.
        EXPECT_EQ(test::VarValues(r.fast.vars, 1000).rfind(c.values, 0), 0u) << c.what << ": " << r.fast.vars;
        // The one error raised in the second file names it, at the routine's line.
        if (c.other && c.stopNumber != 0) {
            EXPECT_EQ(r.fast.errorFile, "other.krs") << c.what;
            EXPECT_EQ(r.fast.errorLine, 3) << c.what;
        }
    }
}

// Assignments, conditions and array stores written the ways the decoded forms take them, and
// the edge cases of their arithmetic.
const Case kStatementCases[] = {
    {"increments, constant operands and conditions", R"(
INT i = 0, s = 0, z = 0, big = 0, n[5] = 0
FLOAT x = 0.5, y = 0.0
*SYSTEM_START
LOOP 40
    i += 1
    s = s + i * 3 % 7
    IF s > 30
        s -= 30
    ELSEIF s == 7
        s = s * 2
    ELSE
        z += 1
    ENDIF
    n[i % 5] = s
    n[2] = n[2] + i
    x = x * 1.5 + i
    IF x > 100.0
        x = x / 3
    ENDIF
    y -= 0.25
NEXT
big = -9223372036854775807 - 1
big = big / -1
z = z / 0
s = s % 0
i %= -1
x = x / 0
END
)", nullptr, 0},
    {"LOOPCOUNT in nested loops, outside them and in a call", R"(
INT s = 0, o = 0, c = 0
FLOAT x = 0.0
*SYSTEM_START
o = LOOPCOUNT
LOOP 3
    LOOP 4
        s = s * 5 + LOOPCOUNT
    NEXT
    s += LOOPCOUNT * 1000
    x = x + LOOPCOUNT / 2.0
    GOSUB *C
NEXT
o = o * 10 + LOOPCOUNT
END
*C
c = c * 7 + LOOPCOUNT
RETURN
)", nullptr, 0},
    {"an element store out of range", R"(
INT n[3] = 0, k = 2
*SYSTEM_START
n[2] = 5
n[k + 1] = 6
END
)", nullptr, 107010},
    {"a constant subscript out of range in a store", R"(
INT n[3] = 0
*SYSTEM_START
n[1] += 4
n[3] = 1
END
)", nullptr, 107010},
    {"texts and numbers", R"(
STR t = "", u[2] = ""
INT n = 1
*SYSTEM_START
LOOP 5
    t = t + "ab"
    u[1] += "c"
    n += 1
NEXT
t += u[1]
END
)", nullptr, 0},
    {"texts joined past the longest text value", R"(
STR t = "", u[2] = "", w = "x"
*SYSTEM_START
LOOP 700
    t = t + "abcdef"
    u[1] += "ghijk"
    u[0] = w + "yz"
NEXT
END
)", nullptr, 0},
    {"WHILE loops inside each other, left by BLOCKBREAK and by their tests", R"(
INT i = 0, j = 0, s = 0, t = 0
*SYSTEM_START
WHILE i < 6
    i += 1
    j = 0
    WHILE 1
        j += 1
        IF j > i
            BLOCKBREAK 2
        ENDIF
        s = s + i * j
    WEND
    WHILE t < i * 3
        t += 2
    WEND
WEND
END
)", nullptr, 0},
    {"texts joined from variables and literals, themselves, elements and past the longest text", R"(
STR t = "", u = "ab", w = "", e[2] = "", big = ""
INT n = 0
*SYSTEM_START
LOOP 30
    n += 1
    w = u + ":"
    t = t + u + ":" + w + "-"
    e[1] = e[1] + u
    u = u + "c"
    IF n % 10 == 0
        t = t + t
        e[0] = "" + w
    ENDIF
NEXT
LOOP 300
    big = big + w + u + "0123456789"
NEXT
END
)", nullptr, 0},
    {"every comparison of a variable with a literal, below, at and above it, in IF and ELSEIF", R"(
INT v = 0, r = 0, e = 0
FLOAT x = 0.0
*SYSTEM_START
LOOP 3
    v = LOOPCOUNT + 4
    x = v
    IF v > 6
        r = r * 2 + 1
    ENDIF
    IF v < 6
        r = r * 2 + 1
    ELSEIF v >= 6
        r = r * 3
    ENDIF
    IF v <= 6
        r = r * 2 + 1
    ENDIF
    IF v == 6
        r = r * 5
    ELSEIF v != 7
        r = r * 7
    ENDIF
    IF x > 6
        e = e * 2 + 1
    ELSEIF x == 6
        e = e * 3
    ENDIF
NEXT
END
)", nullptr, 0},
    {"reals and integers into two-dimensional arrays by constant subscripts, the last outside", R"(
FLOAT m[3, 4] = 0.0
INT k[2, 2] = 0
*SYSTEM_START
m[2, 3] = 1.5
m[1, 0] += 2.25
m[0, 1] -= m[2, 3] * 2
k[1, 1] = 7
k[1, 1] *= 3
m[3, 0] = 9.0
END
)", nullptr, 107010},
};

// A game may declare the call-slot variables again (a compiler other than krcom can emit INTDIM
// on them): their reads then follow the new declarations on both paths.
TEST(FastPaths, CallSlotVariablesDeclaredOtherwiseAreReadAlike) {
    // The routine reads PARAMINT, PARAMFLOAT and PARAMSET, and the caller reads RESULTINT,
    // RESULTFLOAT and RESULTSET, covering each slot variable that the cases redeclare.
    const char* main = R"(
INT r[8] = 0
*SYSTEM_START
GOSUB *M(7, 2.5)
r[3] = RESULTINT[1]
r[4] = RESULTFLOAT[2] * 10
r[5] = RESULTSET[1]
END
*M
r[0] = PARAMINT[1] * 10 + PARAMFLOAT[2] * 2
r[1] = PARAMSET[1] + PARAMSET[2] * 10 + PARAMSET[3] * 100
r[2] = PARAMINT[1] + PARAMINT[2]
RETURN PARAMINT[1] + 1, PARAMFLOAT[2] * 3
)";
    struct Redeclared {
        const char* what;
        // Makes the new declaration on the started engine and returns 0 when it succeeds.
        std::function<int(Engine&)> declare;
    };
    // Builds a one-dimensional size of n elements.
    auto dims = [](int64_t n) {
        Dimensions d;
        d.count = 1;
        d.sizes[0] = n;
        return d;
    };
    const Redeclared cases[] = {
        {"PARAMINT floating", [&](Engine& e) { return DeclareFloat(e, lang::SysVar("PARAMINT"), dims(11), 0.5); }},
        {"PARAMINT of 2 elements", [&](Engine& e) { return DeclareInt(e, lang::SysVar("PARAMINT"), dims(2), 0); }},
        {"PARAMFLOAT integer", [&](Engine& e) { return DeclareInt(e, lang::SysVar("PARAMFLOAT"), dims(11), 3); }},
        {"RESULTINT a text", [&](Engine& e) { return DeclareText(e, lang::SysVar("RESULTINT"), dims(11), "t"); }},
        {"PARAMSET two-dimensional", [&](Engine& e) {
             // Turns the one-dimensional size into 11 by 2.
             Dimensions d = dims(11);
             d.count = 2;
             d.sizes[1] = 2;
             return DeclareInt(e, lang::SysVar("PARAMSET"), d, 0);
         }},
        {"RESULTFLOAT shrunk", [&](Engine& e) { return ResizeVector(e, lang::SysVar("RESULTFLOAT"), 2); }},
    };
    for (const Redeclared& c : cases) {
        const BothWays r = RunBothWays({{"main.krs", main}}, {}, [&](Engine& engine) {
            // Bootstrap leaves standardSlots set, and each redeclaration below must clear it.
            EXPECT_TRUE(engine.vm.variables.standardSlots) << c.what;
            EXPECT_EQ(c.declare(engine), 0) << c.what;
            EXPECT_FALSE(engine.vm.variables.standardSlots) << c.what;
        });
        ExpectSame(r, c.what);
        // A non-empty dump shows that the run produced variables to compare.
        EXPECT_NE(r.fast.vars, "") << c.what;
    }
}

TEST(FastPaths, StatementsAgreeWithTheGeneralPath) {
    for (const Case& c : kStatementCases) {
        // Each game is a single file run with no setup.
        const BothWays r = RunBothWays({{"main.krs", c.main}});
        ExpectSame(r, c.what);
        EXPECT_EQ(r.fast.stopNumber, c.stopNumber) << c.what;
        // The dump must contain the quoted id 1000, the first variable each script declares.
        EXPECT_NE(r.fast.vars.find("\"1000\""), std::string::npos) << c.what;
    }
}

// A RETURN inside an IF leaves its block open: outside any loop the blocks of 64 such calls nest
// too deep, at the same call on both paths.
TEST(FastPaths, ReturnsFromInsideBlocksReachTheNestingLimitAlike) {
    // 70 calls are more than the 64 at which the comment above expects the stop; n counts the
    // calls that came back.
    std::string main = "INT n = 0\n*SYSTEM_START\n";
    for (int k = 0; k < 70; ++k) main += "GOSUB *R(1)\nn += 1\n";
    // Each call takes the IF branch, since PARAMINT[1] is 1, and returns from inside it.
    main += "END\n*R\nIF PARAMINT[1] > 0\n    RETURN 1\nENDIF\nRETURN 0\n";
    const BothWays r = RunBothWays({{"main.krs", main}});
    ExpectSame(r, "returns from inside an IF");
    // Both paths must stop with 101600, the same stop as the 64-deep recursion among the call
    // cases.
    EXPECT_EQ(r.fast.stopNumber, 101600);
}

// Random programs: assignments with every operator into variables and elements, condition
// chains, counted and WHILE loops and calls, over integers (the smallest one among them), reals and
// arrays whose subscripts now and then fall outside.
class ProgramGenerator {
public:
    // A fixed seed yields the same sequence of programs on every run.
    explicit ProgramGenerator(uint64_t seed) : rng_(seed) {}

    // Declares every variable the statements use; w1 and w2 are the WHILE counters for depths 1
    // and 2.
    std::string program() {
        std::string out =
            "INT a = 3, b = -5, c = 0, n[4] = 2, w1 = 0, w2 = 0\nFLOAT f = 1.5, g = -0.25, m[4] = 0.5\n"
            "STR t = \"\", ts[5] = \"-\"\n"
            "*SYSTEM_START\nc = -9223372036854775807 - 1\n";
        // 25 top-level statements, each nesting at most two more levels.
        for (int k = 0; k < 25; ++k) out += statement(2);
        // The routine that the GOSUB statements call, returning one integer and one real result.
        out += "END\n*S\nRETURN PARAMINT[1] * 2 + 1, PARAMFLOAT[2] / 2.0\n";
        return out;
    }

private:
    // Gives a value from 0 to n - 1, taken as the remainder of the 64-bit draw.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

    std::string subscript() {
        static const char* kSubscripts[] = {"0", "1", "2", "3", "a % 4", "(b * b) % 4", "1", "2", "4", "-1"};
        // The last two entries, 4 and -1, lie outside the four-element arrays and are drawn only
        // when the first pick is 0: 1/6 times 2/10, so one subscript in 30.
        return kSubscripts[pick(pick(6) == 0 ? 10 : 8)];
    }

    std::string leaf(bool real) {
        // Integer expressions draw leaves 0 to 8; real ones add f, m elements, 2.5 and g while
        // still drawing the integer leaves. "a" appears at both 0 and 8, so it is drawn twice as
        // often.
        switch (pick(real ? 12 : 9)) {
            case 0: return "a";
            case 1: return "b";
            case 2: return "c";
            case 3: return std::to_string(pick(9) - 2);
            case 4: return "-1";
            case 5: return "0";
            case 6: return "n[" + subscript() + "]";
            case 7: return "1000000007";
            case 8: return "a";
            case 9: return "f";
            case 10: return "m[" + subscript() + "]";
            default: return pick(2) ? "2.5" : "g";
        }
    }

    // '%' takes integers only.
    std::string expression(int depth, bool real) {
        // Depth bounds the recursion, and one time in three a leaf ends it early.
        if (depth <= 0 || pick(3) == 0) return leaf(real);
        static const char* kOps[] = {"+", "-", "*", "/", "%"};
        // Real expressions pick among the first four operators only, which leaves out '%'.
        return "(" + expression(depth - 1, real) + " " + kOps[pick(real ? 4 : 5)] + " " + expression(depth - 1, real) +
               ")";
    }

    std::string condition() {
        static const char* kCompare[] = {"<", ">", "==", "!=", "<=", ">="};
        // Both sides are built in the same mode from one shared choice.
        const bool real = pick(3) == 0;
        return expression(1, real) + " " + kCompare[pick(6)] + " " + expression(1, real);
    }

    std::string statement(int depth) {
        static const char* kAssign[] = {"=", "+=", "-=", "*=", "/=", "%="};
        // At depth 0 only kinds 0 to 6 are drawn, and none of them nests a statement, so nesting
        // stops there. Kind 9 has no case and falls to the LOOP below.
        const int kind = pick(depth > 0 ? 11 : 7);
        switch (kind) {
            case 0: return "a += 1\n";
            case 1: return "t = t + \"x\"\n";
            case 2: return "GOSUB *S(" + expression(1, false) + ", " + expression(1, true) + ")\nb = RESULTINT[1]\n"
                           "g = RESULTFLOAT[2]\n";
            case 3: return "n[" + subscript() + "] " + kAssign[pick(6)] + " " + expression(2, false) + "\n";
            // m and the reals take only the first five assignment operators, which leaves out %=.
            case 4: return "m[" + subscript() + "] " + kAssign[pick(5)] + " " + expression(2, true) + "\n";
            case 5: return std::string(pick(2) ? "f" : "g") + " " + kAssign[pick(5)] + " " + expression(2, true) + "\n";
            case 6: return std::string(pick(2) ? "a" : "b") + " " + kAssign[pick(6)] + " " + expression(2, false) + "\n";
            // ts has five elements, so subscript 4 stays in range here and only -1 falls outside.
            case 8: return "ts[" + subscript() + "] = t + \"y\"\n";
            case 7: {
                std::string s = "IF " + condition() + "\n" + statement(depth - 1);
                if (pick(2)) s += "ELSEIF " + condition() + "\n" + statement(depth - 1);
                if (pick(2)) s += "ELSE\n" + statement(depth - 1);
                return s + "ENDIF\n";
            }
            case 10: {
                // A counter of its own at each depth, so that every WHILE ends.
                const std::string w = "w" + std::to_string(depth);
                // The counter is reset before the WHILE, and the bound is 0 to 3, so the body runs
                // at most three times. An inner WHILE uses the counter of a lower depth and leaves
                // this one alone.
                return w + " = 0\nWHILE " + w + " < " + std::to_string(pick(4)) + "\n" + w + " += 1\n" +
                       statement(depth - 1) + "WEND\n";
            }
            // A count from 0 to 3, with two statements in the body.
            default: return "LOOP " + std::to_string(pick(4)) + "\n" + statement(depth - 1) + statement(depth - 1) +
                            "NEXT\n";
        }
    }

    std::mt19937_64 rng_;
};

TEST(FastPaths, GeneratedProgramsAgreeWithTheGeneralPath) {
    // Seed 2024 makes the 60 programs the same on every run, so a failure repeats.
    ProgramGenerator gen(2024);
    int finished = 0;
    for (int n = 0; n < 60; ++n) {
        const std::string program = gen.program();
        const BothWays r = RunBothWays({{"main.krs", program}});
        // The message carries the program text, so a difference can be run again by hand.
        ExpectSame(r, "program " + std::to_string(n) + ":\n" + program);
        // A program counts as finished only when the fast run ends with no stop; ExpectSame has
        // already required the general run to agree.
        if (r.fast.stopNumber == 0) ++finished;
    }
    // Most programs run to their end; some stop on a subscript outside its array.
    EXPECT_GT(finished, 20);
}

}  // namespace
}  // namespace kr
