// Deep expressions: nesting past the limit is a located compile error (never a crash of the
// compiler), and long chains of one operator compile and compute.
#include <gtest/gtest.h>

#include "krcom/run_game.h"
#include "test_support.h"

namespace kr {
namespace {

// Builds n copies of s back to back, reserving the full size first, which matters for the
// 100000-copy case below; an n of 0 gives an empty string.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) out += s;
    return out;
}

// Each expression goes past the 200-level limit in its own way: plain grouping, calls that
// alternate between two functions, a run of unary minus signs, and subscripts nested inside
// subscripts.
TEST(KrcomNesting, TooDeepIsALocatedErrorNamingTheLimit) {
    struct Case {
        const char* what;
        std::string expr;
    } cases[] = {
        {"5000 parentheses", Repeat("(", 5000) + "1" + Repeat(")", 5000)},
        {"2000 STR(NUM(", "NUM(" + Repeat("STR(NUM(", 2000) + "\"1\"" + Repeat("))", 2000) + ")"},
        {"100000 minus signs", Repeat("-", 100000) + "a"},
        {"subscripts", Repeat("t[", 300) + "0" + Repeat("]", 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        // The assignment sits on the third script line, so every error must point at main.krs:3.
        auto run = test::CompileGame(dir.path(), {{"main.krs", "INT a = 0, t[4] = 0\n*SYSTEM_START\na = " + c.expr + "\nEND\n"}});
        EXPECT_EQ(run.exitCode, 1) << run.err.substr(0, 500);
        EXPECT_NE(run.err.find("main.krs:3:"), std::string::npos) << run.err.substr(0, 500);
        EXPECT_NE(run.err.find("error: expression nested deeper than 200 levels"), std::string::npos)
            << run.err.substr(0, 500);
    }
}

// 199 parentheses stay just under the limit, and flat chains of tens of thousands of operators
// must not count as nesting. The mixed chain is 2 times 1 twenty thousand times, plus 10000
// products of 2*3, giving 2 + 60000 = 60002.
TEST(KrcomNesting, WithinTheLimitAndLongChainsCompute) {
    struct Case {
        const char* what;
        std::string expr;
        int64_t value;
    } cases[] = {
        {"199 parentheses", Repeat("(", 199) + "7" + Repeat(")", 199), 7},
        {"50000 terms", "1" + Repeat("+1", 49999), 50000},
        {"chain of products inside a sum", "2" + Repeat("*1", 20000) + Repeat("+2*3", 10000), 60002},
        {"a chain in a condition", Repeat("1 == 1 && ", 5000) + "a == 0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::GameOptions options;
        options.frames = 2;
        auto run = test::RunGame("INT a = 0, r = 0\n*SYSTEM_START\nr = " + c.expr + "\nEND\n", options);
        ASSERT_EQ(run.result.exitCode, 0) << run.result.err.substr(0, 500);
        // r is declared after a, so it is variable 1001 in the dump.
        EXPECT_EQ(test::VarInts(run.vars, 1001), std::vector<int64_t>{c.value});
    }
}

}  // namespace
}  // namespace kr
