// The krengine program end to end: the demo game, start-up failures, the frame thread and
// the single-instance guard, each in real processes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "test_support.h"
#include "vm/config.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::RunProgram;
using test::TempDir;

// The serialized bytes become `krbin/krcfg.kbn`. The failure cases truncate or patch them to make
// a configuration that start-up must reject.
std::string Config(int32_t w, int32_t h, int32_t thread = 0, const std::string& title = "Test") {
    EngineConfig c;
    c.screenWidth = w;
    c.screenHeight = h;
    c.tickOnThread = thread;
    c.title = title;
    return SerializeConfiguration(c);
}

// Width and height from a PNG file's header, or 0 and 0.
std::pair<uint32_t, uint32_t> PngSize(const fs::path& path) {
    // A PNG file begins with an 8-byte signature whose bytes 1 to 3 are "PNG", followed by the
    // IHDR chunk. The IHDR chunk holds the width at offset 16 and the height at offset 20, both as
    // big-endian 32-bit values. A file shorter than 24 bytes or without the signature gives {0,
    // 0}.
    std::string b = test::ReadFile(path);
    if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be = [&](size_t at) {
        return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
               (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
    };
    return {be(16), be(20)};
}

// Runs the engine with a private runtime folder, so the single-instance locks of parallel
// tests never meet.
test::RunResult RunEngine(const TempDir& runtime, std::vector<std::string> args, int timeoutMs = 20000) {
    // Pointing XDG_RUNTIME_DIR at the test's own temporary folder gives each run its own place for
    // the single-instance lock.
    return RunProgram(KR_ENGINE_EXE, args, {"XDG_RUNTIME_DIR=" + runtime.path().string()}, timeoutMs);
}

// Besides the frame size and the trace lines, the test bounds the real time at 10 s. The 120
// frames run in virtual time, so the run need not take the two seconds they represent.
TEST(EngineProcess, DemoRunsHeadlessAndWritesItsFrame) {
    TempDir tmp;
    fs::path shot = tmp / "out.png";
    auto start = std::chrono::steady_clock::now();
    auto r = RunEngine(tmp, {std::string(KR_BINARY_DIR) + "/demo", "--headless", "--frames", "120", "--screenshot",
                             shot.string(), "--trace", (tmp / "trace.txt").string()});
    auto wall = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(PngSize(shot), (std::pair<uint32_t, uint32_t>{640, 480}));
    std::string trace = test::ReadFile(tmp / "trace.txt");
    EXPECT_NE(trace.find("start-up done: 640x480"), std::string::npos) << trace;
    // 120 frames at 60 per second are two seconds of virtual time (the fraction carry gives 1999 ms).
    EXPECT_NE(trace.find("[1999] shutdown done, exit code 0"), std::string::npos) << trace;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count(), 10000);
}

// `--help` exits 0 and lists the options. A value for `--frames` that is not a number exits 1, and
// the message names the option.
TEST(EngineProcess, HelpAndBadCommandLines) {
    TempDir tmp;
    auto help = RunEngine(tmp, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--headless"), std::string::npos);
    auto bad = RunEngine(tmp, {"--frames", "many"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("--frames"), std::string::npos);
}

// Each case runs in a fresh game folder. The environment points DISPLAY at a display number
// expected not to exist, empties WAYLAND_DISPLAY and forces SDL's x11 driver. Only the case
// without `--headless` reaches the window step, and it fails there.
TEST(EngineProcess, EveryStartUpFailureExitsOneWithAMessage) {
    struct Case {
        const char* what;
        std::string config;  // empty: no krbin\krcfg.kbn at all
        std::vector<std::string> extraArgs;
        std::string expected;
    };
    // The configuration is serialized with an empty title. One byte at offset 76 is then set to
    // 200, and 200 'x' bytes are appended; the case expects error 901000.
    std::string longTitle = Config(640, 480, 0, "") ;
    longTitle[76] = static_cast<char>(200);
    longTitle += std::string(200, 'x');
    const Case cases[] = {
        {"no configuration", "", {"--headless"}, "error 104060:"},
        {"width 100", Config(100, 480), {"--headless"}, "error 901020:"},
        {"thread switch 2", Config(640, 480, 2), {"--headless"}, "error 901020:"},
        {"title too long", longTitle, {"--headless"}, "error 901000:"},
        {"truncated configuration", Config(640, 480).substr(0, 30), {"--headless"}, "error 901020:"},
        {"corrupt error texts", Config(640, 480), {"--headless", "+kre"}, "error 104010:"},
        {"no display", Config(640, 480), {}, "cannot open a window"},
    };
    for (const Case& c : cases) {
        TempDir game;
        fs::create_directories(game / "krbin");
        if (!c.config.empty()) test::WriteFile(game / "krbin" / "krcfg.kbn", c.config);
        std::vector<std::string> args{game.path().string(), "--frames", "5"};
        for (const auto& a : c.extraArgs) {
            // "+kre" is never passed to the program. It makes the test write a twelve-byte
            // `kre.kbn`, which start-up must reject with 104010.
            if (a == "+kre") {
                test::WriteFile(game / "krbin" / "kre.kbn", std::string(12, '\x7f'));
            } else {
                args.push_back(a);
            }
        }
        auto start = std::chrono::steady_clock::now();
        auto r = RunProgram(KR_ENGINE_EXE, args,
                            {"XDG_RUNTIME_DIR=" + game.path().string(), "DISPLAY=:31999", "WAYLAND_DISPLAY=",
                             "SDL_VIDEODRIVER=x11"},
                            20000);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(r.exitCode, 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.what << ": " << r.err;
        // Every failure must end the process within 10 s rather than leave it waiting.
        EXPECT_LT(ms.count(), 10000) << c.what;
    }
    TempDir tmp;
    // A game folder path that does not exist fails before any configuration is read, with a "does
    // not exist" message.
    auto missing = RunEngine(tmp, {(tmp / "no-such-game").string(), "--headless"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
}

TEST(EngineProcess, FrameThreadRunsTheTick) {
    TempDir game;
    // A thread switch of 1 moves the tick onto the frame thread; the failure table above shows
    // that 2 is rejected with 901020.
    test::WriteFile(game / "krbin" / "krcfg.kbn", Config(320, 240, 1));
    auto r = RunEngine(game, {game.path().string(), "--headless", "--frames", "30", "--screenshot",
                              (game / "shot.png").string(), "--trace", (game / "trace.txt").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(PngSize(game / "shot.png"), (std::pair<uint32_t, uint32_t>{320, 240}));
    // The frame thread alone moves the virtual clock: 30 frames are 499 ms.
    EXPECT_NE(test::ReadFile(game / "trace.txt").find("[499] shutdown done"), std::string::npos)
        << test::ReadFile(game / "trace.txt");
}

// The first copy runs with an effectively endless frame count. A second copy of the same game must
// exit 0 quickly and silently, while the first logs a raise request and keeps running. A different
// game is not blocked, and the same game starts again once the first copy is stopped.
TEST(EngineProcess, SecondCopyOfAGameRaisesTheFirstAndExits) {
    TempDir runtime, game, other;
    test::WriteFile(game / "krbin" / "krcfg.kbn", Config(320, 240));
    test::WriteFile(other / "krbin" / "krcfg.kbn", Config(320, 240));
    fs::path trace = runtime / "first.txt";
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime.path().string()};
    test::BackgroundProcess first(KR_ENGINE_EXE,
                                  {game.path().string(), "--headless", "--frames", "100000000", "--trace", trace.string()},
                                  env);
    ASSERT_TRUE(first.started());
    // The second copy is started only after the first has written "start-up done", so the first
    // copy's instance guard is already in place.
    ASSERT_TRUE(test::WaitFor([&] { return test::ReadFile(trace).find("start-up done") != std::string::npos; }, 10000));

    auto start = std::chrono::steady_clock::now();
    auto second = RunProgram(KR_ENGINE_EXE, {game.path().string(), "--headless", "--frames", "5"}, env, 10000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.err.empty()) << second.err;
    EXPECT_LT(ms.count(), 5000);
    EXPECT_TRUE(test::WaitFor(
        [&] { return test::ReadFile(trace).find("raise request from another copy") != std::string::npos; }, 5000));
    EXPECT_TRUE(first.running());

    // Another game is not held back by the running one.
    auto different = RunProgram(KR_ENGINE_EXE,
                                {other.path().string(), "--headless", "--frames", "5", "--trace",
                                 (runtime / "other.txt").string()},
                                env, 10000);
    EXPECT_EQ(different.exitCode, 0) << different.err;
    EXPECT_NE(test::ReadFile(runtime / "other.txt").find("start-up done"), std::string::npos);
    first.stop();

    // Once the first copy is gone the game starts again (a stale socket does not matter).
    auto again = RunProgram(KR_ENGINE_EXE,
                            {game.path().string(), "--headless", "--frames", "5", "--trace",
                             (runtime / "again.txt").string()},
                            env, 10000);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(test::ReadFile(runtime / "again.txt").find("start-up done"), std::string::npos);
}

// Nothing outside src/platform may include SDL or operating-system headers; engine code
// (src/) also reaches files and clocks only through the platform: no file streams, no
// std::filesystem, no C time functions and no std::chrono clocks. Programs, tests and
// benchmarks may use them.
TEST(SourceRules, OnlyThePlatformFolderTalksToTheSystem) {
    // Each rule is a plain substring. `includesOnly` limits the search to the text from "#include"
    // onward, and `toolsToo` extends the rule from src/ to tools/.
    struct Rule {
        const char* text;
        bool includesOnly;  // true: only #include lines; false: any line but a #pragma
        bool toolsToo;      // true: tools/ as well as src/
    };
    const Rule rules[] = {
        {"SDL", true, true},         {"unistd.h", true, true},    {"sys/", true, true},
        {"fcntl.h", true, true},     {"dirent.h", true, true},    {"windows.h", true, true},
        {"pthread.h", true, true},   {"iconv.h", true, true},     {"dlfcn.h", true, true},
        {"spawn.h", true, true},     {"signal.h", true, true},    {"poll.h", true, true},
        {"netinet/", true, true},    {"arpa/", true, true},       {"termios.h", true, true},
        {"X11/", true, true},        {"wayland", true, true},     {"<fstream>", true, false},
        {"<filesystem>", true, false}, {"<ctime>", true, false},  {"<time.h>", true, false},
        {"system_clock", false, false}, {"steady_clock", false, false},
        {"high_resolution_clock", false, false},
    };
    std::vector<std::string> offenders;
    for (const char* top : {"src", "tools"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(KR_SOURCE_DIR) / top)) {
            if (!entry.is_regular_file()) continue;
            std::string rel = fs::relative(entry.path(), KR_SOURCE_DIR).string();
            // src/platform/ is the one folder allowed to use these headers and clocks, so it is
            // skipped entirely.
            if (rel.rfind("src/platform/", 0) == 0) continue;
            // Files under tools/ are checked only against the rules that have `toolsToo` set,
            // which are the system and SDL headers; the stream, filesystem and clock rules do not
            // apply there.
            const bool inTools = rel.rfind("tools/", 0) == 0;
            std::ifstream in(entry.path());
            std::string line;
            int n = 0;
            while (std::getline(in, line)) {
                ++n;
                size_t include = line.find("#include");
                bool pragma = line.find("#pragma") != std::string::npos;
                for (const Rule& r : rules) {
                    if (inTools && !r.toolsToo) continue;
                    size_t from = r.includesOnly ? include : (pragma ? std::string::npos : 0);
                    if (from != std::string::npos && line.find(r.text, from) != std::string::npos)
                        offenders.push_back(rel + ":" + std::to_string(n) + ": " + line);
                }
            }
        }
    }
    // The failure message lists every offender on its own line, as the path relative to the source
    // root, the line number and the line's text.
    EXPECT_TRUE(offenders.empty()) << [&] {
        std::string all;
        for (const auto& o : offenders) all += o + "\n";
        return all;
    }();
}

}  // namespace
}  // namespace kr
