// The demo game's frames: bit-exact against the golden pictures in tests/golden (refresh them
// with KR_UPDATE_GOLDEN=1 after an intended change), and the same in a window as headless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const fs::path kDemo = fs::path(KR_BINARY_DIR) / "demo";
const fs::path kGolden = fs::path(KR_SOURCE_DIR) / "tests" / "golden";

// Runs the demo for `frames` frames and returns the last frame's PNG bytes.
std::string DemoFrame(const TempDir& dir, int frames, const std::string& input, const std::vector<std::string>& env,
                      bool headless = true) {
    std::vector<std::string> args = {kDemo.string(), "--frames", std::to_string(frames), "--screenshot",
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

constexpr const char* kClicks =
    "10 mouse move 300 380\n20 mouse down left\n22 mouse up left\n100 mouse down left\n101 mouse up left\n";

struct GoldenCase {
    const char* name;  // tests/golden/<name>.png
    int frames;
    const char* input;  // --input lines
};

const GoldenCase kGoldenCases[] = {
    {"demo_title_f30", 30, ""},
    // The mouse over the start button lights it up.
    {"demo_title_hover_f45", 45, "10 mouse move 300 380\n"},
    // A click on the button cross-fades into the room; a click in the room wipes back.
    {"demo_crossfade_f50", 50, kClicks},
    {"demo_room_f95", 95, kClicks},
    {"demo_wipe_f130", 130, kClicks},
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

TEST(DemoFrames, AWindowShowsWhatAHeadlessRunShows) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    std::string display = ":" + std::to_string(60 + static_cast<int>(::testing::UnitTest::GetInstance()->random_seed() % 200));
    TempDir xdir;
    test::BackgroundProcess xvfb("/usr/bin/Xvfb", {display, "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb.started());
    // Wait for the server's socket.
    std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    ASSERT_TRUE(test::WaitFor([&] { return fs::exists(socket); }, 10000)) << "Xvfb did not start on " << display;
    TempDir a, b;
    std::string windowed = DemoFrame(a, 40, "", {"DISPLAY=" + display, "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=x11",
                                      // The X libraries' own allocations are not ours to report.
                                      "ASAN_OPTIONS=detect_leaks=0"},
                                     false);
    std::string headless = DemoFrame(b, 40, "", {});
    ASSERT_FALSE(windowed.empty());
    EXPECT_TRUE(windowed == headless) << "the window's frame 40 differs from the headless one";
}

}  // namespace
}  // namespace kr
