// Games whose krbin\krc.kbn declares arguments differently from krcom: the assignment reads its
// records whatever their declared kinds, and every command that stores into a variable takes
// its own argument's reference whether the argument is declared evaluated (kind 0), unevaluated
// (kind 2) or as evaluating nothing (kind 3).
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "graphics/picture_save.h"
#include "krcom/run_game.h"
#include "test_support.h"
#include "vm/script_format.h"

namespace kr {
namespace {

struct KindChange {
    std::string command, argument;
    uint8_t kind;
};

// krcom's krbin\krc.kbn with the value kinds of the named arguments changed in place.
std::string DeclarationsWithKinds(const std::vector<KindChange>& changes) {
    test::TempDir dir;
    auto compiled = test::CompileGame(dir.path(), {{"main.krs", "*SYSTEM_START\nEND\n"}});
    EXPECT_EQ(compiled.exitCode, 0) << compiled.err;
    std::string bytes = test::ReadFile(dir / "game/krbin/krc.kbn");
    std::vector<uint8_t> file(bytes.begin(), bytes.end());
    CommandDeclarationFile decls;
    EXPECT_FALSE(ParseCommandDeclarations(file, decls));
    for (const KindChange& c : changes) {
        bool found = false;
        for (const CommandInfo& command : decls.commands) {
            if (command.name != c.command) continue;
            for (const ArgumentInfo& arg : command.args) {
                if (arg.name != c.argument) continue;
                // The kind byte follows the argument name's terminator.
                size_t at = static_cast<size_t>(reinterpret_cast<const uint8_t*>(arg.name.data()) - file.data()) +
                            arg.name.size() + 1;
                bytes[at] = static_cast<char>(c.kind);
                found = true;
            }
        }
        EXPECT_TRUE(found) << c.command << " " << c.argument;
    }
    return bytes;
}

std::string OnePixelPng() {
    const uint8_t bgra[4] = {0, 0, 255, 255};
    std::vector<uint8_t> out;
    EXPECT_TRUE(EncodePng(bgra, 1, 1, 4, out));
    return std::string(out.begin(), out.end());
}

test::GameRun RunWithDeclarations(const std::string& script, const std::vector<KindChange>& changes) {
    test::GameOptions options;
    options.frames = 5;
    options.files["krbin/krc.kbn"] = DeclarationsWithKinds(changes);
    return test::RunGame(script, options);
}

// Assignments of every type and operator, with LET's two arguments declared in each kind.
TEST(ForeignDeclarations, AssignmentReadsItsRecordsWhateverTheirKinds) {
    const std::string script = R"(
INT n = 1, a[3] = 0
FLOAT f = 0.5
STR s = "ab", t = ""
*SYSTEM_START
n = 6
n *= 7
a[1] = n + 1
a[2] += 3
f += 2
s += "cd"
t = s + "!"
END
)";
    for (uint8_t kind : {0, 1, 2, 3, 7}) {
        SCOPED_TRACE(testing::Message() << "kind " << int(kind));
        auto run = RunWithDeclarations(script, {{"LET", "VAR", kind}, {"LET", "VALUE", kind}});
        ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
        EXPECT_EQ(test::VarValues(run.vars, 1000), "42");
        EXPECT_EQ(test::VarValues(run.vars, 1001), "0, 43, 3");
        EXPECT_EQ(test::VarValues(run.vars, 1002), "2.5");
        EXPECT_EQ(test::VarValues(run.vars, 1003), "\"abcd\"");
        EXPECT_EQ(test::VarValues(run.vars, 1004), "\"abcd!\"");
    }
}

// Result variables of VARINFO, LABELINFO, TASKINFO and LAYERGET, each after an assignment into
// a text variable (whose reference must not be taken for theirs), with VAR and RESULT declared
// evaluated, unevaluated or as evaluating nothing.
TEST(ForeignDeclarations, ResultVariablesTakeTheirOwnReference) {
    const std::string script = R"(
INT arr[3] = 0, r[6] = -9
STR t = ""
*SYSTEM_START
arr[0] = 5
arr[1] = 7
arr[2] = 7
t = "x"
VARINFO VAR=arr[] RESULT=r[0] FIND=1 FINDINT=7
t = "y"
VARINFO VAR=arr[] RESULT=r[1] FIND=1 FINDINT=7 FROM=2
t = "z"
VARINFO VAR=arr[] RESULT=r[2] DIM1=1
t = "w"
LABELINFO LABEL="SYSTEM_START" EXISTS RESULT=r[3]
t = "v"
LAYER NAME="a" FILE="p.png" ORDER=5 X=12
t = "u"
LAYERGET NAME="a" X RESULT=r[4]
t = "s"
LAYERGET NAME="none" X RESULT=r[5]
END
)";
    for (uint8_t kind : {0, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "kind " << int(kind));
        test::GameOptions options;
        options.frames = 5;
        options.files["krbin/krc.kbn"] = DeclarationsWithKinds({{"VARINFO", "VAR", kind},
                                                               {"VARINFO", "RESULT", kind},
                                                               {"LABELINFO", "RESULT", kind},
                                                               {"LAYERGET", "RESULT", kind}});
        options.files["p.png"] = OnePixelPng();
        auto run = test::RunGame(script, options);
        ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
        EXPECT_EQ(test::VarValues(run.vars, 1001), "1, 2, 3, 1, 12, 0");
        EXPECT_EQ(test::VarValues(run.vars, 1002), "\"s\"");
    }
}

// A result declared as an evaluated integer still names a text element: storing a number into
// it is the type error of a store, reported as such.
TEST(ForeignDeclarations, EvaluatedResultIntoTextReportsTypeMismatch) {
    auto run = RunWithDeclarations(R"(
INT arr[2] = 4
STR t = ""
*SYSTEM_START
VARINFO VAR=arr[] RESULT=t DIM1=1
END
)",
                                   {{"VARINFO", "RESULT", 0}});
    EXPECT_EQ(run.result.exitCode, 2);
    EXPECT_NE(run.result.err.find("error 101140:"), std::string::npos) << run.result.err;
}

// Calls and returns follow the game's declarations of their slot arguments: an integer slot
// declared as evaluating nothing is given but holds 0, a floating slot declared as an evaluated
// integer still gets its floating value, a range check on a slot applies.
TEST(ForeignDeclarations, CallSlotsFollowTheirDeclaredKinds) {
    const std::string script = R"(
INT r[4] = -1
FLOAT x = 0.0
*SYSTEM_START
GOSUB *F(6, 2.5)
r[0] = RESULTINT[1]
r[1] = RESULTSET[1]
x = RESULTFLOAT[2]
END
*F
r[2] = PARAMINT[1]
r[3] = PARAMSET[1]
RETURN PARAMINT[1] + 1, PARAMFLOAT[2] * 2.0
)";
    struct Row {
        std::vector<KindChange> changes;
        std::string ints, real;
    };
    const Row rows[] = {
        {{}, "7, 1, 6, 1", "5"},
        {{{"GOSUB", "INT1", 3}}, "1, 1, 0, 1", "5"},
        {{{"RETURN", "INT1", 2}}, "0, 1, 6, 1", "5"},
        {{{"GOSUB", "FLOAT2", 0}, {"RETURN", "FLOAT2", 0}}, "7, 1, 6, 1", "5"},
        {{{"RETURN", "FLOAT2", 3}}, "7, 1, 6, 1", "5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "row " << (&row - rows));
        auto run = RunWithDeclarations(script, row.changes);
        ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
        EXPECT_EQ(test::VarValues(run.vars, 1000), row.ints);
        EXPECT_EQ(test::VarValues(run.vars, 1001), row.real);
    }
}

}  // namespace
}  // namespace kr
