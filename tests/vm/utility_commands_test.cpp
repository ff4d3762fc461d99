// The utility commands run from compiled scripts: MATH with its selectors, the random
// integer and the CRC-32; SCALEPLACE; TEXTUTIL's conversions, ranges, width and case, and its
// array operations; SCRIPTINFO, MOVIEGET and ERRORSWITCH; the errors they report.
#include <gtest/gtest.h>

#include "krcom/run_game.h"

namespace kr {
namespace {

using test::RunGame;
using test::VarInts;
using test::VarValues;

// Builds run options that set only the frame count, so every test in this file runs without an
// --input file.
test::GameOptions Frames(int frames) {
    test::GameOptions options;
    options.frames = frames;
    return options;
}

// Variables take numbers from 1000 in declaration order (f is 1000, r 1001, crc 1002, seven 1003),
// which is how the checks below find them. ATAN2 takes A as y and B as x: atan2(1, -1) = 2.356.
// POW gives 2^10 = 1024, LOG10 of 100 gives 2, and f[9] to f[11] are never written.
TEST(UtilityCommands, MathSelectorsRandomAndCrc) {
    const char* script = R"(
FLOAT f[12] = 0
INT r[40] = 0, crc = 0, seven = 0
*SYSTEM_START
; the first selector in the fixed order answers: SIN before COS
MATH RESULT=f[0] A=0.5 COS SIN
MATH RESULT=f[1] A=1/2 SIN
MATH RESULT=f[2] A=1/2 TAN
MATH RESULT=f[3] A=-3 ABS
MATH RESULT=f[4] A=-2.5 ABS
MATH RESULT=f[5] A=2 B=10 POW
MATH RESULT=f[6] A=1.0 B=-1.0 ATAN2
MATH RESULT=f[7] A=16 SQRT
MATH RESULT=f[8] A=100 LOG10
LOOP 40
    MATH RESULT=r[LOOPCOUNT - 1] A=5 B=1 RANDOM
NEXT
MATH RESULT=seven A=7 B=7 RANDOM
MATH RESULT=crc TEXT="abc" CRC
END
)";
    auto run = RunGame(script, Frames(3));
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(VarValues(run.vars, 1000),
              "0.479425538604203, 0.479425538604203, 0, 3, 2.5, 1024, 2.356194490192345, 4, 2, 0, 0, 0");
    std::vector<int64_t> r = VarInts(run.vars, 1001);
    ASSERT_EQ(r.size(), 40u);
    // Indexed by the drawn value itself, so slot 0 stays unused and six slots cover 1 to 5.
    bool seen[6] = {};
    for (int64_t v : r) {
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 5);
        seen[v] = true;
    }
    // Both ends being drawn shows that RANDOM includes A and B in its range; with the fixed seed
    // the same draws come every run.
    EXPECT_TRUE(seen[1] && seen[5]);
    EXPECT_EQ(VarValues(run.vars, 1002), "891568578");  // CRC-32 of "abc"
    // A equal to B leaves a range of one value, so the result must be 7.
    EXPECT_EQ(VarValues(run.vars, 1003), "7");
    // A headless run seeds the generator with a fixed value: a second run repeats the values.
    auto again = RunGame(script, Frames(3));
    // The whole vector must match, not just its range, since both runs start from the same seed.
    EXPECT_EQ(VarInts(again.vars, 1001), r);
}

// Each SCALEPLACE call writes its outputs at indices 31 to 34. g[31] is 9 before the second call
// and 0 after it, so outputs overwrite what was there. k gets the same inputs as f, so the two
// outputs that fit in k agree with f's first two.
TEST(UtilityCommands, ScalePlaceCases) {
    auto run = RunGame(R"(
INT a[8] = 0, b[8] = 0
FLOAT f[35] = 0, g[35] = 0
INT k[33] = 0
*SYSTEM_START
a[7] = 1
f[13] = 100
f[16] = 50
f[18] = 10
SCALEPLACE INTS=a[] FLOATS=f[]
g[31] = 9
SCALEPLACE INTS=b[] FLOATS=g[]
; an integer array receives truncated values; outputs 33 and 34 lie beyond it
k[13] = 100
k[16] = 50
k[18] = 10
SCALEPLACE INTS=a[] FLOATS=k[]
END
)",
                       Frames(3));
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // a is 1000 and b is 1001, so f, g and k are 1002 to 1004.
    const std::string f = VarValues(run.vars, 1002), g = VarValues(run.vars, 1003), k = VarValues(run.vars, 1004);
    EXPECT_TRUE(f.ends_with(", 123, 0, 50, 0")) << f;
    EXPECT_TRUE(g.ends_with(", 0, 0, 0, 0, 0")) << g;  // all inputs 0: e = 1, every output 0
    EXPECT_TRUE(k.ends_with(", 123, 0")) << k;
}

// START is 1-based and counts characters: SUBSTR START=2 COUNT=2 of "abcd" gives "bc", and of a
// three-character double-byte text it gives one character. With no DST the result goes back into
// SRC, so s = "xyz" with START=3 and COUNT=5-4 becomes "z".
TEST(UtilityCommands, TextUtilOperations) {
    auto run = RunGame(R"(
STR s = "", d[16] = ""
INT n = 0, arr[3] = 0, del[3] = 0, grow[3] = 7, neg[3] = 0, two[2, 2] = 0
FLOAT x = 0
*SYSTEM_START
s = "abcd"
TEXTUTIL SRC=s DST=d[0] SUBSTR START=2 COUNT=2
s = "あいう"
TEXTUTIL SRC=s DST=d[1] SUBSTR START=2 COUNT=1
s = "abc"
TEXTUTIL SRC=s DST=d[2] REMOVE START=1 COUNT=1
s = "0x1F"
TEXTUTIL SRC=s DST=n CONVERT
s = "12.5"
TEXTUTIL SRC=s DST=x CONVERT
TEXTUTIL SRC=n DST=d[3] CONVERT
TEXTUTIL SRC=x DST=d[4] CONVERT
s = "Ab1~ｶﾞ!"
TEXTUTIL SRC=s DST=d[5] TOWIDE
s = "ＡＢ１ガ、ひ"
TEXTUTIL SRC=s DST=d[6] TONARROW
s = "aＢｃαДя"
TEXTUTIL SRC=s DST=d[7] MBUPPER
TEXTUTIL SRC=s DST=d[8] MBLOWER
TEXTUTIL SRC=s DST=d[9] UPPER
s = "xyz"
TEXTUTIL SRC=s SUBSTR START=3 COUNT=5 - 4
d[10] = s
arr[0] = 1
arr[1] = 2
arr[2] = 3
del[0] = 1
del[1] = 2
del[2] = 3
neg[0] = 5
TEXTUTIL SRC=arr[] INSERT=0
TEXTUTIL SRC=del[] DELETE=0
TEXTUTIL SRC=grow[] RESIZE+=2
TEXTUTIL SRC=neg[] INSERT=-1
TEXTUTIL SRC=neg[] DELETE=-1
; an array message: written out, the slice ends, the game goes on
TEXTUTIL SRC=two[] RESIZE=4
d[11] = "after"
END
)",
                       Frames(5));
    // Numbering: s 1000, d 1001, n 1002, arr 1003, del 1004, grow 1005, neg 1006, two 1007, x
    // 1008.
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(VarValues(run.vars, 1001),
              "\"bc\", \"い\", \"bc\", \"31\", \"12.500000\", \"Ａｂ１～カ゛！\", \"AB1ｶﾞ､ひ\", "
              "\"AＢＣΑДЯ\", \"aｂｃαдя\", \"AＢｃαДя\", \"z\", \"after\", \"\", \"\", \"\", \"\"");
    // "0x1F" is read as hexadecimal 31, and n written back to text gives "31"; x gives
    // "12.500000".
    EXPECT_EQ(VarValues(run.vars, 1002), "31");
    // INSERT=0 puts a 0 at index 0 and drops the last element, so the size stays 3; DELETE=0
    // shifts left and fills the end with 0.
    EXPECT_EQ(VarValues(run.vars, 1003), "0, 1, 2");
    EXPECT_EQ(VarValues(run.vars, 1004), "2, 3, 0");
    // RESIZE+=2 grows grow from 3 to 5 and gives the new elements 0; INSERT=-1 and DELETE=-1 leave
    // neg as it was.
    EXPECT_EQ(VarValues(run.vars, 1005), "7, 7, 7, 0, 0");
    EXPECT_EQ(VarValues(run.vars, 1006), "5, 0, 0");
    EXPECT_EQ(VarValues(run.vars, 1008), "12.5");
    // The message about two[] not being one-dimensional is printed, yet d[11] still receives
    // "after" and the exit code is 0.
    EXPECT_NE(run.result.err.find("１次元配列ではありません"), std::string::npos) << run.result.err;
}

// Codes 120010 and 120020 separate a START past the text from a COUNT running past its end
// (START=4 COUNT=2 on four characters); REMOVE reports 120110 and 120120 the same way. Conversions
// into the wrong type give 108200, and text operations on numbers give 108220.
TEST(UtilityCommands, TextUtilErrors) {
    struct Case {
        const char* script;
        int error;
    } cases[] = {
        {"s = \"abcd\"\nTEXTUTIL SRC=s DST=t SUBSTR START=5 COUNT=1\n", 120010},
        {"s = \"abcd\"\nTEXTUTIL SRC=s DST=t SUBSTR START=4 COUNT=2\n", 120020},
        {"s = \"ab\"\nTEXTUTIL SRC=s REMOVE START=3\n", 120110},
        {"s = \"ab\"\nTEXTUTIL SRC=s REMOVE START=2 COUNT=2\n", 120120},
        {"s = \"12a\"\nTEXTUTIL SRC=s DST=n CONVERT\n", 108210},
        {"TEXTUTIL SRC=n DST=x CONVERT\n", 108200},
        {"TEXTUTIL SRC=s DST=t CONVERT\n", 108200},
        {"TEXTUTIL SRC=n DST=t UPPER\n", 108220},
        {"TEXTUTIL SRC=s DST=n TOWIDE\n", 108220},
    };
    // Each case gets the same declarations of s, t, n and x, so the scripts only have to hold the
    // command under test.
    for (const Case& c : cases) {
        auto run = RunGame(std::string("STR s = \"\", t = \"\"\nINT n = 0\nFLOAT x = 0\n*SYSTEM_START\n") + c.script +
                               "END\n",
                           Frames(3));
        // A runtime error ends the run with exit code 2.
        EXPECT_EQ(run.result.exitCode, 2) << c.script;
        EXPECT_NE(run.result.err.find("error " + std::to_string(c.error)), std::string::npos)
            << c.script << run.result.err;
    }
}

// r starts at -1, so r[5], never written, stays -1. NAME with INDEX=0 gives an empty text and
// INDEX=1 gives the only script. The headless movie state reads as not playing, volume 256 and
// width 0. r[4] = 1 shows the script went on after LAYER.
TEST(UtilityCommands, ScriptInfoMovieGetAndErrorSwitch) {
    auto run = RunGame(R"(
INT r[6] = -1
STR name = "x", first = ""
*SYSTEM_START
SCRIPTINFO COUNT RESULT=r[0]
SCRIPTINFO NAME INDEX=0 RESULT=name
SCRIPTINFO NAME INDEX=1 RESULT=first
MOVIEGET PLAYING RESULT=r[1]
MOVIEGET VOLUME RESULT=r[2]
MOVIEGET WIDTH RESULT=r[3]
; switch 1 off: a layer command without a picture does nothing
ERRORSWITCH SWITCH1=0
LAYER NAME="nothing" X=5
r[4] = 1
END
)",
                       Frames(3));
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(VarValues(run.vars, 1000), "1, 0, 256, 0, 1, -1");
    EXPECT_EQ(VarValues(run.vars, 1001), "\"\"");
    EXPECT_EQ(VarValues(run.vars, 1002), "\"main.krs\"");
}

}  // namespace
}  // namespace kr
