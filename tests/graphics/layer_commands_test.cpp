// The layer commands run from compiled scripts: creation, attributes with their operators,
// pending visibility and opacity, groups, canvases, links, alpha from another layer, queries,
// deletion, the errors, and what the screen shows afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "graphics/picture_decode.h"
#include "graphics/picture_save.h"
#include "krcom/run_game.h"

namespace kr {
namespace {

using test::GameOptions;
using test::RunGame;
using test::VarValues;

// A PNG of width x height with every pixel `argb`, except the listed (x, y, argb) ones.
std::string Png(int width, int height, uint32_t argb, std::vector<std::array<uint32_t, 3>> spots = {}) {
    // Four bytes per pixel in B, G, R, A order; put splits argb so that 0xFFFF0000 becomes bytes
    // 00 00 FF FF.
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    auto put = [&](size_t i, uint32_t c) {
        bgra[i * 4] = c & 0xFF;
        bgra[i * 4 + 1] = (c >> 8) & 0xFF;
        bgra[i * 4 + 2] = (c >> 16) & 0xFF;
        bgra[i * 4 + 3] = c >> 24;
    };
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) put(i, argb);
    // Spots are written after the fill, so they override it; the index is y * width + x, so (2, 1)
    // in a 4-wide picture is pixel 6.
    for (auto [x, y, c] : spots) put(static_cast<size_t>(y) * width + x, c);
    std::vector<uint8_t> out;
    // A failed encode is reported but is not fatal; the function still returns whatever out holds.
    EXPECT_TRUE(EncodePng(bgra.data(), width, height, width * 4, out));
    return std::string(out.begin(), out.end());
}

GameOptions WithPictures(int frames = 10) {
    GameOptions options;
    options.frames = frames;
    options.files["red.png"] = Png(4, 3, 0xFFFF0000);
    options.files["blue.png"] = Png(4, 3, 0xFF0000FF);
    // dot.png is transparent except for an opaque green pixel at (2, 1), which gives the BOUNDS
    // answers top 1, bottom 1, left 2 and right 2; clear.png has no pixel with alpha, so its
    // bounds are -1.
    options.files["dot.png"] = Png(4, 4, 0x00000000, {{2, 1, 0xFF00FF00}});
    options.files["clear.png"] = Png(2, 2, 0x00000000);
    // Blue channel 0 except one pixel: as an alpha source it leaves one visible pixel.
    options.files["mask.png"] = Png(4, 3, 0xFF000000, {{3, 2, 0xFF0000FF}});
    return options;
}

TEST(LayerCommands, AttributesOperatorsAndQueries) {
    // The script stores each numeric answer in r in order, and s and m take the text answers;
    // r[37] to r[39] are never assigned and keep -99.
    auto run = RunGame(R"(
INT r[40] = -99
STR s = "abc", m = ""
*SYSTEM_START
LAYER NAME="a" FILE="red.png" ORDER=5
LAYERGET NAME="a" EXIST RESULT=r[0]
LAYERGET NAME="a" WIDTH RESULT=r[1]
LAYERGET NAME="a" HEIGHT RESULT=r[2]
LAYERGET NAME="a" ORDER RESULT=r[3]
; ORDER -= 5 from key 3 is raised to 1
LAYER NAME="a" ORDER=3
LAYER NAME="a" ORDER-=5
LAYERGET NAME="a" ORDER RESULT=r[4]
; opacity and visibility change at the next frame
LAYER NAME="a" OPACITY=200
WAIT 1
LAYER NAME="a" OPACITY+=100 VISIBLE=0
LAYERGET NAME="a" OPACITY RESULT=r[5]
LAYERGET NAME="a" VISIBLE RESULT=r[6]
WAIT 1
LAYERGET NAME="a" OPACITY RESULT=r[7]
LAYERGET NAME="a" VISIBLE RESULT=r[8]
; subtracting stays in the range too
LAYER NAME="a" OPACITY-=200
WAIT 1
LAYERGET NAME="a" OPACITY RESULT=r[9]
LAYER NAME="a" X=7 Y=-5
LAYER NAME="a" X+=10 Y*=2
LAYERGET NAME="a" X RESULT=r[10]
LAYERGET NAME="a" Y RESULT=r[11]
; the first switch in the command's order answers: VISIBLE before X
LAYERGET NAME="a" X VISIBLE RESULT=r[12]
; a missing layer clears the result and is no error
r[13] = 77
LAYERGET NAME="nothing" X RESULT=r[13]
LAYERGET NAME="nothing" MASK RESULT=s
LAYER NAME="a" MASK="rule" MASKPROG=100 MASKSOFT=64 BLEND=3 USER1=40
LAYER NAME="a" MASKPROG*=3 USER1-=2
LAYERGET NAME="a" MASK RESULT=m
LAYERGET NAME="a" MASKPROG RESULT=r[14]
LAYERGET NAME="a" MASKSOFT RESULT=r[15]
LAYERGET NAME="a" BLEND RESULT=r[16]
LAYERGET NAME="a" USER1 RESULT=r[17]
; a canvas keeps the picture in the top-left corner on opaque black
LAYER NAME="c" FILE="red.png" ORDER=1 WIDTH=8 HEIGHT=6
LAYERGET NAME="c" PIXEL PX=3 PY=2 RESULT=r[18]
LAYERGET NAME="c" PIXEL PX=7 PY=5 RESULT=r[19]
LAYERGET NAME="c" PIXEL PX=8 PY=0 RESULT=r[20]
; bounds of the pixels with alpha, and of a fully transparent picture
LAYER NAME="d" FILE="dot.png" ORDER=1
LAYERGET NAME="d" BOUNDS PX=1 RESULT=r[21]
LAYERGET NAME="d" BOUNDS PX=2 RESULT=r[22]
LAYERGET NAME="d" BOUNDS PX=3 RESULT=r[23]
LAYERGET NAME="d" BOUNDS PX=4 RESULT=r[24]
LAYER NAME="e" FILE="clear.png" ORDER=1
LAYERGET NAME="e" BOUNDS PX=1 RESULT=r[25]
; a link shares the record: a new picture shows in both
LAYER NAME="l" LINK="a" ORDER=2
LAYER NAME="a" FILE="dot.png"
LAYERGET NAME="l" WIDTH RESULT=r[26]
; the blue channel of another layer becomes the alpha
LAYER NAME="b" FILE="blue.png" ORDER=1
LAYER NAME="mk" FILE="mask.png" ORDER=1
LAYER NAME="b" ALPHAFROM="mk"
LAYERGET NAME="b" BOUNDS PX=1 RESULT=r[27]
LAYERGET NAME="b" BOUNDS PX=3 RESULT=r[28]
; groups: the buffer size, children placed inside, window points through the ancestors
LAYER NAME="g/" WIDTH=100 HEIGHT=50 ORDER=3 X=10 Y=20
LAYER NAME="g/c" FILE="blue.png" ORDER=1 X=5 Y=5
LAYERGET NAME="g/" WIDTH RESULT=r[29]
LAYER NAME="g/" WIDTH=120
LAYERGET NAME="g/" WIDTH RESULT=r[30]
LAYERGET NAME="g/c" RGBAT=0 PX=16 PY=27 RESULT=r[31]
LAYERGET NAME="g/c" ALPHAAT=0 PX=16 PY=27 RESULT=r[32]
LAYERGET NAME="g/c" RGBAT=0 PX=15 PY=24 RESULT=r[33]
LAYERGET NAME="g/c" ARGBAT=9 PX=-1 PY=27 RESULT=r[34]
; deleting: a missing layer is no error; a group goes with its children
LAYERDEL NAME="nothing"
LAYERDEL NAME="g/"
LAYERGET NAME="g/" EXIST RESULT=r[35]
LAYERGET NAME="a" EXIST RESULT=r[36]
END
)",
                       WithPictures());
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    std::vector<std::string> r;
    // r, s and m are read as variables 1000, 1001 and 1002, in the order they are declared; r
    // comes back as one text with its elements separated by a comma and a space.
    std::string values = VarValues(run.vars, 1000);
    // The condition start <= size takes the last piece even when it is empty; after it, comma is
    // set to size, so start becomes size + 2 and the loop ends.
    for (size_t start = 0, comma; start <= values.size(); start = comma + 2) {
        comma = values.find(", ", start);
        if (comma == std::string::npos) comma = values.size();
        r.push_back(values.substr(start, comma - start));
    }
    // Forty pieces are expected, one per element of r; otherwise the indexes in the table below
    // would not line up.
    ASSERT_EQ(r.size(), 40u) << values;
    struct Case {
        int index;
        const char* expected;
        const char* what;
    };
    // Worked values: ORDER 3 - 5 = -2 rises to 1; OPACITY 200 + 100 = 300 clamps to 256, then 256
    // - 200 = 56; X 7 + 10 = 17; Y -5 * 2 = -10; MASKPROG 100 * 3 = 300 clamps to 256; USER1 40 -
    // 2 = 38; the canvas pixel 16711680 is 0xFF0000, red without alpha.
    const Case cases[] = {
        {0, "1", "EXIST"},
        {1, "4", "WIDTH of the picture"},
        {2, "3", "HEIGHT of the picture"},
        {3, "5", "ORDER as created"},
        {4, "1", "ORDER -= 5 from 3 raised to 1"},
        {5, "200", "OPACITY before the next frame"},
        {6, "1", "VISIBLE before the next frame"},
        {7, "256", "OPACITY += 100 from 200 clamped"},
        {8, "0", "VISIBLE after the frame"},
        {9, "56", "OPACITY -= 200 from 256"},
        {10, "17", "X += 10"},
        {11, "-10", "Y *= 2"},
        {12, "0", "VISIBLE answers before X"},
        {13, "0", "missing layer clears the number"},
        {14, "256", "MASKPROG *= 3 clamped"},
        {15, "64", "MASKSOFT"},
        {16, "3", "BLEND"},
        {17, "38", "USER1 -= 2"},
        {18, "16711680", "canvas keeps the picture"},
        {19, "0", "canvas is black"},
        {20, "-1", "PIXEL outside"},
        {21, "1", "BOUNDS top"},
        {22, "1", "BOUNDS bottom"},
        {23, "2", "BOUNDS left"},
        {24, "2", "BOUNDS right"},
        {25, "-1", "BOUNDS of a transparent picture"},
        {26, "4", "linked layer shows the new picture"},
        {27, "2", "ALPHAFROM: top of the only pixel left"},
        {28, "3", "ALPHAFROM: its left column"},
        {29, "100", "group WIDTH"},
        {30, "120", "group resized"},
        {31, "255", "RGBAT through the ancestors"},
        {32, "255", "ALPHAAT"},
        {33, "-1", "RGBAT outside the child"},
        {34, "-1", "ARGBAT outside the window"},
        {35, "0", "group deleted"},
        {36, "1", "other layers stay"},
    };
    // The group at (10, 20) plus the child at (5, 5) puts the 4x3 child at window x 15 to 18 and y
    // 25 to 27, so (16, 27) is inside and its RGB 0x0000FF is 255, while y 24 and x -1 fall
    // outside and give -1. The only non-zero blue pixel of mask.png, at (3, 2), explains
    // ALPHAFROM's top 2 and left 3.
    for (const Case& c : cases) EXPECT_EQ(r[static_cast<size_t>(c.index)], c.expected) << c.what;
    EXPECT_EQ(VarValues(run.vars, 1001), "\"\"");      // a missing layer clears the text
    EXPECT_EQ(VarValues(run.vars, 1002), "\"rule\"");  // MASK
}

TEST(LayerCommands, ErrorsStopTheRun) {
    struct Case {
        const char* script;
        const char* expected;  // in the standard error output
    };
    // Each script trips one check: creating without ORDER, changing a layer that does not exist,
    // linking to a missing layer, FILE on a group, resizing a picture layer, FILE with only WIDTH,
    // PIXEL without PY, a group WIDTH of 0, and ALPHAFROM between a 4x3 and a 4x4 picture, which
    // the last case matches by its message text.
    const Case cases[] = {
        {R"(LAYER NAME="a" FILE="red.png")", "error 100240"},
        {R"(LAYER NAME="a" X=1)", "error 101230"},
        {R"(LAYER NAME="a" LINK="none" ORDER=1)", "error 101250"},
        {R"(LAYER NAME="g/" FILE="red.png" ORDER=1 WIDTH=4 HEIGHT=4)", "error 101280"},
        {"LAYER NAME=\"a\" FILE=\"red.png\" ORDER=1\nLAYER NAME=\"a\" WIDTH=9 HEIGHT=9", "error 100244"},
        {"LAYER NAME=\"a\" FILE=\"red.png\" ORDER=1\nLAYER NAME=\"a\" FILE=\"red.png\" WIDTH=9", "error 100243"},
        {"INT v\nLAYER NAME=\"a\" FILE=\"red.png\" ORDER=1\nLAYERGET NAME=\"a\" PIXEL PX=1 RESULT=v",
         "error 101295"},
        {"LAYER NAME=\"g/\" WIDTH=4 HEIGHT=4 ORDER=1\nLAYER NAME=\"g/\" WIDTH=0", "error 101010"},
        {"LAYER NAME=\"a\" FILE=\"red.png\" ORDER=1\nLAYER NAME=\"b\" FILE=\"dot.png\" ORDER=1\n"
         "LAYER NAME=\"a\" ALPHAFROM=\"b\"",
         "レイヤ画像とマスクレイヤ画像のサイズが異なります。"},
    };
    for (const Case& c : cases) {
        // Each case runs in a fresh game with the same files, so one failure cannot carry into the
        // next; both exit code 2 and the expected text in the error output are required.
        auto run = RunGame(std::string("*SYSTEM_START\n") + c.script + "\nEND\n", WithPictures());
        EXPECT_EQ(run.result.exitCode, 2) << c.script;
        EXPECT_NE(run.result.err.find(c.expected), std::string::npos) << c.script << "\n" << run.result.err;
    }
}

TEST(LayerCommands, WhatTheScreenShows) {
    // Window 0 shows a green background, a red square moved by the script, a translucent
    // blue one over both and a hidden one.
    GameOptions options = WithPictures(5);
    // bg fills the whole 320x240 window, so any point not covered by another layer reads pure
    // green.
    options.files["bg.png"] = Png(320, 240, 0xFF00FF00);
    options.files["sq.png"] = Png(20, 20, 0xFFFF0000);
    options.files["tr.png"] = Png(20, 20, 0xFF0000FF);
    options.screenshot = true;
    // sq starts at (10, 10) and after one frame moves to x 40, so it covers x 40 to 59 and y 10 to
    // 29; hid would cover 200 to 219 if it were shown.
    auto run = RunGame(R"(
*SYSTEM_START
LAYER NAME="bg" FILE="bg.png" ORDER=1
LAYER NAME="sq" FILE="sq.png" ORDER=2 X=10 Y=10
LAYER NAME="tr" FILE="tr.png" ORDER=3 X=100 Y=100 OPACITY=128
LAYER NAME="hid" FILE="sq.png" ORDER=4 X=200 Y=200 VISIBLE=0
WAIT 1
LAYER NAME="sq" X+=30
LOOP
    WAIT 1
NEXT
)",
                       options);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    DecodedPicture shot;
    // DecodePng returns 0 on success.
    ASSERT_EQ(DecodePng({reinterpret_cast<const uint8_t*>(run.screenshot.data()), run.screenshot.size()}, shot), 0);
    ASSERT_EQ(shot.width, 320);
    ASSERT_EQ(shot.height, 240);
    // rgb builds 0xRRGGBB from bytes 2, 1 and 0 of a pixel, the B, G, R order used in Png above,
    // and ignores alpha.
    auto rgb = [&](int x, int y) {
        const uint8_t* p = shot.row(y) + x * 4;
        return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    };
    EXPECT_EQ(rgb(15, 15), 0x00FF00u) << "the square's old place is background again";
    EXPECT_EQ(rgb(45, 15), 0xFF0000u) << "the square at its new place";
    // x 40 is the square's first column after X+=30, and x 39 is the last background column before
    // it.
    EXPECT_EQ(rgb(40, 10), 0xFF0000u);
    EXPECT_EQ(rgb(39, 10), 0x00FF00u);
    EXPECT_EQ(rgb(205, 205), 0x00FF00u) << "a hidden layer draws nothing";
    // Blue at opacity 128 over opaque green gives blue of about 255 * 128 / 256, near 128, green
    // of about 127, and red 0; the tolerance of 2 allows for rounding in the blend.
    uint32_t mixed = rgb(110, 110);
    EXPECT_NEAR(static_cast<int>(mixed & 0xFF), 128, 2) << std::hex << mixed;
    EXPECT_NEAR(static_cast<int>((mixed >> 8) & 0xFF), 127, 2) << std::hex << mixed;
    EXPECT_EQ(mixed >> 16, 0u);
}

}  // namespace
}  // namespace kr
