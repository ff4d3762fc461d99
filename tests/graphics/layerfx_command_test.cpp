// LAYERFX on a real layer tree: which switch runs, destinations made on demand, the argument
// errors, the difference and equality pictures, trimming, margins, exchanging layers, the
// areas a change marks, and one script run end to end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "graphics/layer_fixture.h"
#include "graphics/layerfx_command.h"
#include "graphics/picture_decode.h"
#include "krcom/compile_game.h"
#include "test_support.h"

namespace kr {
namespace {

using test::Bgra;
using test::LayerFixture;

using test::kBlue;
using test::kGreen;
using test::kRed;
// Blue and green full, red zero: the colour the NEGA case expects the red test layer to turn into.
const uint32_t kCyan = Bgra(255, 255, 0, 255);
// A fully transparent black pixel: what SAME and DIFF leave where their test fails.
const uint32_t kClear = 0;

// Starts an argument set that names only the source layer. The tests chain set and setText onto
// the returned value to add switches and numbers.
LayerFxArgs Src(std::string_view name) {
    return LayerFxArgs().setText(kFxSrc, name);
}

// Adds shortcuts to the layer fixture. run goes through RunLayerFx on the fixture's engine, and
// error reads the first stop number the engine recorded.
struct Fx : LayerFixture {
    int run(const LayerFxArgs& args) { return RunLayerFx(engine, args); }
    std::vector<uint32_t> pixels(std::string_view name) { return Pixels(layer(name)); }
    // Reads the pixel row-major as y * width + x over the vector Pixels returns, with no stride
    // padding.
    uint32_t px(std::string_view name, int x, int y) {
        const Layer& l = layer(name);
        return Pixels(l)[static_cast<size_t>(y) * l.width + x];
    }
    int error() const { return engine.errors.firstStopNumber; }
    // The dirty rectangle of window 0's root group, in that group's coordinates, where changes to
    // its children are collected.
    LayerRect screenDirty() { return LayerOf(engine.windows.records[0].rootLayer)->dirtyRect; }
};

// Several switches can be given at once. Only the first in command order acts, unless, like FONT,
// it lets the command go on.
TEST(LayerFx, TheFirstSwitchInCommandOrderRuns) {
    struct Case {
        const char* what;
        LayerFxArgs args;
        std::function<void(Fx&)> check;
    };
    // The number in each description is the switch's place in command order, not its id.
    const Case cases[] = {
        {"NEGA (order 24) before FILL (25)", Src("a").set(kFxFill, 1).set(kFxP, 1).set(kFxNega, 1),
         [](Fx& f) { EXPECT_EQ(f.px("a", 0, 0), kCyan); }},
        {"SATURATION (7) before BRIGHT (10), whatever the ids",
         Src("a").set(kFxBright, 1).set(kFxSaturation, 1).set(kFxP, 128),
         [](Fx& f) { EXPECT_EQ(f.px("a", 1, 1), kRed); }},
        {"scaling (1) before everything",
         Src("a").set(kFxFill, 1).set(kFxNearest, 1).set(kFxW, 4).set(kFxH, 3),
         [](Fx& f) {
             // Scaled from 2 x 2 to 4 x 3, and the far corner is still red, so FILL, also set, did
             // not run after the scaling.
             EXPECT_EQ(f.layer("a").width, 4);
             EXPECT_EQ(f.layer("a").height, 3);
             EXPECT_EQ(f.px("a", 3, 2), kRed);
         }},
        {"an exclusive FILL (25) stops before COPY (37); it writes into DST",
         Src("a").setText(kFxDst, "b").set(kFxCopy, 1).set(kFxFill, 1).set(kFxP, 0xFF),
         [](Fx& f) {
             // P is read as 0xRRGGBB, so 0xFF is blue. It lands in b, and a keeps its red.
             EXPECT_EQ(f.px("b", 0, 0), kBlue);
             EXPECT_EQ(f.px("a", 0, 0), kRed);
         }},
        {"DRAW (28) before SAME (33)", Src("a").setText(kFxDst, "b").set(kFxSame, 1).set(kFxDraw, 1),
         [](Fx& f) { EXPECT_EQ(f.px("b", 0, 0), kRed); }},
        {"COPY (37) before SWAP (38)", Src("a").setText(kFxDst, "b").set(kFxSwap, 1).set(kFxCopy, 1),
         [](Fx& f) {
             EXPECT_EQ(f.px("b", 0, 0), kRed);
             // b was placed at x = 5 before the run; a SWAP would have moved it.
             EXPECT_EQ(f.layer("b").x, 5);  // not exchanged
         }},
        {"FONT (27) does not end the command: COPY still runs",
         Src("a").setText(kFxDst, "b").set(kFxFont, 3).set(kFxCopy, 1),
         [](Fx& f) { EXPECT_EQ(f.px("b", 1, 0), kRed); }},
    };
    // Each case gets a fresh fixture: a is 2 x 2 red at key 2, and b is 2 x 2 green at key 3,
    // moved to (5, 0).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fx f;
        f.solid("a", 2, 2, 2, kRed);
        TreeItem* b = f.solid("b", 3, 2, 2, kGreen);
        setLayerPosition(b, 5, 0);
        // Success means both result 0 and no stop number recorded.
        ASSERT_EQ(f.run(c.args), 0);
        EXPECT_EQ(f.error(), 0);
        c.check(f);
    }
}

TEST(LayerFx, MissingDestinationsAreMadeWithKey1AndEmptyOnesAreNeverDrawn) {
    Fx f;
    f.solid("a", 5, 3, 2, kRed);
    TreeItem* g = f.group("g/", 4, 16, 16);
    // g/n does not exist yet. COPY creates it inside g and fills it with a's 3 x 2 pixels.
    ASSERT_EQ(f.run(Src("a").setText(kFxDst, "g/n").set(kFxCopy, 1)), 0);
    TreeItem* n = f.find("g/n");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->parent, g);
    EXPECT_EQ(n->orderKey, 1);
    // 3 x 2 gives six pixels, all of a's red.
    EXPECT_EQ(f.pixels("g/n"), std::vector<uint32_t>(6, kRed));

    // A destination made for a drawing has no picture: nothing is drawn into it, and a
    // cross-fade reading it leaves its target alone.
    ASSERT_EQ(f.run(Src("a").setText(kFxDst, "e").set(kFxDraw, 1)), 0);
    ASSERT_NE(f.find("e"), nullptr);
    EXPECT_EQ(f.find("e")->orderKey, 1);
    EXPECT_FALSE(f.layer("e").pixels);
    f.solid("c", 6, 3, 2, kGreen);
    // c is DST2 here, the target of the cross-fade, and e has no pixel buffer to read.
    ASSERT_EQ(f.run(Src("a").setText(kFxDst, "e").setText(kFxDst2, "c").set(kFxCrossfade, 1).set(kFxP, 128)),
              0);
    EXPECT_EQ(f.pixels("c"), std::vector<uint32_t>(6, kGreen));
    // A missing DST2 is created too, also without a buffer, and no error is recorded.
    ASSERT_EQ(f.run(Src("a").setText(kFxDst, "c").setText(kFxDst2, "new").set(kFxCrossfade, 1)), 0);
    EXPECT_FALSE(f.layer("new").pixels);
    EXPECT_EQ(f.error(), 0);

    // A missing source makes the command do nothing, destinations included.
    ASSERT_EQ(f.run(Src("nothing").setText(kFxDst, "z").set(kFxCopy, 1)), 0);
    // No layer was created for the destination either.
    EXPECT_EQ(f.find("z"), nullptr);
}

TEST(LayerFx, ArgumentErrors) {
    const int64_t kLow32InRange = (int64_t{1} << 32) + 10;  // passes a 32-bit check, not this one
    struct Case {
        const char* what;
        LayerFxArgs args;
        int error;
    };
    // Each case adds one bad argument to otherwise valid ones. The number is the stop number the
    // engine must record.
    const Case cases[] = {
        {"group destination", Src("a").setText(kFxDst, "g/").set(kFxCopy, 1), 101291},
        {"group second destination",
         Src("a").setText(kFxDst, "b").setText(kFxDst2, "g/").set(kFxCrossfade, 1), 101291},
        {"SWAP with a rectangle", Src("a").setText(kFxDst, "b").set(kFxSwap, 1).set(kFxX0, 0), 101281},
        {"SWAPALL with a rectangle", Src("a").setText(kFxDst, "b").set(kFxSwapAll, 1).set(kFxY1F, 100),
         101281},
        {"ROTATE with a rectangle", Src("a").set(kFxRotate, 1).set(kFxX1F, 100), 101282},
        {"MOSAIC with a rectangle", Src("a").set(kFxMosaic, 1).set(kFxY0, 0), 101283},
        {"SCATTER with a rectangle", Src("a").set(kFxScatter, 1).set(kFxX1, 1), 101284},
        {"COPY without DST", Src("a").set(kFxCopy, 1), 101296},
        {"COPYATTR with only DST2", Src("a").setText(kFxDst2, "b").set(kFxCopyAttr, 1), 101296},
        {"SWAP without DST", Src("a").set(kFxSwap, 1), 101297},
        {"DRAW without DST", Src("a").set(kFxDraw, 1), 101298},
        {"CROSSFADE with one destination", Src("a").setText(kFxDst, "b").set(kFxCrossfade, 1), 101298},
        {"RULE with DST2 missing", Src("a").setText(kFxDst, "b").setText(kFxDst3, "c").set(kFxRule, 1),
         101298},
        {"BRIGHT 257", Src("a").set(kFxBright, 1).set(kFxP, 257), 101000},
        {"BRIGHT -1", Src("a").set(kFxBright, 1).set(kFxP, -1), 101000},
        {"BRIGHT beyond 32 bits", Src("a").set(kFxBright, 1).set(kFxP, kLow32InRange), 101000},
        {"BALANCE 0x1000000", Src("a").set(kFxBalance, 1).set(kFxP, 0x1000000), 101000},
        {"FLIPH 2", Src("a").set(kFxFlipH, 1).set(kFxP, 2), 101000},
        {"TRIM 16", Src("a").set(kFxTrim, 1).set(kFxP, 16), 101000},
        {"NEAREST without a size", Src("a").set(kFxNearest, 1), 101000},
        {"NEAREST 8193 high", Src("a").set(kFxNearest, 1).set(kFxW, 4).set(kFxH, 8193), 101000},
        {"SMOOTH with WF of 8193 pixels", Src("a").set(kFxSmooth, 1).set(kFxWF, 819300).set(kFxH, 2), 101000},
        {"NEAREST with a width that wraps in 32 bits",
         Src("a").set(kFxNearest, 1).set(kFxW, kLow32InRange).set(kFxH, 2), 101000},
        {"SMOOTH 2 (no such method)", Src("a").set(kFxSmooth, 2).set(kFxW, 2).set(kFxH, 2), 101000},
        {"ROTATE 3 (no such variant)", Src("a").set(kFxRotate, 3), 101000},
        {"FONT 8", Src("a").set(kFxFont, 8), 101000},
    };
    // A fresh fixture per case. a's pixels and width must come out unchanged, so every refusal
    // happens before anything is written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fx f;
        f.solid("a", 2, 2, 2, kRed);
        f.solid("b", 3, 2, 2, kGreen);
        f.group("g/", 4, 8, 8);
        const std::vector<uint32_t> before = f.pixels("a");
        // The dialog text goes to stderr and is captured only to keep it out of the test output.
        testing::internal::CaptureStderr();  // the error dialog
        EXPECT_EQ(f.run(c.args), -1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(f.error(), c.error);
        EXPECT_EQ(f.pixels("a"), before);
        EXPECT_EQ(f.layer("a").width, 2);
    }
    // The limits themselves are accepted.
    Fx f;
    f.solid("a", 2, 2, 2, kRed);
    // 256 is accepted while 257 and -1 are refused, so BRIGHT's P runs from 0 to 256.
    EXPECT_EQ(f.run(Src("a").set(kFxBright, 1).set(kFxP, 256)), 0);
    // HF counts hundredths of a pixel. 819299 gives a height of 8192, the largest allowed, while
    // WF 819300 (8193 pixels) is refused above.
    EXPECT_EQ(f.run(Src("a").set(kFxNearest, 1).set(kFxW, 1).set(kFxHF, 8192 * 100 + 99)), 0);
    EXPECT_EQ(f.layer("a").height, 8192);
    EXPECT_EQ(f.error(), 0);
    // TEXTDRAW without TEXT ends the slice without a report.
    EXPECT_EQ(f.run(Src("a").set(kFxTextDraw, 1)), -1);
    // The result is -1, yet no stop number is set.
    EXPECT_EQ(f.error(), 0);
}

TEST(LayerFx, DifferenceAndEqualityPictures) {
    const uint32_t A = Bgra(1, 2, 3, 255), B = Bgra(4, 5, 6, 255), C = Bgra(7, 8, 9, 255);
    const uint32_t BOtherAlpha = Bgra(4, 5, 6, 254);  // equal colour, other alpha: not equal
    for (bool same : {false, true}) {
        SCOPED_TRACE(same ? "SAME" : "DIFF");
        Fx f;
        f.picture("s", 1, 2, 1, [&](int x, int) { return x == 0 ? A : B; });
        f.picture("d", 1, 4, 1, [&](int x, int) { return std::vector<uint32_t>{C, A, BOtherAlpha, C}[x]; });
        // s is 2 x 1, placed at column 1 of the 4 x 1 d, so it meets d's columns 1 and 2.
        LayerFxArgs args = Src("s").setText(kFxDst, "d").set(same ? kFxSame : kFxDiff, 1).set(kFxX0, 1);
        ASSERT_EQ(f.run(args), 0);
        // Column 0 and 3 lie outside the placed source; 1 is equal, 2 differs.
        const std::vector<uint32_t> want =
            same ? std::vector<uint32_t>{C, A, kClear, C} : std::vector<uint32_t>{C, kClear, B, C};
        EXPECT_EQ(f.pixels("d"), want);
        // Writing transparent pixels leaves d's alpha flag on.
        EXPECT_EQ(f.layer("d").alphaUsed, 1);
        // The source is only read.
        EXPECT_EQ(f.pixels("s"), (std::vector<uint32_t>{A, B}));
    }
}

TEST(LayerFx, TrimCutsOnlyTheFlaggedSides) {
    // 6 x 5, transparent but for columns 2-3 of rows 1-3.
    auto fill = [](int x, int y) {
        return x >= 2 && x <= 3 && y >= 1 && y <= 3 ? Bgra(10 * x, 10 * y, 0, 200) : 0u;
    };
    struct Case {
        int64_t sides;
        LayerRect kept;  // in the source
    };
    const Case cases[] = {
        {15, {2, 1, 3, 3}}, {8, {0, 1, 5, 4}}, {4, {0, 0, 5, 3}}, {2 | 1, {2, 0, 3, 4}}, {0, {0, 0, 5, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sides);
        Fx f;
        f.picture("s", 1, 6, 5, fill, true);
        ASSERT_EQ(f.run(Src("s").setText(kFxDst, "t").set(kFxTrim, 1).set(kFxP, c.sides)), 0);
        const Layer& t = f.layer("t");
        // Inclusive bounds, so right - left + 1 columns.
        ASSERT_EQ(t.width, c.kept.right - c.kept.left + 1);
        ASSERT_EQ(t.height, c.kept.bottom - c.kept.top + 1);
        EXPECT_EQ(t.alphaUsed, 1);
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
                EXPECT_EQ(f.px("t", x, y),
                          fill(x + static_cast<int>(c.kept.left), y + static_cast<int>(c.kept.top)));
    }
    // In place, the source itself is cut.
    Fx f;
    f.picture("s", 1, 6, 5, fill, true);
    ASSERT_EQ(f.run(Src("s").set(kFxTrim, 1).set(kFxP, 15)), 0);
    EXPECT_EQ(f.layer("s").width, 2);
    EXPECT_EQ(f.layer("s").height, 3);
    // Trimmed to 2 x 3 starting at (2, 1), so (1, 2) holds source pixel (3, 3).
    EXPECT_EQ(f.px("s", 1, 2), fill(3, 3));
}

TEST(LayerFx, MarginsGrowCutAndRefuseAnEmptyResult) {
    Fx f;
    // Blue byte x, green byte y, red 9, so each pixel shows where it came from.
    f.picture("s", 1, 2, 2, [](int x, int y) { return Bgra(x, y, 9, 255); });
    // All margins -1 on 2 x 2: the message box, result -1, no numbered error, nothing changed.
    testing::internal::CaptureStderr();
    // Cutting one pixel from each side of a 2 x 2 leaves width and height 0, which is refused.
    EXPECT_EQ(f.run(Src("s").set(kFxMargin, 1).set(kFxX0, -1).set(kFxX1, -1).set(kFxY0, -1).set(kFxY1, -1)),
              -1);
    const std::string message = testing::internal::GetCapturedStderr();
    // The dialog text is matched in the captured stderr; this refusal records no stop number.
    EXPECT_NE(message.find("message: リサイズ後のサイズが不正です。"), std::string::npos) << message;
    EXPECT_EQ(f.error(), 0);
    EXPECT_EQ(f.layer("s").width, 2);

    // Left 1, top 2, bottom 1 (right not given: 0) into a destination: grey transparent margins.
    ASSERT_EQ(
        f.run(Src("s").setText(kFxDst, "m").set(kFxMargin, 1).set(kFxX0, 1).set(kFxY0, 2).set(kFxY1, 1)), 0);
    const Layer& m = f.layer("m");
    ASSERT_EQ(m.width, 3);
    ASSERT_EQ(m.height, 5);
    EXPECT_EQ(m.alphaUsed, 1);
    // Grey colour bytes with alpha 0, which is why the alpha flag is on.
    EXPECT_EQ(f.px("m", 0, 0), 0x00808080u);
    // Source (0, 0) lands at (1, 2) and source (1, 1) at (2, 3).
    EXPECT_EQ(f.px("m", 1, 2), Bgra(0, 0, 9, 255));
    EXPECT_EQ(f.px("m", 2, 3), Bgra(1, 1, 9, 255));
    EXPECT_EQ(f.px("m", 2, 4), 0x00808080u);

    // Cutting only: the source's alpha flag is kept.
    ASSERT_EQ(f.run(Src("s").set(kFxMargin, 1).set(kFxX0, -1)), 0);
    EXPECT_EQ(f.layer("s").width, 1);
    // No margin pixels were added, so the flag keeps its earlier 0.
    EXPECT_EQ(f.layer("s").alphaUsed, 0);
    EXPECT_EQ(f.pixels("s"), (std::vector<uint32_t>{Bgra(1, 0, 9, 255), Bgra(1, 1, 9, 255)}));
}

TEST(LayerFx, SwapExchangesPlacesAndSwapAllAlsoTheLook) {
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "SWAPALL" : "SWAP");
        Fx f;
        TreeItem* a = f.solid("a", 5, 2, 2, kRed);
        TreeItem* g = f.group("g/", 7, 16, 16);
        TreeItem* b = f.solid("g/b", 9, 3, 3, kGreen);
        f.solid("g/c", 4, 1, 1, kBlue);
        Layer& la = *LayerOf(a);
        Layer& lb = *LayerOf(b);
        setLayerPosition(a, 1, 2);
        setLayerPosition(b, 7, 8);
        la.opacity = 100;
        la.blendMode = 3;
        lb.visible = 0;
        lb.maskProgress = 50;
        // a (key 5, top level) and g/b (key 9, inside g) are exchanged.
        ASSERT_EQ(f.run(Src("a").setText(kFxDst, "g/b").set(all ? kFxSwapAll : kFxSwap, 1)), 0);
        // The items stay in their groups with each other's names and keys; the pixels stay.
        EXPECT_EQ(f.find("b"), a);
        EXPECT_EQ(f.find("g/a"), b);
        EXPECT_EQ(f.find("a"), nullptr);
        // Keys are exchanged with the names.
        EXPECT_EQ(a->orderKey, 9);
        EXPECT_EQ(b->orderKey, 5);
        EXPECT_EQ(b->parent, g);
        EXPECT_EQ(g->lastChild, b);  // re-keyed: key 5 now lies above g/c's key 4
        // a takes b's position (7, 8) and b takes a's (1, 2).
        EXPECT_EQ(la.x, 7);
        EXPECT_EQ(lb.y, 2);
        // The item now called "b" is a, still holding its own 2 x 2 red pixels.
        EXPECT_EQ(f.pixels("b"), std::vector<uint32_t>(4, kRed));
        // With SWAP, opacity, blend mode, visibility and mask progress stay with each record.
        // SWAPALL exchanges them too, so a gets b's untouched values and b gets a's.
        EXPECT_EQ(la.opacity, all ? 256 : 100);
        EXPECT_EQ(lb.opacity, all ? 100 : 256);
        EXPECT_EQ(la.blendMode, all ? 0 : 3);
        EXPECT_EQ(la.visible, all ? 0 : 1);
        EXPECT_EQ(lb.maskProgress, all ? 256 : 50);
    }
}

TEST(LayerFx, ChangesMarkTheAreaTheyTouch) {
    struct Case {
        const char* what;
        LayerFxArgs args;
        LayerRect dirty;     // in window 0's group; a sits at (10, 5), 10 x 10
        bool alpha = false;  // a's alpha-in-use flag before
    };
    const Case cases[] = {
        {"fill of a part",
         Src("a").set(kFxFill, 1).set(kFxX0, 2).set(kFxY0, 3).set(kFxX1, 4).set(kFxY1, 5),
         {12, 8, 14, 10}},
        {"alpha fill of a part changes how the whole layer is drawn",
         Src("a").set(kFxFillA, 1).set(kFxP, 0x80).set(kFxX0, 2).set(kFxX1, 4),
         {10, 5, 19, 14}},
        {"in-place filter of a part shrinks the layer: old and new area",
         Src("a").set(kFxBright, 1).set(kFxP, 200).set(kFxX0, 2).set(kFxX1, 4).set(kFxY1, 2),
         {10, 5, 19, 14}},
        {"drawing: the overlap in the destination",
         Src("s").setText(kFxDst, "a").set(kFxDraw, 1).set(kFxX0, 8).set(kFxY0, -1),
         {18, 5, 19, 5},
         true},
        {"drawing that turns the destination's alpha on: all of it",
         Src("s").setText(kFxDst, "a").set(kFxDraw, 1).set(kFxX0, 8).set(kFxY0, -1),
         {10, 5, 19, 14}},
        {"scaling into a destination of the same size: its buffer, all of it",
         Src("s").setText(kFxDst, "a").set(kFxNearest, 1).set(kFxW, 10).set(kFxH, 10),
         {10, 5, 19, 14}},
        {"swap: both places", Src("s").setText(kFxDst, "a").set(kFxSwap, 1), {0, 0, 19, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fx f;
        // a is 10 x 10 red at (10, 5), above s, with its alpha flag set from the case.
        setLayerPosition(f.solid("a", 2, 10, 10, kRed, c.alpha), 10, 5);
        f.solid("s", 1, 2, 2, kGreen);
        ASSERT_EQ(f.frame(), 0);
        // The frame cleared every mark, so what follows comes from the command alone.
        ASSERT_EQ(LayerOf(f.engine.windows.records[0].rootLayer)->dirtyCount, 0);
        ASSERT_EQ(f.run(c.args), 0);
        EXPECT_EQ(f.screenDirty(), c.dirty);
        ASSERT_EQ(f.frame(), 0);
    }
    // What was marked reaches the screen.
    Fx f;
    setLayerPosition(f.solid("a", 2, 10, 10, kRed), 10, 5);
    ASSERT_EQ(f.frame(), 0);
    ASSERT_EQ(
        f.run(
            Src("a").set(kFxFill, 1).set(kFxP, 0xFF).set(kFxX0, 2).set(kFxY0, 3).set(kFxX1, 4).set(kFxY1, 5)),
        0);
    ASSERT_EQ(f.frame(), 0);
    // (13, 9) lies in the filled screen rectangle {12, 8, 14, 10}; (15, 9) is one pixel to its
    // right.
    EXPECT_EQ(f.at(13, 9), kBlue);
    EXPECT_EQ(f.at(15, 9), kRed);
}

TEST(LayerFx, GroupSourcesAreComposedAndSourcesWrittenAreReadFromACopy) {
    Fx f;
    f.group("g/", 1, 4, 2);
    f.picture("g/p", 1, 4, 2, [](int x, int y) { return Bgra(x, y, 50, 255); });
    // Never composed by a frame: the command composes it first.
    ASSERT_EQ(f.run(Src("g/").setText(kFxDst, "c").set(kFxCopy, 1)), 0);
    EXPECT_EQ(f.px("c", 3, 1), Bgra(3, 1, 50, 255));

    // Rotating by 180 into itself reuses its buffer; the picture is read before it is written.
    ASSERT_EQ(f.run(Src("c").setText(kFxDst, "c").set(kFxRotate, 1).set(kFxP, 180)), 0);
    // A 180-degree turn of 4 x 2 maps (x, y) to (3 - x, 1 - y).
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(f.px("c", x, y), Bgra(3 - x, 1 - y, 50, 255)) << x << "," << y;
    // Drawing a layer onto itself one pixel to the right.
    ASSERT_EQ(f.run(Src("c").setText(kFxDst, "c").set(kFxDraw, 1).set(kFxX0, 1)), 0);
    // Column 0 lies outside the shifted source and keeps its value. Column 3 gets the rotated
    // pixel from column 2, not a value already rewritten in this pass, which shows the source was
    // read from a copy.
    EXPECT_EQ(f.px("c", 0, 0), Bgra(3, 1, 50, 255));
    EXPECT_EQ(f.px("c", 3, 0), Bgra(1, 1, 50, 255));
}

TEST(LayerFx, RotationKeepsADestinationBufferOnlyWhereItFits) {
    Fx f;
    f.picture("s", 1, 6, 1, [](int x, int) { return Bgra(x, 0, 0, 255); });
    f.solid("tall", 1, 1, 6, kGreen);  // as many pixels, but its buffer lacks a 6-pixel spare row
    f.solid("same", 1, 3, 2, kGreen);
    // Both destinations hold six pixels, yet each must end as 6 x 1 with a buffer big enough for
    // that size.
    for (const char* name : {"tall", "same"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(f.run(Src("s").setText(kFxDst, name).set(kFxRotate, 1).set(kFxP, 180)), 0);
        const Layer& d = f.layer(name);
        ASSERT_EQ(d.width, 6);
        ASSERT_EQ(d.height, 1);
        EXPECT_GE(d.pixels.size(), PixelBufferBytes(6, 1));
        // One row turned 180 degrees is reversed.
        EXPECT_EQ(f.px(name, 0, 0), Bgra(5, 0, 0, 255));
        EXPECT_EQ(f.px(name, 5, 0), Bgra(0, 0, 0, 255));
    }
}

// ---- End to end ---------------------------------------------------------------------------------

namespace fs = std::filesystem;

// The engine's result, plus the screenshot decoded from PNG. shot stays empty when no screenshot
// file was written.
struct ScriptRun {
    test::RunResult result;
    DecodedPicture shot;
};

// Compiles the script into a temporary game. On a compile failure it returns that result with no
// shot. Otherwise it runs the engine headless for five frames, saves a screenshot, and decodes it.
ScriptRun RunScript(const std::string& script) {
    test::TempDir dir;
    ScriptRun run;
    auto compiled = test::CompileGame(dir.path(), {{"main.krs", script}});
    if (compiled.exitCode != 0) {
        run.result = compiled;
        return run;
    }
    // The screenshot is written inside the temporary directory.
    const fs::path shot = dir / "shot.png";
    run.result = test::RunProgram(
        KR_ENGINE_EXE,
        {(dir / "game").string(), "--headless", "--frames", "5", "--screenshot", shot.string()},
        {"XDG_RUNTIME_DIR=" + dir.path().string()}, 30000);
    const std::string png = test::ReadFile(shot);
    // An empty read means no screenshot; the width check in the test then fails.
    if (!png.empty()) {
        EXPECT_EQ(DecodePng({reinterpret_cast<const uint8_t*>(png.data()), png.size()}, run.shot), 0);
    }
    return run;
}

// Takes the first three bytes as blue, green and red and forces alpha to 255, so the pixel
// compares with the opaque colour constants.
uint32_t ShotAt(const DecodedPicture& p, int x, int y) {
    const uint8_t* q = p.row(y) + static_cast<size_t>(x) * 4;
    return Bgra(q[0], q[1], q[2], 255);
}

// X1 = 9 and Y1 = 9 are inclusive, so a is a 10 x 10 copy. It is filled red and scaled into b at
// 20 x 10, and b's columns from 10 on are filled blue. b shows over a, and below row 10 the screen
// stays black.
TEST(LayerFx, ScriptDrawsThroughTheCommand) {
    // Without the layer command the pictures start as a copy of the (black) screen.
    auto run = RunScript(R"(
*SYSTEM_START
LAYERFX SRC=":W0/" DST="a" COPY X1=9 Y1=9
LAYERFX SRC="a" FILL P=0xFF0000
LAYERFX SRC="a" DST="b" NEAREST W=20 H=10
LAYERFX SRC="b" FILL P=0x0000FF X0=10
WAIT 3
END
)");
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // The screenshot covers the whole 320-pixel-wide screen.
    ASSERT_EQ(run.shot.width, 320);
    EXPECT_EQ(ShotAt(run.shot, 5, 5), kRed);
    EXPECT_EQ(ShotAt(run.shot, 15, 5), kBlue);
    EXPECT_EQ(ShotAt(run.shot, 5, 15), Bgra(0, 0, 0, 255));

    // P = 300 exceeds BRIGHT's limit of 256. The run must end with code 2 and name the error
    // number, the command and the argument.
    auto failed = RunScript("*SYSTEM_START\nLAYERFX SRC=\":W0/\" BRIGHT P=300\nEND\n");
    EXPECT_EQ(failed.result.exitCode, 2);
    EXPECT_NE(failed.result.err.find("error 101000"), std::string::npos) << failed.result.err;
    EXPECT_NE(failed.result.err.find("[LAYERFX]"), std::string::npos) << failed.result.err;
    EXPECT_NE(failed.result.err.find("[P]"), std::string::npos) << failed.result.err;
    // DRAW needs DST, so this fails with its own number and names the switch.
    auto noDestination = RunScript("*SYSTEM_START\nLAYERFX SRC=\":W0/\" DRAW\nEND\n");
    EXPECT_EQ(noDestination.result.exitCode, 2);
    EXPECT_NE(noDestination.result.err.find("error 101298"), std::string::npos) << noDestination.result.err;
    EXPECT_NE(noDestination.result.err.find("[DRAW]"), std::string::npos) << noDestination.result.err;
}

}  // namespace
}  // namespace kr
