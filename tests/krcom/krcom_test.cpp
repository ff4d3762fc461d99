// The krcom compiler, run as a program: expressions to tokens, statements to instructions,
// diagnostics, determinism and --dump.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "krcom/compile_game.h"
#include "platform/system.h"
#include "test_support.h"
#include "vm/config.h"
#include "vm/script_format.h"

namespace fs = std::filesystem;

namespace kr {
namespace {

using test::CompileGame;
using test::ReadFile;
using test::TempDir;

// Copies the text's bytes unchanged into the byte-vector form that the parse functions take.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Formats bytes as two-digit uppercase hex with a single space between them, the form of the
// expected token strings; the four-byte buffer holds the separator, two digits and the terminator.
std::string Hex(std::span<const uint8_t> bytes) {
    std::string out;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", b);
        out += buf;
    }
    return out;
}

// A compiled program together with the declarations it was checked against.
struct LoadedProgram {
    // The raw bytes of krc.kbn and of the chosen program file, as read before parsing.
    std::vector<uint8_t> commandFile, programFile;
    // Command declarations parsed from krc.kbn; ParseProgram checks the program against their
    // command list.
    CommandDeclarationFile decls;
    // The parsed program: per-instruction commands, argument counts, first-argument indexes and
    // source lines, plus argument records and the expression bytes they point into.
    ProgramImage image;
};

::testing::AssertionResult LoadProgram(const fs::path& game, int n, LoadedProgram& out) {
    // The declarations are parsed first because ParseProgram needs their command list; any parse
    // error turns into an assertion failure that carries its detail text.
    out.commandFile = Bytes(ReadFile(game / "krbin" / "krc.kbn"));
    if (auto e = ParseCommandDeclarations(out.commandFile, out.decls)) return ::testing::AssertionFailure() << e.detail;
    char name[32];
    // Program n is stored as krt followed by n in five zero-padded digits, so n = 0 gives
    // krt00000.kbn.
    std::snprintf(name, sizeof name, "krt%05d.kbn", n);
    out.programFile = Bytes(ReadFile(game / "krbin" / name));
    if (auto e = ParseProgram(out.programFile, BuildScriptMaskKeyValue(), out.decls.commands, out.image))
        return ::testing::AssertionFailure() << e.detail;
    return ::testing::AssertionSuccess();
}

// Every case becomes one assignment line in a single script. Integer literals take the narrowest
// form that holds them, so 127 and -128 use the smallest one, while 128 and -129 need the next
// size up.
TEST(KrcomExpressions, CompileToPostfixTokensWithTheSmallestLiteralWidths) {
    struct Case {
        const char* target;
        const char* source;
        const char* tokens;  // hex bytes of the VALUE expression
        uint8_t type;        // expression type byte
    };
    // Variables: i int 1000 (03E8), f float 1001, s text 1002, a[3,4] int 1003 (03EB).
    const Case cases[] = {
        {"i", "1", "42 01 00 01", 1},
        {"i", "127", "42 01 00 7F", 1},
        {"i", "128", "57 02 00 80 00", 1},
        {"i", "-128", "42 01 00 80", 1},
        {"i", "-129", "57 02 00 7F FF", 1},
        {"i", "32768", "49 04 00 00 80 00 00", 1},
        {"i", "-2147483648", "49 04 00 00 00 00 80", 1},
        {"i", "2147483648", "4C 08 00 00 00 00 80 00 00 00 00", 1},
        {"i", "-9223372036854775808", "4C 08 00 00 00 00 00 00 00 00 80", 1},
        {"i", "0x7F", "42 01 00 7F", 1},
        {"i", "i + 2 * 3", "48 03 00 00 E8 03 42 01 00 02 42 01 00 03 2A 00 00 2B 00 00", 1},
        {"i", "(i + 2) * 3", "48 03 00 00 E8 03 42 01 00 02 2B 00 00 42 01 00 03 2A 00 00", 1},
        {"i", "-i", "48 03 00 00 E8 03 52 00 00", 1},
        {"i", "i - -1", "48 03 00 00 E8 03 42 01 00 FF 2D 00 00", 1},
        {"i", "i == 1 && i != 2 || !i",
         "48 03 00 00 E8 03 42 01 00 01 3D 00 00 48 03 00 00 E8 03 42 01 00 02 21 00 00 26 00 00 "
         "48 03 00 00 E8 03 42 01 00 00 3D 00 00 7C 00 00",
         1},
        {"i", "i % 3 & 1 | 2 ^ 4",
         "48 03 00 00 E8 03 42 01 00 03 25 00 00 42 01 00 01 41 00 00 42 01 00 02 42 01 00 04 5E 00 00 4F 00 00", 1},
        {"i", "i >= 1 < (i <= 2)",
         "48 03 00 00 E8 03 42 01 00 01 5A 00 00 48 03 00 00 E8 03 42 01 00 02 53 00 00 3C 00 00", 1},
        {"i", "~i", "48 03 00 00 E8 03 42 01 00 FF 5E 00 00", 1},
        {"i", "`i", "48 03 00 60 E8 03", 1},
        {"i", "a[1, i]", "56 03 00 00 EB 03 42 01 00 01 2C 00 00 48 03 00 00 E8 03 29 00 00", 1},
        {"i", "NUM(\"12\")", "4D 04 00 22 31 32 22 69 00 00", 1},
        {"f", "2.5", "46 08 00 00 00 00 00 00 00 04 40", 2},
        {"f", "i + 1.5", "48 03 00 00 E8 03 46 08 00 00 00 00 00 00 00 F8 3F 2B 00 00", 2},
        {"i", "a[0, 0] > f", "56 03 00 00 EB 03 42 01 00 00 2C 00 00 42 01 00 00 29 00 00 48 03 00 00 E9 03 3E 00 00", 2},
        {"s", "\"ab\"", "4D 04 00 22 61 62 22", 3},
        {"s", "\"a\\\"b\"", "4D 05 00 27 61 22 62 27", 3},
        {"s", "\"x\\\\y\\n\"", "4D 08 00 22 78 5C 5C 79 5C 6E 22", 3},
        {"s", "\"表\"", "4D 04 00 22 95 5C 22", 3},  // the trail byte 0x5C is not an escape
        {"s", "s + STR(i)", "48 03 00 00 EA 03 48 03 00 00 E8 03 73 00 00 2B 00 00", 3},
        {"s", "STR(f)", "48 03 00 00 E9 03 73 00 00", 4},
    };
    std::string source = "INT i\nFLOAT f\nSTR s\nINT a[3, 4]\n";
    for (const Case& c : cases) source += std::string(c.target) + " = " + c.source + "\n";
    TempDir dir;
    auto r = CompileGame(dir.path(), {{"main.krs", source}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    LoadedProgram p;
    ASSERT_TRUE(LoadProgram(dir / "game", 0, p));
    ASSERT_EQ(p.image.instructionCount, std::size(cases) + 1);  // and the closing END
    for (size_t k = 0; k < std::size(cases); ++k) {
        // Each case must compile to a LET with two arguments, the target and then the value; only
        // the value is compared.
        ASSERT_EQ(p.image.commands[k], lang::kCmdLet) << cases[k].source;
        ASSERT_EQ(p.image.argCounts[k], 2);
        // firstArg[k] indexes the instruction's first record in the shared args array, so + 1
        // selects the value record.
        const ArgumentRecord& value = p.image.args[p.image.firstArg[k] + 1];
        // The record's offset and length locate its tokens inside the program's single expression
        // byte area.
        EXPECT_EQ(Hex(p.image.expressions.subspan(value.offset, value.length)), cases[k].tokens) << cases[k].source;
        EXPECT_EQ(value.type, cases[k].type) << cases[k].source;
        EXPECT_EQ(p.image.lines[k], k + 5) << cases[k].source;
    }
}

// One source line can expand into several instructions, and a label emits none, as the numbered
// comments show; jump targets are checked as instruction indexes.
TEST(KrcomStatements, ControlFlowTargetsLabelsAndMessages) {
    const char* source =
        "*SYSTEM_START\n"          // 1
        "INT n\n"                  // 2
        "IF n == 1\n"              // 3  -> 0 IF
        "  n = 2\n"                // 4  -> 1 LET
        "ELSEIF n == 2\n"          // 5  -> 2 ELSE, 3 ELSEIF
        "  n = 3\n"                // 6  -> 4 LET
        "ELSE\n"                   // 7  -> 5 ELSE
        "  LOOP 2\n"               // 8  -> 6 LOOP
        "*INNER\n"                 // 9
        "    n += 1\n"             // 10 -> 7 LET
        "  NEXT\n"                 // 11 -> 8 NEXT
        "ENDIF\n"                  // 12 -> 9 ENDIF
        "> 値は{n}です\n"          // 13 -> 10 MSGTEXT, 11 MSGVALUE, 12 MSGTEXT
        ">> おわり\n"              // 14 -> 13 MSGTEXT, 14 MSGEND
        "GOSUB *SYSTEM_START(1, 2.5, \"t\")\n"  // 15 -> 15 GOSUB
        "RETURN n, \"x\"\n";       // 16 -> 16 RETURN, 17 END
    TempDir dir;
    auto r = CompileGame(dir.path(), {{"main.krs", source}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    LoadedProgram p;
    ASSERT_TRUE(LoadProgram(dir / "game", 0, p));
    const std::vector<uint8_t> expected = {lang::kCmdIf,  lang::kCmdLet,  lang::kCmdElse,    lang::kCmdElseIf,   lang::kCmdLet,    lang::kCmdElse,
                                           lang::kCmdLoop, lang::kCmdLet, lang::kCmdNext,    lang::kCmdEndIf,    lang::kCmdMsgText, lang::kCmdMsgValue,
                                           lang::kCmdMsgText, lang::kCmdMsgText, lang::kCmdMsgEnd, lang::kCmdGosub, lang::kCmdReturn, lang::kCmdEnd};
    ASSERT_EQ(p.image.commands, expected);
    // Jump targets are read from a record's length field, which holds the index of the target
    // instruction.
    auto arg = [&](uint32_t k, uint32_t pos) -> const ArgumentRecord& { return p.image.args[p.image.firstArg[k] + pos]; };
    EXPECT_EQ(arg(0, 1).length, 3u);  // IF else target: the ELSEIF
    EXPECT_EQ(arg(0, 2).length, 9u);  // IF end target: the ENDIF
    EXPECT_EQ(arg(3, 1).length, 6u);  // ELSEIF next target: the first instruction of the ELSE branch
    EXPECT_EQ(arg(6, 1).length, 8u);  // LOOP: its NEXT
    // GOSUB parameters go to the integer, floating and text slots of their positions.
    ASSERT_EQ(p.image.argCounts[15], 4);
    // A GOSUB value at position p goes to INT p, FLOAT p or TEXT p by its type, with the label at
    // id 0: the 1 goes to INT1 at id 1, 2.5 to FLOAT2 at id 12, and "t" to TEXT3 at id 23.
    EXPECT_EQ(arg(15, 1).id, 1);
    EXPECT_EQ(arg(15, 2).id, 12);
    EXPECT_EQ(arg(15, 3).id, 23);
    // RETURN has no label, so n takes INT1 at id 0, and "x", its second value, takes TEXT2 at id
    // 21.
    EXPECT_EQ(arg(16, 0).id, 0);
    EXPECT_EQ(arg(16, 1).id, 21);

    LabelTable labels;
    std::vector<uint8_t> labelFile = Bytes(ReadFile(dir / "game" / "krbin" / "krl.kbn"));
    // A false result means the label file parsed without error.
    ASSERT_FALSE(ParseLabels(labelFile, 1, labels));
    int inner = FindLabelIn(labels, "INNER");
    ASSERT_GE(inner, 0);
    // *INNER emits nothing itself, so it points at the n += 1 instruction. It lies inside one IF
    // block and one LOOP, hence both depths are 1.
    EXPECT_EQ(labels.labels[inner].instructionIndex, 7u);
    EXPECT_EQ(labels.labels[inner].conditionDepth, 1);
    EXPECT_EQ(labels.labels[inner].loopDepth, 1);
    EXPECT_EQ(FindLabelIn(labels, "inner"), -1);  // labels are case-sensitive
}

// Each case compiles alone in a fresh folder. A failing compile must exit with 1, report
// file:line:column, and leave no label file behind.
TEST(KrcomDiagnostics, ErrorsNameFileLineAndColumnAndWriteNothing) {
    struct Case {
        const char* source;
        const char* expected;  // after "main.krs:"
    };
    const Case cases[] = {
        {"x = 1", "1:1: error: 'x' is not a command or a declared variable"},
        {"INT a\na = \"t\"", "2:5: error: a number variable needs a number"},
        {"IF 1\n", "1:1: error: IF without its ENDIF"},
        {"ENDIF", "1:1: error: ENDIF without IF"},
        {"NEXT", "1:1: error: NEXT without LOOP"},
        {"INT a\na = 1 +", "2:8: error: expected an expression"},
        {"SAVEDATA NO=0", "1:10: error: SAVEDATA NO must lie between 1 and 1024"},
        {"LAYER BOGUS=1", "1:7: error: 'LAYER' has no argument 'BOGUS'"},
        {"STR s\ns = \"a\" + 1", "2:9: error: '+' mixes a text and a number"},
        {"INT i\nFLOAT f\ni = i % 2 + f", "3:7: error: '%' cannot be used in an expression computed in floating point"},
        {"INT a[2]\na[1, 2] = 0", "2:1: error: 'A' has 1 dimension(s), not 2"},
        {"*L\n*L", "2:1: error: label '*L' is defined twice"},
        {"STR s\ns = \"abc", "2:5: error: text literal without its closing '\"'"},
        {"INT a[0]", "1:7: error: an array size must be at least 1"},
        {"INT a[2000, 2001]", "1:13: error: an array has at most 4000000 elements"},
        {"INT a[1,1,1,1,1,1,1,1,1]", "1:23: error: an array has at most 8 dimensions"},
        {"TIMER[0] = 1", "1:1: error: the system variable TIMER cannot be assigned"},
        {"INT x\nINT x", "2:5: error: 'x' is already declared"},
        {"> あ{未定義}", "1:5: error: unknown variable '未定義'"},
        {"> 😀", "1:3: error: this character has no Shift-JIS form"},
        {"INT i\nIF i\nELSE\nELSE\nENDIF", "4:1: error: a second ELSE"},
        {"GOTO 1", "1:6: error: GOTO needs a label"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto r = CompileGame(dir.path(), {{"main.krs", c.source}});
        EXPECT_EQ(r.exitCode, 1) << c.source;
        EXPECT_NE(r.err.find(std::string("main.krs:") + c.expected), std::string::npos) << c.source << "\n" << r.err;
        // The absence of krl.kbn shows that no output is written once an error has been reported.
        EXPECT_FALSE(fs::exists(dir / "game" / "krbin" / "krl.kbn")) << c.source;
    }
}

TEST(KrcomDiagnostics, WarnsAboutUnreachableCodeAndUnknownLabels) {
    TempDir dir;
    auto r = CompileGame(dir.path(), {{"main.krs",
                                       "*SYSTEM_START\n"
                                       "GOTO *NOWHERE\n"
                                       "WAIT 1\n"
                                       "WAIT 2\n"
                                       "*BACK\n"
                                       "IF 1\n"
                                       "  END\n"
                                       "ELSE\n"
                                       "  GOSUB *BACK\n"
                                       "ENDIF\n"}});
    // Warnings are printed to stderr but leave the exit code at 0.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("main.krs:2:6: warning: unknown label 'NOWHERE'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("main.krs:3:1: warning: unreachable code"), std::string::npos) << r.err;
    // One warning per unreachable stretch; labels and block boundaries end it.
    EXPECT_EQ(r.err.find("main.krs:4:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("main.krs:8:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("main.krs:9:"), std::string::npos) << r.err;
}

// Maps each file name, not its full path, to its contents, so folders in different places compare
// equal; std::map keeps the names sorted for the comparison.
std::map<std::string, std::string> ReadFolder(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = ReadFile(e.path());
    return files;
}

// The same two scripts, compiled from another folder with main.krs converted to CP932, must give
// byte-identical output files.
TEST(KrcomOutput, SameInputSameBytesWhateverTheEncodingAndFolder) {
    const std::string main =
        "*SYSTEM_START\nINT n = 3\nSTR t = \"表示\"\nLOCAL FLOAT x = 0.5\n> こんにちは{n}\nGOSUB *SUB\n";
    const std::string sub = "*SUB\nRETURN\n*ZZZ\n*AAA\n";
    TempDir a, b;
    ASSERT_EQ(CompileGame(a.path(), {{"main.krs", main}, {"sub.krs", sub}}).exitCode, 0);
    // The same game with one script saved as Shift-JIS, in another folder.
    test::WriteFile(b / "main.krs", Utf8ToCp932(main));
    test::WriteFile(b / "sub.krs", sub);
    // The project is written by hand because CompileGame would write main.krs again as UTF-8;
    // MinimalProject reads only the script names, so empty texts are enough.
    test::WriteFile(b / "game.krproj", test::MinimalProject({{"main.krs", ""}, {"sub.krs", ""}}));
    auto r = test::RunProgram(KR_KRCOM_EXE, {"-o", (b / "game").string(), (b / "game.krproj").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto first = ReadFolder(a / "game" / "krbin"), second = ReadFolder(b / "game" / "krbin");
    EXPECT_EQ(first.size(), 9u);  // seven tables and two programs
    EXPECT_EQ(first, second);
    // Compiling again over an existing folder gives the same bytes and drops stale programs.
    test::WriteFile(a / "game" / "krbin" / "krt00007.kbn", "stale");
    // Recompiling over the old output must remove the stale krt00007.kbn and give exactly the
    // first result again.
    ASSERT_EQ(test::RunProgram(KR_KRCOM_EXE, {"-o", (a / "game").string(), (a / "game.krproj").string()}).exitCode, 0);
    EXPECT_EQ(ReadFolder(a / "game" / "krbin"), first);
}

// Every key in the project file is read back from krcfg.kbn through ParseConfiguration, which
// returns 0 on success; comment lines starting with # are accepted.
TEST(KrcomOutput, ProjectFileFillsTheConfiguration) {
    TempDir dir;
    auto r = CompileGame(dir.path(), {},
                         "# comment\nwidth = 800\nheight = 600\ntitle = \"タイトル\"\npicture_order = jpg png\n"
                         "sound_order = wav ogg\ntick_on_thread = 1\ndebug = 1\nprefer_loose_packed = 1\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EngineConfig c;
    std::vector<uint8_t> cfg = Bytes(ReadFile(dir / "game" / "krbin" / "krcfg.kbn"));
    ASSERT_EQ(ParseConfiguration(cfg, c), 0);
    EXPECT_EQ(c.screenWidth, 800);
    EXPECT_EQ(c.screenHeight, 600);
    // The title is stored as CP932, so it is compared with the converted UTF-8 text.
    EXPECT_EQ(c.title, Utf8ToCp932("タイトル"));
    EXPECT_EQ((std::vector<int>{c.pictureExtensionOrder[0], c.pictureExtensionOrder[1], c.pictureExtensionOrder[2]}),
              (std::vector<int>{3, 1, 0}));
    EXPECT_EQ(c.soundExtensionOrder[0], 2);
    EXPECT_EQ(c.tickOnThread, 1);
    EXPECT_EQ(c.debugFeatures, 1);
    EXPECT_EQ(c.preferLooseWhenPacked, 1);

    // The failure cases share one folder, and each call writes its own project file over the
    // previous one.
    TempDir bad;
    auto e = CompileGame(bad.path(), {}, "width = 640\ncolour = 3\n");
    EXPECT_EQ(e.exitCode, 1);
    EXPECT_NE(e.err.find("game.krproj:2:1: error: unknown key 'colour'"), std::string::npos) << e.err;
    // A project that sets only width = 100 must be rejected with an error that mentions the screen
    // size.
    auto e2 = CompileGame(bad.path(), {}, "width = 100\n");
    EXPECT_EQ(e2.exitCode, 1);
    EXPECT_NE(e2.err.find("screen size"), std::string::npos) << e2.err;
}

// The program has three instructions: the LET for n += 5, the GOTO and the closing END; the label
// and the declaration emit none.
TEST(KrcomDump, ListsACompiledFolderAndReportsDamage) {
    TempDir dir;
    ASSERT_EQ(CompileGame(dir.path(), {{"main.krs", "*SYSTEM_START\nINT n\nn += 5\nGOTO *SYSTEM_START\n"}}).exitCode, 0);
    auto r = test::RunProgram(KR_KRCOM_EXE, {"--dump", (dir / "game").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Each fragment must appear somewhere in the dump's stdout. The 320 x 240 size and the title
    // come from MinimalProject.
    for (const char* expected : {"size 320 x 240", "title \"テスト\"", "104 commands", "version 474, variables 0 to 1000",
                                 "0 \"main.krs\" value 4", "v1000 int = 0", "*SYSTEM_START script 0 instruction 0",
                                 "LET\n           VAR+=(1) v1000\n           VALUE=(1) 5",
                                 "GOTO\n           LABEL=(3) \"SYSTEM_START\"", "900050 \"[内部エラー]"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out.substr(0, 3000);

    // A folder the compiler did not write: a damaged version field is named with its number.
    std::string krt = ReadFile(dir / "game" / "krbin" / "krt.kbn");
    // Only byte 4 is overwritten, with the low byte of 473, one below the version 474 that the
    // clean dump reported.
    krt[4] = static_cast<char>(473 & 0xFF);
    test::WriteFile(dir / "game" / "krbin" / "krt.kbn", krt);
    // Removing krl.kbn adds a second fault. The dump must report both and still list the intact
    // program file.
    fs::remove(dir / "game" / "krbin" / "krl.kbn");
    auto damaged = test::RunProgram(KR_KRCOM_EXE, {"--dump", (dir / "game").string()});
    // A damaged folder makes --dump exit with 1, while it still prints everything it could read.
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_NE(damaged.out.find("error 105000"), std::string::npos) << damaged.out.substr(0, 2000);
    EXPECT_NE(damaged.out.find("== krl.kbn\n  missing"), std::string::npos);
    EXPECT_NE(damaged.out.find("== krt00000.kbn\n  3 instructions"), std::string::npos);
}

}  // namespace
}  // namespace kr
