// The frame tick on its own thread: headless games driven by --input files see the same input
// on the same frames as without the thread, and a close request ends them the same way.
#include <gtest/gtest.h>

#include "krcom/run_game.h"

namespace kr {
namespace {

using test::GameRun;
using test::VarInts;

// Compiles `script` (with or without the frame thread) and runs it headless for `frames`
// frames with `input` as the --input file.
GameRun RunGame(bool frameThread, const std::string& script, const std::string& input, int frames) {
    test::GameOptions options;
    options.frames = frames;
    options.input = input;
    options.project = "width = 320\nheight = 240\ntitle = \"t\"\nscripts = main.krs\ntick_on_thread = " +
                      std::string(frameThread ? "1" : "0") + "\n";
    options.timeoutMs = 60000;
    return test::RunGame(script, options);
}

// Element f of each array is what the script read in frame f (1 to 40).
constexpr const char* kRecordingScript = R"(
INT key[41] = 0
INT left[41] = 0
INT wheel[41] = 0
INT moved[41] = 0
INT mx[41] = 0
INT last[41] = 0
INT drops[41] = 0
INT joy[41] = 0
*SYSTEM_START
INPUTSET JOYSTICK=1
LOOP 40
    key[TICKCOUNT] = KEY_RETURN
    left[TICKCOUNT] = KEY_LBUTTON
    wheel[TICKCOUNT] = KEY_WHEELUP
    moved[TICKCOUNT] = KEY_MOUSEMOVE
    mx[TICKCOUNT] = MOUSEX
    last[TICKCOUNT] = LASTKEY
    drops[TICKCOUNT] = DROPCOUNT
    joy[TICKCOUNT] = JOYLEFT[0]
    WAIT 1
NEXT
END
)";

// Polled devices (keys, buttons, cursor, joystick) and host events (key down, moves, wheel,
// drops), some of them on neighbouring frames.
constexpr const char* kInput =
    "3 key down RETURN\n9 key up RETURN\n20 key down RETURN\n21 key up RETURN\n"
    "5 mouse move 100 50\n12 mouse move 400 300\n14 mouse down left\n15 mouse up left\n"
    "16 mouse move 10 10\n17 mouse down left\n25 mouse up left\n"
    "18 wheel up\n30 wheel up\n31 wheel up\n"
    "22 drop /tmp/a.txt /tmp/b.txt\n"
    "8 joy 0 axis 0 32767\n28 joy 0 axis 32767 32767\n"
    "33 key down SPACE\n34 key up SPACE\n";

TEST(FrameThread, SeesTheSameInputOnTheSameFramesAsTheMainThread) {
    GameRun plain = RunGame(false, kRecordingScript, kInput, 45);
    GameRun threaded = RunGame(true, kRecordingScript, kInput, 45);
    ASSERT_EQ(plain.result.exitCode, 0) << plain.result.err;
    ASSERT_EQ(threaded.result.exitCode, 0) << threaded.result.err;
    for (int variable = 1000; variable < 1008; ++variable) {
        std::vector<int64_t> values = VarInts(threaded.vars, variable);
        ASSERT_EQ(values.size(), 41u) << variable << ": " << threaded.vars;
        EXPECT_EQ(values, VarInts(plain.vars, variable)) << "variable " << variable;
    }
    // Polled state counts from the frame it is set in; a host event is handled after the frame
    // it is posted in and shows in the next one.
    std::vector<int64_t> key = VarInts(threaded.vars, 1000), left = VarInts(threaded.vars, 1001),
                         wheel = VarInts(threaded.vars, 1002), moved = VarInts(threaded.vars, 1003),
                         mx = VarInts(threaded.vars, 1004), last = VarInts(threaded.vars, 1005),
                         drops = VarInts(threaded.vars, 1006), joy = VarInts(threaded.vars, 1007);
    EXPECT_EQ(std::vector<int64_t>(key.begin() + 2, key.begin() + 11),
              (std::vector<int64_t>{-2, 1, 2, 3, 4, 5, 6, -1, -2}));
    EXPECT_EQ(key[20], 1);
    EXPECT_EQ(key[21], -1);
    EXPECT_EQ(left[16], -16) << "a press outside the picture is not seen";
    EXPECT_EQ(std::vector<int64_t>(left.begin() + 17, left.begin() + 26),
              (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, -1}));
    EXPECT_EQ(std::vector<int64_t>(wheel.begin() + 18, wheel.begin() + 21), (std::vector<int64_t>{-18, 1, -1}));
    EXPECT_EQ(std::vector<int64_t>(wheel.begin() + 30, wheel.begin() + 34), (std::vector<int64_t>{-11, 1, 2, -1}));
    EXPECT_EQ(moved[6], 1);
    EXPECT_EQ(moved[7], -1);
    EXPECT_EQ(mx[4], 0);
    EXPECT_EQ(mx[5], 100);
    EXPECT_EQ(mx[16], 10);
    EXPECT_EQ(last[3], 0);
    EXPECT_EQ(last[4], 13);
    EXPECT_EQ(last[34], 32);
    EXPECT_EQ(drops[22], 0);
    EXPECT_EQ(drops[23], 2);
    EXPECT_EQ(joy[8], 1);
    EXPECT_EQ(joy[27], 20);
    EXPECT_EQ(joy[28], -1);
}

TEST(FrameThread, ACloseRequestEndsTheRunAsWithoutTheThread) {
    const char* script = R"(
INT frame = 0
*SYSTEM_START
LOOP 1000
    frame = TICKCOUNT
    WAIT 1
NEXT
END
)";
    for (bool thread : {false, true}) {
        GameRun run = RunGame(thread, script, "6 close\n", 1000);
        EXPECT_EQ(run.result.exitCode, 0) << thread << ": " << run.result.err;
        EXPECT_NE(run.result.err.find("message ["), std::string::npos) << thread << ": the close question";
        // The close posted in frame 6 is handled after it: the game stops there.
        EXPECT_EQ(VarInts(run.vars, 1000), std::vector<int64_t>{6}) << thread << ": " << run.vars;
    }
}

}  // namespace
}  // namespace kr
