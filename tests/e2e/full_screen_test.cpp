// Full screen as a player meets it on an X server (Xvfb), without a window manager and with
// openbox: at start (--fullscreen) and switched with F11 both ways, the screen shows the
// headless frame scaled as the mode says (fit: the whole picture, pillarboxed), and back in a
// window the frame unscaled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/virtual_display.h"
#include "graphics/picture_decode.h"
#include "krcom/compile_game.h"
#include "platform/platform.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace kr {
namespace {

using test::TempDir;
using test::VirtualDisplay;

constexpr int kScreenWidth = 1280, kScreenHeight = 800;

struct Frame {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

int Distance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16}) d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return d;
}

// A still game: the demo's title picture, forever.
struct StillGame {
    TempDir dir;
    bool ok = false;
    Frame frame;  // what a headless run presents
    StillGame() {
        auto compiled = test::CompileGame(dir.path(), {{"main.krs", "*SYSTEM_START\nLAYER NAME=\"bg\" FILE=\"title\" ORDER=1\n"
                                                                    "LOOP\n  WAIT 1\nNEXT\n"}},
                                          "width = 640\nheight = 480\ntitle = \"KR still\"\nscripts = main.krs\n");
        if (compiled.exitCode != 0) return;
        fs::copy_file(fs::path(KR_SOURCE_DIR) / "examples/demo/assets/title.png", dir / "game/title.png");
        auto run = test::RunProgram(KR_ENGINE_EXE, {(dir / "game").string(), "--headless", "--frames", "3", "--screenshot",
                                                    (dir / "still.png").string()},
                                    {"XDG_RUNTIME_DIR=" + dir.path().string()});
        const std::string png = test::ReadFile(dir / "still.png");
        DecodedPicture pic;
        if (run.exitCode != 0 || DecodePicture({reinterpret_cast<const uint8_t*>(png.data()), png.size()}, kPicturePng, pic) != 0)
            return;
        frame.width = pic.width;
        frame.height = pic.height;
        const uint8_t* p = pic.pixels.data();
        for (int i = 0; i < pic.width * pic.height; ++i, p += 4) frame.rgb.push_back((p[2] << 16) | (p[1] << 8) | p[0]);
        ok = true;
    }
};

// The share of sampled screen pixels that show what the mode says: inside the fitted rectangle
// the frame's pixel at that place (within a tolerance for the smoothing), black around it.
double FitAgreement(const VirtualDisplay::Screen& s, const Frame& f) {
    if (s.width != kScreenWidth || s.height != kScreenHeight) return 0;
    const PresentRect r = ComputePresentRect(f.width, f.height, s.width, s.height, ScalingOptions{});
    int good = 0, total = 0;
    for (int y = 1; y < s.height; y += 7)
        for (int x = 1; x < s.width; x += 7) {
            ++total;
            const bool inside = x >= r.x + 2 && x < r.x + r.width - 2 && y >= r.y + 2 && y < r.y + r.height - 2;
            const bool edge = !inside && x >= r.x - 2 && x < r.x + r.width + 2 && y >= r.y - 2 && y < r.y + r.height + 2;
            if (edge) {
                ++good;
                continue;
            }
            if (!inside) {
                good += s.at(x, y) == 0;
                continue;
            }
            const int fx = static_cast<int>((int64_t(x - r.x) * 2 + 1) * f.width / (2 * r.width));
            const int fy = static_cast<int>((int64_t(y - r.y) * 2 + 1) * f.height / (2 * r.height));
            good += Distance(s.at(x, y), f.at(fx, fy)) <= 40;
        }
    return total ? double(good) / total : 0;
}

// Whether the frame stands unscaled somewhere on the screen (a window's client area).
bool ShownInAWindow(const VirtualDisplay::Screen& s, const Frame& f) {
    if (s.width == 0) return false;
    // The window's top-left corner is where the frame's first row begins.
    for (int y = 0; y + f.height <= s.height; ++y)
        for (int x = 0; x + f.width <= s.width; ++x) {
            if (Distance(s.at(x, y), f.at(0, 0)) > 2 || Distance(s.at(x + f.width - 1, y + f.height - 1), f.at(f.width - 1, f.height - 1)) > 2)
                continue;
            int same = 0, total = 0;
            for (int fy = 0; fy < f.height; fy += 5)
                for (int fx = 0; fx < f.width; fx += 5, ++total) same += Distance(s.at(x + fx, y + fy), f.at(fx, fy)) <= 2;
            if (same * 100 >= total * 98) return true;
        }
    return false;
}

// What the screen showed, as a PPM picture beside the test's own files, for a failure's report.
std::string KeepScreen(const VirtualDisplay& display, const std::string& name) {
    const VirtualDisplay::Screen s = display.screen();
    std::string ppm = "P6\n" + std::to_string(s.width) + " " + std::to_string(s.height) + "\n255\n";
    for (uint32_t p : s.pixels) ppm += {char(p >> 16), char(p >> 8), char(p)};
    const fs::path path = fs::temp_directory_path() / ("kr-full-screen-" + name + ".ppm");
    test::WriteFile(path, ppm);
    return " (the screen is kept in " + path.string() + ")";
}

void SwitchAndSee(const char* what, const std::function<bool()>& seen, const VirtualDisplay& display) {
    auto key = test::RunProgram("/usr/bin/xdotool", {"search", "--sync", "--onlyvisible", "--name", "KR still", "windowfocus", "--sync", "key", "F11"},
                                {"DISPLAY=" + display.name()}, 15000);
    ASSERT_EQ(key.exitCode, 0) << key.err;
    EXPECT_TRUE(test::WaitFor(seen, 8000)) << what << KeepScreen(display, "switch");
}

void CheckFullScreen(bool withWindowManager) {
    VirtualDisplay display(kScreenWidth, kScreenHeight);
    if (!display.ready() || !fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "no Xvfb or xdotool";
    std::unique_ptr<test::BackgroundProcess> wm;
    if (withWindowManager) {
        if (!fs::exists("/usr/bin/openbox")) GTEST_SKIP() << "no openbox";
        wm = test::StartOpenbox(display);
        if (!wm) GTEST_SKIP() << "openbox did not come up on the virtual display";
    }
    StillGame game;
    ASSERT_TRUE(game.ok);
    std::vector<std::string> env = display.env();
    env.push_back("XDG_RUNTIME_DIR=" + game.dir.path().string());
    test::BackgroundProcess engine(KR_ENGINE_EXE, {(game.dir / "game").string(), "--fullscreen", "--frames", "3000"}, env);
    ASSERT_TRUE(engine.started());
    auto fits = [&] { return FitAgreement(display.screen(), game.frame) > 0.97; };
    auto windowed = [&] { return ShownInAWindow(display.screen(), game.frame); };
    EXPECT_TRUE(test::WaitFor(fits, 10000)) << "--fullscreen at start" << KeepScreen(display, "start");
    SwitchAndSee("F11 back to a window", windowed, display);
    SwitchAndSee("F11 into full screen", fits, display);
    SwitchAndSee("F11 back to a window again", windowed, display);
    EXPECT_TRUE(engine.running()) << "the engine ended early";
    engine.stop();
}

TEST(FullScreenOnX, WithoutAWindowManager) { CheckFullScreen(false); }

TEST(FullScreenOnX, WithOpenbox) { CheckFullScreen(true); }

}  // namespace
}  // namespace kr
