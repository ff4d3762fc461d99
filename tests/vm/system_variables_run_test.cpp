// System variables seen by compiled scripts in headless runs driven by --input files: key and
// joystick counters and press counts frame by frame, guarded counter writes, the last key and
// button, INPUTSET switching devices off and on, dropped files and the system facts.
#include <gtest/gtest.h>

#include <regex>

#include "krcom/run_game.h"
#include "vm/script_format.h"
#include "vm/system_variables.h"

namespace kr {
namespace {

// Compiles `script` and runs it headless for `frames` frames with `input` as the --input file.
test::GameRun RunWithInput(const std::string& script, const std::string& input, int frames = 12) {
    test::GameOptions options;
    options.frames = frames;
    options.input = input;
    return test::RunGame(script, options);
}

using test::VarInts;
using test::VarValues;

// Element f of each recorded array is the value the script read in frame f (1 to 8).
constexpr const char* kRecordHeader = R"(
INT key[9] = 0
INT press[9] = 0
INT r[12] = 0
*SYSTEM_START
LOOP 8
)";

TEST(SystemVariablesRun, KeyCountersPressCountsAndGuardedWrites) {
    auto run = RunWithInput(std::string(kRecordHeader) + R"(
    key[TICKCOUNT] = KEY_RETURN
    press[TICKCOUNT] = KEYPRESS_RETURN
    IF TICKCOUNT == 3
        ; RETURN is held: a positive value fits, a negative one becomes 0
        INPUT[13] = 50
        r[0] = KEY_RETURN
        KEY_RETURN = -5
        r[1] = INPUT[13]
        ; SPACE is up: the other way round
        KEY_SPACE = -100
        r[2] = KEY_SPACE
    ELSEIF TICKCOUNT == 4
        r[3] = KEY_SPACE
        KEY_SPACE = 5
        r[4] = KEY_SPACE
    ELSEIF TICKCOUNT == 5
        KEYPRESS_RETURN = 10
    ENDIF
    WAIT 1
NEXT
r[5] = LASTKEY
r[6] = LASTBUTTON
LASTKEY = 0
LASTBUTTON = 4
r[7] = LASTKEY
r[8] = LASTBUTTON
r[9] = KEYCODE_RETURN
END
)",
                            "2 key down RETURN\n4 key up RETURN\n"
                            "6 key down RETURN\n7 key up RETURN\n"
                            "7 mouse down right\n8 mouse up right\n");
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // Frame:                                     1   2  3   4   5  6   7   8
    EXPECT_EQ(VarInts(run.vars, 1000), (std::vector<int64_t>{0, -1, 1, 2, -1, -2, 1, -1, -2}));
    EXPECT_EQ(VarInts(run.vars, 1001), (std::vector<int64_t>{0, 0, 1, 1, 1, 1, 11, 11, 11}))
        << "a written press count goes on from the value written";
    EXPECT_EQ(VarInts(run.vars, 1002), (std::vector<int64_t>{50, 0, -100, -101, 0, 13, 2, 0, 4, 13, 0, 0}));
}

TEST(SystemVariablesRun, InputSetSwitchesDevicesOffAndOn) {
    auto run = RunWithInput(R"(
INT a[9] = 0
INT lb[9] = 0
INT jl[9] = 0
INT jb[9] = 0
INT r[4] = 0
*SYSTEM_START
INPUTSET JOYSTICK=1 MOUSE=0
LOOP 8
    a[TICKCOUNT] = KEY_A
    lb[TICKCOUNT] = KEY_LBUTTON
    jl[TICKCOUNT] = JOYLEFT[0]
    jb[TICKCOUNT] = JOYBUTTON[2]
    IF TICKCOUNT == 3
        INPUTSET KEYBOARD=0
    ELSEIF TICKCOUNT == 5
        INPUTSET KEYBOARD=1 JOYSTICK=0
    ENDIF
    WAIT 1
NEXT
r[0] = JOYBUTTONPRESS[2]
r[1] = JOYLEFTPRESS[0]
r[2] = JOYLEFTCODE[1]
r[3] = JOYBUTTONCODE[33]
END
)",
                            "2 key down A\n2 mouse down left\n2 joy 0 axis 0 32767\n2 joy 0 button 3 down\n");
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // Frame 1 ran its input step before INPUTSET: the mouse was still on, joysticks still off.
    // The keyboard stands still in frames 4 and 5, joysticks from frame 6.
    // Frame:                                     1   2  3  4  5  6  7  8
    EXPECT_EQ(VarInts(run.vars, 1000), (std::vector<int64_t>{0, -1, 1, 2, 2, 2, 3, 4, 5}));
    EXPECT_EQ(VarInts(run.vars, 1001), (std::vector<int64_t>{0, -1, -1, -1, -1, -1, -1, -1, -1}))
        << "with the mouse off a click registers nothing";
    EXPECT_EQ(VarInts(run.vars, 1002), (std::vector<int64_t>{0, 0, 1, 2, 3, 4, 4, 4, 4}));
    EXPECT_EQ(VarInts(run.vars, 1003), (std::vector<int64_t>{0, 0, 1, 2, 3, 4, 4, 4, 4}));
    EXPECT_EQ(VarInts(run.vars, 1004), (std::vector<int64_t>{1, 1, 384 + 36 + 2, 388 + 36 + 1}));
}

TEST(SystemVariablesRun, DroppedFilesAndSystemFacts) {
    auto run = RunWithInput(R"(
INT r[12] = 0
STR s[7] = ""
*SYSTEM_START
WAIT 4
r[0] = DROPCOUNT
s[0] = DROPFILES[0]
s[1] = DROPFILES[1]
DROPCOUNT = 1
r[1] = DROPCOUNT
r[2] = MEMTOTAL
r[3] = MEMLOAD
r[4] = MEMFREE
r[5] = DXVERSION
r[6] = SOUNDON
r[7] = SAVEMODE
r[8] = USERSWITCH
MAXCLICKED = 258
r[9] = MAXCLICKED
MENUCOMMAND = 1099511627776
r[10] = MENUCOMMAND
s[2] = SAVEFOLDER
MESSAGETEXT = "メッセージ"
s[3] = MESSAGETEXT
s[4] = PROJECTFOLDER
s[5] = GAMEFOLDER
END
)",
                            "2 drop /tmp/ファイル.txt /data/b.png\n");
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    std::vector<int64_t> r = VarInts(run.vars, 1000);
    ASSERT_EQ(r.size(), 12u) << run.vars;
    EXPECT_EQ(r[0], 2);
    EXPECT_EQ(r[1], 1) << "DROPCOUNT takes a script's value";
    EXPECT_GT(r[2], 0) << "MEMTOTAL";
    EXPECT_GE(r[3], 0) << "MEMLOAD";
    EXPECT_LE(r[3], 100) << "MEMLOAD";
    EXPECT_LE(r[4], r[2]) << "MEMFREE";
    EXPECT_EQ(r[5], 9) << "DXVERSION";
    EXPECT_EQ(r[6], 0) << "SOUNDON without a sound device";
    EXPECT_EQ(r[7], 0);
    EXPECT_EQ(r[8], 0);
    EXPECT_EQ(r[9], 2) << "window requests are bytes";
    EXPECT_EQ(r[10], 1099511627776);
    std::string s = VarValues(run.vars, 1001);
    EXPECT_NE(s.find("\"/tmp/ファイル.txt\", \"/data/b.png\", \"save\\\\\", \"メッセージ\""), std::string::npos) << s;
    std::smatch folders;
    ASSERT_TRUE(std::regex_search(s, folders, std::regex("\"([^\"]*)\", \"([^\"]*)\", \"\"$"))) << s;
    EXPECT_EQ(folders[1].str(), folders[2].str()) << "without the compiler the project folder is the game folder";
}

// The compiler declares every system variable in krbin\krv.kbn; the engine's getters must
// agree on each number's type, and every number the engine lists must be declared.
TEST(SystemVariablesRun, CompilerDeclarationsMatchTheEngineTable) {
    test::TempDir dir;
    auto compiled = test::CompileGame(dir.path(), {{"main.krs", "*SYSTEM_START\nEND\n"}});
    ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
    auto bytes = [&](const char* name) {
        std::string text = test::ReadFile(dir / "game" / "krbin" / name);
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    std::vector<uint8_t> countFile = bytes("krt.kbn"), listFile = bytes("krt_list.kbn"), varFile = bytes("krv.kbn");
    VariableCountFile count;
    ScriptList list;
    std::vector<VariableDeclaration> declarations;
    ASSERT_FALSE(ParseVariableCount(countFile, count));
    ASSERT_FALSE(ParseScriptList(listFile, list));
    FormatError error = ParseVariableDeclarations(varFile, count.highestVariable + 1,
                                                  static_cast<uint32_t>(list.entries.size()), declarations);
    ASSERT_FALSE(error) << error.detail;
    std::vector<bool> declared(kSystemVariableCount);
    for (const VariableDeclaration& d : declarations) {
        if (d.number >= kSystemVariableCount) continue;
        declared[d.number] = true;
        EXPECT_EQ(static_cast<int>(SystemVariableInfo(d.number).type), d.type) << "variable " << d.number;
    }
    for (uint32_t v = 0; v < kSystemVariableCount; ++v) {
        const SystemVariableFacts facts = SystemVariableInfo(v);
        // The run 111-112 (and 116-117) is one name; only its first number is declared.
        if (facts.type == kVarUndeclared || v == 112 || v == 117) continue;
        // Key entries whose code repeats an earlier entry's share that entry's name.
        if (v >= 125 && v <= 520 && !declared[v]) continue;
        EXPECT_TRUE(declared[v]) << facts.name << " (" << v << ")";
    }
}

TEST(SystemVariablesRun, WrongUsesStopTheGame) {
    struct Case {
        const char* what;
        std::string source;
        std::string error;
    };
    const Case cases[] = {
        {"a dropped file beyond DROPCOUNT", "STR s = \"\"\n*SYSTEM_START\nWAIT 4\nDROPCOUNT = 1\ns = DROPFILES[1]\nEND\n",
         "error 107010:"},
        {"INPUT[0] takes no value", "*SYSTEM_START\nINPUT[0] = 1\nEND\n", "error 101150:"},
    };
    for (const Case& c : cases) {
        auto run = RunWithInput(c.source, "2 drop /tmp/a /tmp/b\n");
        EXPECT_EQ(run.result.exitCode, 2) << c.what << ": " << run.result.err;
        EXPECT_NE(run.result.err.find(c.error), std::string::npos) << c.what << ": " << run.result.err;
    }
}

}  // namespace
}  // namespace kr
