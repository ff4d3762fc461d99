// What the tools tell a game's author: the symbol file and named variables in --dump-vars,
// screenshots of chosen frames, the place and English gloss of numbered errors, krcom's
// warnings and the note about missing pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "krcom/compile_game.h"
#include "krcom/run_game.h"
#include "lang/commands.h"
#include "lang/error_catalogue.h"
#include "lang/error_gloss.h"
#include "test_support.h"
#include "vm/command_table.h"
#include "vm/dump_vars.h"

namespace fs = std::filesystem;

namespace kr {
namespace {

using test::CompileGame;
using test::ReadFile;
using test::RunGame;
using test::TempDir;

// Counts every match of `what`, overlapping ones included, because each search restarts one byte
// past the last match: Count("aaa", "aa") is 2. An empty `what` matches at every position, so it
// counts the text's size plus one.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Puts the game folder and --headless ahead of the caller's arguments, so tests pass only the
// options they check. XDG_RUNTIME_DIR is set to the test's temporary directory for the child
// process. No timeout argument is given, unlike the 30000 passed elsewhere.
test::RunResult RunEngine(const fs::path& game, const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {game.string(), "--headless"});
    return test::RunProgram(KR_ENGINE_EXE, args, {"XDG_RUNTIME_DIR=" + dir.path().string()});
}

// Declarations are numbered from 1000 in the order the run reaches them: score, who (LOCAL,
// main.krs), speed (LOCAL, in the subdirectory's script) and the two-element 速さ. score ends at 6
// because the += 1 runs after the GOSUB returns.
const std::vector<test::ScriptSource> kTwoScripts = {
    {"main.krs", "*SYSTEM_START\nINT score = 5\nLOCAL STR who = \"猫\"\nGOSUB *SUB\nscore += 1\n"},
    {"sub/part.krs", "*SUB\nLOCAL FLOAT speed = 1.5\nFLOAT 速さ[2] = 2.5\nRETURN\n"},
};

TEST(SymbolFile, KrcomWritesItBesideKrbinAndDumpVarsNamesTheVariables) {
    TempDir dir;
    auto compiled = CompileGame(dir.path(), kTwoScripts);
    ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
    // A symbol line is number, type and name, each separated by a tab. Only LOCAL variables get a
    // fourth field with their script, and a path in a subdirectory is written with a backslash, as
    // the 1002 line shows.
    const std::string symbols = ReadFile(dir / "game" / "krsym.txt");
    EXPECT_NE(symbols.find("1000\tint\tscore\n"), std::string::npos) << symbols;
    EXPECT_NE(symbols.find("1001\ttext\twho\tmain.krs\n"), std::string::npos) << symbols;
    EXPECT_NE(symbols.find("1002\tfloat\tspeed\tsub\\part.krs\n"), std::string::npos) << symbols;
    EXPECT_NE(symbols.find("1003\tfloat\t速さ\n"), std::string::npos) << symbols;
    EXPECT_EQ(symbols.find("DATETIME"), std::string::npos) << "system variables are not the game's symbols";

    // Three frames are enough for the whole script to run, so score has reached 6.
    auto named = RunEngine(dir / "game", dir, {"--frames", "3", "--dump-vars", (dir / "named.json").string()});
    ASSERT_EQ(named.exitCode, 0) << named.err;
    const std::string json = ReadFile(dir / "named.json");
    // With the symbol file present, name (and script, for a local) come before type in each entry.
    EXPECT_NE(json.find("\"1000\": {\"name\": \"score\", \"type\": \"int\", \"dims\": [], \"values\": [6]}"),
              std::string::npos) << json;
    EXPECT_NE(json.find("\"1001\": {\"name\": \"who\", \"script\": \"main.krs\", \"type\": \"text\""), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"1003\": {\"name\": \"速さ\", \"type\": \"float\", \"dims\": [2]"), std::string::npos) << json;
    // VarValues finds the values whether or not the entry carries a name.
    EXPECT_EQ(test::VarValues(json, 1000), "6") << "the readers of the keys see the same values";

    // Without the symbol file (it is optional) the dump has the numbered entries alone.
    fs::remove(dir / "game" / "krsym.txt");
    // The same compiled game runs again, now without krsym.txt.
    auto plain = RunEngine(dir / "game", dir, {"--frames", "3", "--dump-vars", (dir / "plain.json").string()});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::string bare = ReadFile(dir / "plain.json");
    EXPECT_EQ(bare.find("\"name\""), std::string::npos) << bare;
    EXPECT_NE(bare.find("\"1000\": {\"type\": \"int\", \"dims\": [], \"values\": [6]}"), std::string::npos) << bare;
}

TEST(SymbolFile, LinesOfAnotherShapeAreSkipped) {
    const VariableSymbols symbols = ParseSymbolFile(
        "# comment\n"
        "1000\tint\tgood\n"
        "1001\ttext\tlocal\tmain.krs\r\n"
        "999\tint\tsystem\n"          // below the script variables
        "1002\tbool\tkind\n"          // no such type
        "1003\tint\n"                 // no name
        "1004\tint\t\n"               // empty name
        "x1005\tint\tnumber\n"        // not a number
        "1006\tint\ta\tb\tc\n"        // too many fields
        "99999999999\tint\tbig\n"     // out of range
        "1007\tfloat\tlast");         // no final line end
    // Only three lines survive: 1000; 1001, whose script loses the trailing \r of the CRLF ending;
    // and 1007, which is kept without a final line end. Every other line breaks one of the rules
    // noted beside it.
    ASSERT_EQ(symbols.size(), 3u);
    EXPECT_EQ(symbols.at(1000).name, "good");
    EXPECT_EQ(symbols.at(1000).script, "");
    EXPECT_EQ(symbols.at(1001).name, "local");
    EXPECT_EQ(symbols.at(1001).script, "main.krs");
    EXPECT_EQ(symbols.at(1007).name, "last");
}

// A grey pixel walking to the right: every frame differs from the one before.
constexpr const char* kWalker =
    "*SYSTEM_START\nLAYER NAME=\"dot\" FILE=\"none\" ORDER=1\nLOOP\n  LAYER NAME=\"dot\" X+=1\n  WAIT 1\nNEXT\n";

// "12,3,7,7" is unordered and names 7 twice, yet it yields exactly three files, named with a
// six-digit zero-padded frame number.
TEST(ScreenshotsAt, OneRunWritesTheFramesPresentedAtTheChosenNumbers) {
    TempDir dir;
    auto compiled = CompileGame(dir.path(), {{"main.krs", kWalker}});
    ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
    const fs::path shots = dir / "shots" / "deeper";  // made when missing
    auto r = RunEngine(dir / "game", dir, {"--frames", "20", "--screenshot-at", "12,3,7,7", "--screenshot-dir", shots.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(shots)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame-000003.png", "frame-000007.png", "frame-000012.png"}));
    // Each is the frame a run of that many frames ends with.
    for (int frame : {3, 7, 12}) {
        // Each check is a separate run of exactly that many frames, whose --screenshot file must
        // match the frame saved under that number.
        const fs::path last = dir / ("last" + std::to_string(frame) + ".png");
        auto single = RunEngine(dir / "game", dir, {"--frames", std::to_string(frame), "--screenshot", last.string()});
        ASSERT_EQ(single.exitCode, 0) << single.err;
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d.png", frame);
        EXPECT_TRUE(ReadFile(shots / name) == ReadFile(last)) << name;
    }
    // The dot moves one pixel a frame, so frames 3 and 7 differ; this shows the files are not all
    // one image.
    EXPECT_FALSE(ReadFile(shots / "frame-000003.png") == ReadFile(shots / "frame-000007.png"));

    // Frames after the end are named on standard error.
    auto early = RunEngine(dir / "game", dir, {"--frames", "5", "--screenshot-at", "4,9", "--screenshot-dir", shots.string()});
    // Frame 9 lies past the five-frame run. The run still exits 0 and only reports the missing
    // frame on standard error.
    EXPECT_EQ(early.exitCode, 0) << early.err;
    EXPECT_NE(early.err.find("no screenshot of frame 9"), std::string::npos) << early.err;
}

// The refused requests are: frame 0, an empty item, a negative number, a list without a directory,
// a directory without a list, and a directory that would have to be made below a regular file.
TEST(ScreenshotsAt, UnusableRequestsAreRefusedBeforeTheRun) {
    TempDir dir;
    auto compiled = CompileGame(dir.path(), {{"main.krs", kWalker}});
    ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
    test::WriteFile(dir / "a-file", "x");
    const std::string shots = (dir / "shots").string();
    const std::vector<std::vector<std::string>> cases = {
        {"--screenshot-at", "0", "--screenshot-dir", shots},
        {"--screenshot-at", "3,,4", "--screenshot-dir", shots},
        {"--screenshot-at", "-3", "--screenshot-dir", shots},
        {"--screenshot-at", "3"},
        {"--screenshot-dir", shots},
        {"--screenshot-at", "3", "--screenshot-dir", (dir / "a-file" / "below").string()},
    };
    // Each request gets --frames 5 appended. Any of them must exit with code 1 and a "krengine: "
    // message, and none may create the shots directory.
    for (const auto& args : cases) {
        auto with = args;
        with.insert(with.end(), {"--frames", "5"});
        auto r = RunEngine(dir / "game", dir, with);
        EXPECT_EQ(r.exitCode, 1) << args[1] << "\n" << r.err;
        EXPECT_NE(r.err.find("krengine: "), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(shots));
}

// A command of the language that this engine does not carry out yet, with no required records.
const char* UnbuiltCommand() {
    // The index n in the declaration list is used as the command number for CommandImplemented.
    // Commands noted kDefault, or needing direct or a minimum of records, are passed over. The
    // first remaining command that is not implemented is returned.
    const auto commands = lang::CommandDeclarations();
    for (size_t n = 0; n < commands.size(); ++n) {
        const lang::CommandDecl& c = commands[n];
        if (c.note == lang::kDefault || c.records.direct || c.records.minimum > 0) continue;
        if (!CommandImplemented(static_cast<uint32_t>(n))) return c.name.data();
    }
    return nullptr;
}

TEST(ErrorReports, AnUnbuiltCommandNamesItselfItsScriptAndLineWithTheGloss) {
    const char* command = UnbuiltCommand();
    // With no such command the test is skipped rather than failed.
    if (!command) GTEST_SKIP() << "every command is built";
    auto run = RunGame({{"main.krs", "*SYSTEM_START\nWAIT 1\nGOSUB *THERE\n"},
                        {"other.krs", std::string("*THERE\nINT x\n") + command + "\n"}});
    EXPECT_EQ(run.result.exitCode, 2) << run.result.err;
    const std::string& err = run.result.err;
    EXPECT_NE(err.find("error 900050: [対象ファイル] other.krs"), std::string::npos) << err;
    EXPECT_NE(err.find("\n  at other.krs:3, command " + std::string(command) + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\n  (this command is not implemented in this engine yet)\n"), std::string::npos) << err;
}

TEST(ErrorReports, AMissingLabelIsPlacedAndGlossedAndUnknownNumbersGetAGeneralGloss) {
    // A label that no script has: the jump reports 108180 at its line; a missing kre.kbn
    // number falls back to the general gloss.
    auto run = RunGame("*SYSTEM_START\nSTR where = \"NOWHERE\"\nGOTO where\n");
    EXPECT_EQ(run.result.exitCode, 2);
    EXPECT_NE(run.result.err.find("error 108180:"), std::string::npos) << run.result.err;
    EXPECT_NE(run.result.err.find("\n  at main.krs:3, command GOTO\n  (the label does not exist)\n"), std::string::npos)
        << run.result.err;
    // Two numbers with no gloss both get the same general text.
    EXPECT_EQ(lang::ErrorGloss(123456), lang::ErrorGloss(654321));
    EXPECT_NE(lang::ErrorGloss(123456).find("no English gloss"), std::string::npos);
}

TEST(ErrorReports, EveryGlossBelongsToANumberOfTheCatalogue) {
    const auto rows = lang::ErrorCatalogue();
    // Every gloss must share its number with a catalogue row, and ErrorGloss must return exactly
    // that row's English text.
    for (const lang::ErrorGlossRow& g : lang::ErrorGlosses()) {
        bool found = std::any_of(rows.begin(), rows.end(), [&](const lang::ErrorRow& r) { return r.number == g.number; });
        EXPECT_TRUE(found) << g.number << " has a gloss but no catalogue row";
        EXPECT_EQ(lang::ErrorGloss(g.number), g.english);
    }
}

TEST(KrcomWarnings, TellTheAuthorWhatWillGoWrong) {
    struct Case {
        const char* source;
        const char* expected;  // after "main.krs:"; empty: no warning at all
    };
    // Columns mark where the problem starts. In "n = 2.75" the constant begins at column 5. In "n
    // += 7 / 2 + 0.5" the expression begins at column 6, and it folds to 4 because 7 / 2 is taken
    // as 3.5. The lower-case blockagain is reported as BLOCKAGAIN.
    const Case cases[] = {
        {"WAIT 1\n", "1:1: warning: no script defines the label *SYSTEM_START"},
        {"*SYSTEM_START\nLOOPBREAK\n", "2:1: warning: LOOPBREAK outside a LOOP ... NEXT"},
        {"*SYSTEM_START\nIF 1\n  LOOPAGAIN\nENDIF\n", "3:3: warning: LOOPAGAIN outside a LOOP ... NEXT"},
        {"*SYSTEM_START\nLOOP 2\n  BLOCKBREAK\nNEXT\n", "3:3: warning: BLOCKBREAK outside an IF or WHILE block"},
        {"*SYSTEM_START\nblockagain\n", "2:1: warning: BLOCKAGAIN outside an IF or WHILE block"},
        {"*SYSTEM_START\nINT n\nn = 2.75\n", "3:5: warning: the real constant 2.75 is truncated when stored in an integer variable"},
        {"*SYSTEM_START\nINT n\nn += 7 / 2 + 0.5\n", "3:6: warning: the real constant 4 is truncated"},
        // No warning where nothing goes wrong.
        {"*SYSTEM_START\nLOOP 2\n  LOOPBREAK\nNEXT\nWHILE 1\n  BLOCKBREAK\nWEND\nINT n\nn = 7 / 2\nFLOAT f\nf = 2.5\n", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto r = CompileGame(dir.path(), {{"main.krs", c.source}});
        // Warnings never fail the compile: every case must exit 0.
        EXPECT_EQ(r.exitCode, 0) << c.source << "\n" << r.err;
        // An empty expected text means standard error must not contain "warning" at all.
        if (*c.expected)
            EXPECT_NE(r.err.find(std::string("main.krs:") + c.expected), std::string::npos) << c.source << "\n" << r.err;
        else
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << c.source << "\n" << r.err;
    }
    // An unknown word as a statement is an error that names the likely cause.
    TempDir dir;
    // An undeclared name used as a statement is an error, not a warning, so krcom exits with 1.
    auto r = CompileGame(dir.path(), {{"main.krs", "*SYSTEM_START\ncount += 1\n"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("main.krs:2:1: error: 'count' is not a command or a declared variable"), std::string::npos) << r.err;
}

// krcom folds constants as the engine computes them: a real anywhere makes the whole
// expression real, so an initial value and the same assignment agree.
TEST(KrcomConstants, FoldLikeTheEngineComputes) {
    // Numbers follow declaration order: declared is 1000, assigned 1001, whole 1002. Both 7 / 2 +
    // 0.5 forms give 4, and 7 / 2 with no real in it stays the integer 3.
    auto run = RunGame("*SYSTEM_START\nFLOAT declared = 7 / 2 + 0.5\nFLOAT assigned\nassigned = 7 / 2 + 0.5\n"
                       "FLOAT whole = 7 / 2\n");
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(test::VarValues(run.vars, 1000), "4");
    EXPECT_EQ(test::VarValues(run.vars, 1001), "4");
    EXPECT_EQ(test::VarValues(run.vars, 1002), "3");
}

TEST(MissingPictures, TheDebugSwitchNamesEachOnceWithItsLine) {
    const std::string script =
        "*SYSTEM_START\nLAYER NAME=\"a\" FILE=\"nothere\" ORDER=1\nLAYER NAME=\"b\" FILE=\"nothere\" ORDER=2\n"
        "LAYER NAME=\"c\" FILE=\"其処\" ORDER=3\n";
    // Each pass gets a fresh directory, so the trace file read afterwards belongs to that pass
    // alone.
    for (int debug : {0, 1}) {
        TempDir dir;
        const std::string project = "width = 320\nheight = 240\ndebug = " + std::to_string(debug) + "\nscripts = main.krs\n";
        auto run = RunGame({{"main.krs", script}}, {.frames = 3, .files = {}, .screenshot = false, .args = {"--trace", (dir / "trace.txt").string()}, .input = {},
                                                    .project = project});
        EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
        const std::string& err = run.result.err;
        const std::string trace = ReadFile(dir / "trace.txt");
        // With debug = 0 nothing about missing pictures may appear on standard error, and the
        // trace is not checked.
        if (debug == 0) {
            EXPECT_EQ(err.find("not found"), std::string::npos) << err;
            continue;
        }
        // The full message is matched once, including the note that the picture is shown as one
        // grey pixel.
        EXPECT_EQ(Count(err, "krengine: picture 'nothere' not found (main.krs line 2): shown as one grey pixel\n"), 1u)
            << err;
        // A name in Japanese is reported with its own line number, 4.
        EXPECT_EQ(Count(err, "picture '其処' not found (main.krs line 4)"), 1u) << err;
        EXPECT_EQ(Count(trace, "picture 'nothere' not found (main.krs line 2)"), 1u) << trace;
    }
}

}  // namespace
}  // namespace kr
