// The demo game's frames: bit-exact against the golden pictures in tests/golden (refresh them
// with KR_UPDATE_GOLDEN=1 after an intended change), and the same in a window as headless.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/virtual_display.h"
#include "test_support.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::VirtualDisplay;

const fs::path kGolden = fs::path(KR_SOURCE_DIR) / "tests" / "golden";

// Runs a copy of the demo (which may save) for `frames` frames and returns the last frame's PNG
// bytes.
std::string DemoFrame(const TempDir& dir, int frames, const std::string& input, const std::vector<std::string>& env,
                      bool headless = true) {
    std::vector<std::string> args = {test::CopyDemo(dir).string(), "--frames", std::to_string(frames), "--screenshot",
                                     (dir / "shot.png").string()};
    if (headless) args.push_back("--headless");
    if (!input.empty()) {
        test::WriteFile(dir / "input.txt", input);
        args.insert(args.end(), {"--input", (dir / "input.txt").string()});
    }
    std::vector<std::string> fullEnv = {"XDG_RUNTIME_DIR=" + dir.path().string()};
    fullEnv.insert(fullEnv.end(), env.begin(), env.end());
    auto r = test::RunProgram(KR_ENGINE_EXE, args, fullEnv, 60000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return fs::exists(dir / "shot.png") ? test::ReadFile(dir / "shot.png") : std::string();
}

// A click in frame 2 skips the opening movie; the title is then the same as without one.
#define KR_SKIP_MOVIE "2 mouse down left\n3 mouse up left\n"
constexpr const char* kSkipMovie = KR_SKIP_MOVIE;
constexpr const char* kClicks = KR_SKIP_MOVIE
    "10 mouse move 300 380\n20 mouse down left\n22 mouse up left\n100 mouse down left\n101 mouse up left\n";
// Ctrl held skips through the dialogue; a click after it wipes back to the title.
constexpr const char* kSkipThenClick = KR_SKIP_MOVIE
    "10 mouse move 300 380\n20 mouse down left\n22 mouse up left\n100 key down CONTROL\n160 key up CONTROL\n"
    "170 mouse down left\n171 mouse up left\n";

struct GoldenCase {
    const char* name;  // tests/golden/<name>.png
    int frames;
    const char* input;  // --input lines
};

const GoldenCase kGoldenCases[] = {
    {"demo_title_f30", 30, kSkipMovie},
    // The mouse over the start button lights it up.
    {"demo_title_hover_f45", 45, KR_SKIP_MOVIE "10 mouse move 300 380\n"},
    // A click on the button cross-fades into the room.
    {"demo_crossfade_f50", 50, kClicks},
    // In the room a line of dialogue types itself; a click shows the rest of it, and the
    // click-wait mark blinks after it.
    {"demo_story_typing_f95", 95, kClicks},
    {"demo_story_page_f130", 130, kClicks},
    // After the dialogue a click wipes back to the title.
    {"demo_wipe_f200", 200, kSkipThenClick},
};

TEST(DemoFrames, MatchTheGoldenPictures) {
    bool update = std::getenv("KR_UPDATE_GOLDEN") != nullptr;
    for (const GoldenCase& c : kGoldenCases) {
        TempDir dir;
        std::string frame = DemoFrame(dir, c.frames, c.input, {});
        ASSERT_FALSE(frame.empty()) << c.name;
        fs::path golden = kGolden / (std::string(c.name) + ".png");
        if (update) {
            test::WriteFile(golden, frame);
            continue;
        }
        ASSERT_TRUE(fs::exists(golden)) << golden << " is missing: run the tests with KR_UPDATE_GOLDEN=1";
        EXPECT_TRUE(frame == test::ReadFile(golden))
            << c.name << " differs from " << golden << " (the new frame is kept in " << dir.path()
            << " only while the test runs; refresh with KR_UPDATE_GOLDEN=1 if the change is intended)";
    }
}

// Frame 220 follows the opening movie (2.5 s), which a window plays in real time and a headless
// run in virtual time: the title after it is the same.
TEST(DemoFrames, AWindowShowsWhatAHeadlessRunShows) {
    VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << "no virtual X server (Xvfb)";
    TempDir a, b;
    std::string windowed = DemoFrame(a, 220, "", display.env(), false);
    std::string headless = DemoFrame(b, 220, "", {});
    ASSERT_FALSE(windowed.empty());
    EXPECT_TRUE(windowed == headless) << "the window's frame 220 differs from the headless one";
}

// The opening movie fills the screen from the first frame and ends after 2.5 s (150 frames):
// the title is drawn again after it, as the tour's click skips it at frame 40.
TEST(DemoFrames, TheOpeningMoviePlaysAndEnds) {
    TempDir dir;
    auto shots = dir / "shots";
    std::filesystem::create_directories(shots);
    auto r = test::RunProgram(KR_ENGINE_EXE, {test::CopyDemo(dir).string(), "--headless", "--frames", "160", "--screenshot-at",
                                              "60,150,152", "--screenshot-dir", shots.string()},
                              {"XDG_RUNTIME_DIR=" + dir.path().string()}, 60000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    TempDir golden;
    std::string title = DemoFrame(golden, 152, kSkipMovie, {});
    EXPECT_FALSE(test::ReadFile(shots / "frame-000060.png") == title) << "the movie shows at frame 60";
    EXPECT_FALSE(test::ReadFile(shots / "frame-000150.png") == title) << "still at frame 150 (2.48 s)";
    EXPECT_TRUE(test::ReadFile(shots / "frame-000152.png") == title) << "the title again at frame 152";
}

// A player's mouse in a real window: xdotool moves the pointer onto START and clicks it; the
// last frame then shows the room exactly as the headless run with the scripted click does. The
// run is long enough (7 s) for the click to land well before the cross-fade must have ended.
TEST(DemoFrames, AClickInAWindowGoesToTheRoom) {
    constexpr int kFrames = 420;
    VirtualDisplay display;
    if (!display.ready() || !fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "no Xvfb or xdotool";
    TempDir a, b;
    std::vector<std::string> env = display.env();
    env.push_back("XDG_RUNTIME_DIR=" + a.path().string());
    test::BackgroundProcess engine(KR_ENGINE_EXE,
                                   {test::CopyDemo(a).string(), "--frames", std::to_string(kFrames), "--screenshot",
                                    (a / "shot.png").string()},
                                   env);
    ASSERT_TRUE(engine.started());
    auto xdotool = [&](std::vector<std::string> args) {
        return test::RunProgram("/usr/bin/xdotool", args, {"DISPLAY=" + display.name()}, 15000);
    };
    auto found = xdotool({"search", "--sync", "--onlyvisible", "--name", "KR"});
    ASSERT_EQ(found.exitCode, 0) << found.err;
    std::string window = found.out.substr(0, found.out.find('\n'));
    // A press held for a few frames: a tap between two frames is not seen, by design.
    // The first click skips the opening movie, the second one presses START.
    for (std::vector<std::string> step : {std::vector<std::string>{"mousemove", "--window", window, "320", "385"},
                                          {"sleep", "0.3"}, {"mousedown", "1"}, {"sleep", "0.3"}, {"mouseup", "1"},
                                          {"sleep", "0.3"}, {"mousedown", "1"}, {"sleep", "0.3"}, {"mouseup", "1"}})
        ASSERT_EQ(xdotool(step).exitCode, 0) << step[0];
    ASSERT_TRUE(test::WaitFor([&] { return !engine.running(); }, 60000)) << "the demo did not end";
    EXPECT_EQ(engine.stop(), 0);
    std::string tour = test::ReadFile(fs::path(KR_SOURCE_DIR) / "examples" / "demo" / "tour.input");
    std::string headless = DemoFrame(b, kFrames, tour, {});
    ASSERT_TRUE(fs::exists(a / "shot.png"));
    EXPECT_TRUE(test::ReadFile(a / "shot.png") == headless) << "the window's last frame is not the room";
}

}  // namespace
}  // namespace kr
