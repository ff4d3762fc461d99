// Scripts with text styles and messages, compiled by krcom and run headless with scripted
// input: the values scripts read back, and what the frames show.
#include <gtest/gtest.h>

#include "krcom/run_game.h"
#include "test_support.h"

namespace kr {
namespace {

using test::VarInts;
using test::VarValues;

TEST(TextStyleGame, StylesAreKeptInTheirRangesAndReadBack) {
    auto run = test::RunGame(R"(
INT r[12] = 0
STR name = ""
*SYSTEM_START
TEXTSTYLEGET FONTCOUNT RESULT=r[0]
TEXTSTYLEGET FONTNAME RESULT=name
TEXTSTYLE WIDTH=300
TEXTSTYLEGET WIDTH RESULT=r[1]
TEXTSTYLE WIDTH=24 HEIGHT=-5
TEXTSTYLEGET HEIGHT RESULT=r[2]
TEXTSTYLE HEIGHT=24 COLOR=0xFFFF00
TEXTSTYLE COLOR+=0x100
TEXTSTYLEGET COLOR RESULT=r[3]
TEXTSTYLE COLOR-=0x1000000
TEXTSTYLEGET COLOR RESULT=r[4]
TEXTSTYLE GRADIENT*=20
TEXTSTYLEGET GRADIENT RESULT=r[5]
TEXTSTYLEGET COLOR2 RESULT=r[6]
TEXTSTYLEGET TEXTW TEXT="あ" RESULT=r[7]
TEXTSTYLEGET TEXTW TEXT="A" RESULT=r[8]
TEXTSTYLEGET NONJAPANESE FONTNO=1 RESULT=r[9]
TEXTSTYLE SLOT=3 FONTNAME="ＭＳ Ｐゴシック" WIDTH=40
TEXTSTYLEGET WIDTH RESULT=r[10]
END
)");
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    auto r = VarInts(run.vars, 1000);
    ASSERT_EQ(r.size(), 12u);
    EXPECT_GE(r[0], 4);
    EXPECT_EQ(r[1], 256) << "a plain set is clamped too";
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3], 0xFFFFFF);
    EXPECT_EQ(r[4], 0);
    EXPECT_EQ(r[5], 8);
    EXPECT_EQ(r[6], -1) << "the message's colour B starts at -1";
    EXPECT_EQ(r[7], 24) << "fixed pitch: a two-byte character takes the width";
    EXPECT_EQ(r[8], 12);
    EXPECT_EQ(r[9], 0);
    EXPECT_EQ(r[10], 24) << "slot 3 is not mirrored";
    EXPECT_NE(VarValues(run.vars, 1001).find("ＭＳ ゴシック"), std::string::npos) << VarValues(run.vars, 1001);
}

TEST(TextStyleGame, FaceNumberOutOfRangeIsAScriptError) {
    auto run = test::RunGame("*SYSTEM_START\nTEXTSTYLE FONTNO=0\nEND\n");
    EXPECT_EQ(run.result.exitCode, 2);
    EXPECT_NE(run.result.err.find("101010"), std::string::npos) << run.result.err;
    run = test::RunGame("*SYSTEM_START\nTEXTSTYLE FONTNO=100000\nEND\n");
    EXPECT_EQ(run.result.exitCode, 2);
    EXPECT_NE(run.result.err.find("101240"), std::string::npos) << run.result.err;
    run = test::RunGame("*SYSTEM_START\nTEXTSTYLE SLOT=8 WIDTH=10\nEND\n");
    EXPECT_EQ(run.result.exitCode, 2);
    EXPECT_NE(run.result.err.find("101000"), std::string::npos) << "slots run from 0 to 7\n" << run.result.err;
}

// LAYERFX TEXTDRAW with a slot chosen by FONT, and thickening by P: where the pixels went,
// as the layer's bounds of non-transparent pixels. Slot 1 is not antialiased, so each
// character's whole 20 x 20 cell is written; fixed pitch: "A" advances 10.
TEST(TextStyleGame, TextDrawPlacesCellsAndSpreads) {
    auto run = test::RunGame(R"(
INT b[12] = 0
*SYSTEM_START
TEXTSTYLE SLOT=1 WIDTH=20 HEIGHT=20 ANTIALIAS=0 COLOR=0xFF0000
LAYER NAME="a" FILE="none" WIDTH=100 HEIGHT=60 ORDER=1
LAYER NAME="b" FILE="none" WIDTH=100 HEIGHT=60 ORDER=2
LAYER NAME="c" FILE="none" WIDTH=100 HEIGHT=60 ORDER=3
LAYERFX SRC="a" FILLARGB P=0
LAYERFX SRC="b" FILLARGB P=0
LAYERFX SRC="c" FILLARGB P=0
LAYERFX SRC="a" TEXTDRAW FONT=1 TEXT="AB" X0=10 Y0=5
LAYERFX SRC="b" TEXTDRAW FONT=1 TEXT="AB" X0=10 Y0=5 P=1
LAYERFX SRC="c" TEXTDRAW FONT=1 TEXT="AB" X0=10 Y0=5 P=12
LAYERGET NAME="a" BOUNDS PX=1 RESULT=b[0]
LAYERGET NAME="a" BOUNDS PX=2 RESULT=b[1]
LAYERGET NAME="a" BOUNDS PX=3 RESULT=b[2]
LAYERGET NAME="a" BOUNDS PX=4 RESULT=b[3]
LAYERGET NAME="b" BOUNDS PX=1 RESULT=b[4]
LAYERGET NAME="b" BOUNDS PX=2 RESULT=b[5]
LAYERGET NAME="b" BOUNDS PX=3 RESULT=b[6]
LAYERGET NAME="b" BOUNDS PX=4 RESULT=b[7]
LAYERGET NAME="c" BOUNDS PX=1 RESULT=b[8]
LAYERGET NAME="c" BOUNDS PX=2 RESULT=b[9]
LAYERGET NAME="c" BOUNDS PX=3 RESULT=b[10]
LAYERGET NAME="c" BOUNDS PX=4 RESULT=b[11]
END
)");
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // Top, bottom, left, right.
    EXPECT_EQ(VarInts(run.vars, 1000),
              (std::vector<int64_t>{5, 24, 10, 39,     // one pass: "A" at 10..29, "B" at 20..39
                                    4, 25, 9, 40,      // nine passes one pixel around
                                    5, 26, 10, 41}));  // three passes shifted 2 right and down
}

// A message typed at 20 ms a character into a layer, read back by a watching task while the
// main task waits; a click at frame 40 ends it.
constexpr const char* kMessageGame = R"(
INT r[10] = 0
STR shown = ""
*SYSTEM_START
TASK NAME="watch" LABEL="WATCH" ORDER=5
LAYER NAME="box" FILE="none" WIDTH=400 HEIGHT=100 ORDER=5
LAYERFX SRC="box" FILLARGB P=0
TEXTSTYLE WIDTH=24 HEIGHT=24
MSGSET LAYER="box" SPEED=20 AUTONEWPAGE=0
MSGGET AUTOWAIT RESULT=r[0]
> こんにちは、
>> {1 + 2}人と{1.5}。
r[5] = 1
MSGGET X RESULT=r[6]
MSGGET Y RESULT=r[7]
LOOP
    WAIT 1
NEXT

*WATCH
LOOP
    WAIT 1
    MSGGET WAITING RESULT=r[1]
    IF r[1] && r[2] == 0
        r[2] = TICKCOUNT
        MSGGET X RESULT=r[3]
        shown = MESSAGETEXT
    ENDIF
NEXT
)";

TEST(MessageGame, TypesWaitsForTheClickAndResumes) {
    test::GameOptions options;
    options.frames = 60;
    options.input = "40 mouse down left\n41 mouse up left\n";
    auto run = test::RunGame(kMessageGame, options);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    auto r = VarInts(run.vars, 1000);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[0], 1);
    // こんにちは、3人と1.500000。: 9 two-byte and 9 one-byte characters.
    EXPECT_EQ(r[3], 9 * 24 + 9 * 12);
    EXPECT_GT(r[2], 10) << "typing takes its time";
    EXPECT_LT(r[2], 40);
    EXPECT_EQ(r[5], 1) << "the task resumed after the click";
    EXPECT_EQ(r[6], 0) << "the automatic new line";
    EXPECT_EQ(r[7], 24);
    EXPECT_NE(VarValues(run.vars, 1001).find("こんにちは、3人と1.500000。"), std::string::npos)
        << VarValues(run.vars, 1001);
}

TEST(MessageGame, WithoutAClickTheTaskKeepsWaiting) {
    test::GameOptions options;
    options.frames = 60;
    auto run = test::RunGame(kMessageGame, options);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    auto r = VarInts(run.vars, 1000);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[5], 0);
}

TEST(MessageGame, BackslashNBreaksTheLine) {
    auto run = test::RunGame(R"(
INT r[3] = 0
*SYSTEM_START
LAYER NAME="box" FILE="none" WIDTH=400 HEIGHT=100 ORDER=5
MSGSET LAYER="box"
TASK NAME="watch" LABEL="WATCH" ORDER=5
>> 一行目\n二行目
END
*WATCH
LOOP
    WAIT 1
    MSGGET WAITING RESULT=r[0]
    MSGGET X RESULT=r[1]
    MSGGET Y RESULT=r[2]
NEXT
)");
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(VarInts(run.vars, 1000), (std::vector<int64_t>{1, 60, 20}));
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

// The code block that follows `marker` in the script-language guide.
std::string GuideBlock(const std::string& marker) {
    const std::string guide = test::ReadFile(std::filesystem::path(KR_SOURCE_DIR) / "docs" / "script-language.md");
    size_t at = guide.find(marker);
    if (at == std::string::npos) return {};
    size_t fence = guide.find("```", at);  // the fence may name the language: ```krs
    if (fence == std::string::npos) return {};
    size_t open = guide.find('\n', fence);
    if (open == std::string::npos) return {};
    size_t close = guide.find("```", open + 1);
    return guide.substr(open + 1, close - open - 1);
}

TEST(MessageGame, TheGuidesMessageExamplesRunToTheEnd) {
    // Each ends with a variable at 3 or 1 once every message was read.
    struct Example {
        std::string script;
        const char* name;
        int64_t last;
    } examples[] = {
        {GuideBlock("`main.krs`:"), "the first game", 3},
        {"INT done = 0\n*SYSTEM_START\n" + GuideBlock("the layer's bottom is dropped.") + "done = 1\nEND\n",
         "the message section", 1},
    };
    for (const Example& e : examples) {
        ASSERT_NE(e.script.find("MSGSET"), std::string::npos) << e.name;
        test::GameOptions options;
        options.frames = 400;
        // A click every 40 frames reads each message.
        for (int f = 40; f < 400; f += 40)
            options.input += std::to_string(f) + " mouse down left\n" + std::to_string(f + 1) + " mouse up left\n";
        auto run = test::RunGame(e.script, options);
        EXPECT_EQ(run.result.exitCode, 0) << e.name << "\n" << run.result.err;
        EXPECT_EQ(VarInts(run.vars, 1000), std::vector<int64_t>{e.last}) << e.name;
    }
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

// Sets the value kind of argument `arg` of command `command` in a compiled krc.kbn.
void SetDeclaredKind(const std::filesystem::path& krc, const std::string& command, const std::string& arg,
                     char kind) {
    std::string bytes = test::ReadFile(krc);
    size_t at = bytes.find(std::string(command) + '\0' );
    ASSERT_NE(at, std::string::npos) << command;
    at = bytes.find(std::string(arg) + '\0', at + command.size() + 2);
    ASSERT_NE(at, std::string::npos) << arg;
    bytes[at + arg.size() + 1] = kind;
    test::WriteFile(krc, bytes);
}

// Games from other compilers may declare results as evaluated integers (kind 0) and the
// message's text and value arguments differently: the commands work either way.
TEST(MessageGame, ArgumentsWorkWithEitherDeclaredKind) {
    const std::string script = R"(
INT r[3] = 0
STR shown = ""
*SYSTEM_START
MSGSET AUTOWAIT=0 AUTONEWLINE=0 AUTONEWPAGE=0
> 値{6 * 7}
MSGGET AUTOWAIT RESULT=r[0]
TEXTSTYLEGET WIDTH RESULT=r[1]
shown = MESSAGETEXT
r[2] = 1
END
)";
    for (char kind : {'\0', '\2'}) {
        test::TempDir dir;
        auto compiled = test::CompileGame(dir.path(), {{"main.krs", script}});
        ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
        const auto krc = dir / "game" / "krbin" / "krc.kbn";
        const char other = kind == '\0' ? '\2' : '\1';  // text arguments the other way round
        SetDeclaredKind(krc, "MSGGET", "RESULT", kind);
        SetDeclaredKind(krc, "TEXTSTYLEGET", "RESULT", kind);
        SetDeclaredKind(krc, "MSGTEXT", "TEXT", other);
        SetDeclaredKind(krc, "MSGVALUE", "VALUE", kind == '\0' ? '\0' : '\2');
        const auto vars = dir / "vars.json";
        auto run = test::RunProgram(KR_ENGINE_EXE,
                                    {(dir / "game").string(), "--headless", "--frames", "10", "--dump-vars", vars.string()},
                                    {"XDG_RUNTIME_DIR=" + dir.path().string()}, 30000);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string json = test::ReadFile(vars);
        EXPECT_EQ(VarInts(json, 1000), (std::vector<int64_t>{0, 20, 1})) << "kind " << int(kind);
        EXPECT_NE(VarValues(json, 1001).find("値42"), std::string::npos) << VarValues(json, 1001);
    }
}

}  // namespace
}  // namespace kr
