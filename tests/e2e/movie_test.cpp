// Movies played by scripts, headless, end to end: the pictures inside the movie's rectangle at
// chosen frames (three containers and codecs made by ffmpeg, and a real MPEG file from
// k3b-data), the exact frame of virtual time each picture shows, the drawing gate around the
// movie, MOVIEGET through a run, the sound in --audio-out at two volumes, and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "krcom/run_game.h"
#include "media/movie_fixture.h"

namespace kr::test {
namespace {

namespace fs = std::filesystem;

const char* kProject = "width = 320\nheight = 240\ntitle = \"動画\"\nscripts = main.krs\nuse_sound_device = 1\n";

// A green background, a white box that scripts show later (hidden at first), then the script.
std::string WithBackground(const std::string& script) {
    return "*SYSTEM_START\n"
           "LAYER NAME=\"bg\" FILE=\"none\" WIDTH=320 HEIGHT=240 ORDER=1\n"
           "LAYERFX SRC=\"bg\" FILLARGB P=0xFF00FF00\n"
           "LAYER NAME=\"box\" FILE=\"none\" WIDTH=40 HEIGHT=40 X=250 Y=180 ORDER=2 VISIBLE=0\n"
           "LAYERFX SRC=\"box\" FILLARGB P=0xFFFFFFFF\n" +
           script;
}

// The movie starts at frame 3 (two frames of WAIT after the first pass), in 32,24 128x96;
// `ended` counts the frames it played.
std::string PlayScript(const std::string& file, const std::string& extra = "") {
    return WithBackground("INT playing = 0, frames = 0, after = 0\n"
                          "WAIT 2\n"
                          "MOVIE FILE=\"" + file + "\" X=32 Y=24 WIDTH=128 HEIGHT=96 " + extra + " PLAY=1\n"
                          "after = 1\n"
                          "LOOP\n"
                          "    MOVIEGET PLAYING RESULT=playing\n"
                          "    IF playing == 0\n"
                          "        LOOPBREAK\n"
                          "    ENDIF\n"
                          "    frames += 1\n"
                          "    WAIT 1\n"
                          "NEXT\n"
                          "WAIT 10000\n");
}

struct MovieRun {
    GameRun run;
    fs::path shots;
    TempDir dir;
    Shot shot(int frame) const { return Shot(shots / ("frame-" + std::string(6 - std::to_string(frame).size(), '0') + std::to_string(frame) + ".png")); }
};

// Runs `script` with the movies `files` (copied from the test movies, or named by a host
// path) for `frames` frames, shooting the frames listed.
std::unique_ptr<MovieRun> RunMovie(const std::string& script, const std::vector<std::string>& files, int frames,
                              const std::string& shotFrames, std::vector<std::string> args = {}) {
    auto r = std::make_unique<MovieRun>();
    GameOptions options;
    options.frames = frames;
    options.project = kProject;
    for (const std::string& f : files) {
        fs::path from = f.find('/') == std::string::npos ? Movies() / f : fs::path(f);
        options.files[from.filename().string()] = ReadFile(from);
    }
    r->shots = r->dir / "shots";
    fs::create_directories(r->shots);
    if (!shotFrames.empty()) args.insert(args.end(), {"--screenshot-at", shotFrames, "--screenshot-dir", r->shots.string()});
    options.args = args;
    r->run = RunGameIn(r->dir, {{"main.krs", script}}, options);
    return r;
}

constexpr uint32_t kGreen = 0x00FF00, kRed = 0xFF0000, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

// Inside the rectangle (its corners and centre) the colour `inside`, outside it green.
void ExpectRectangle(const Shot& s, uint32_t inside, const std::string& what) {
    ASSERT_TRUE(s.ok) << what;
    for (auto [x, y] : {std::pair{33, 25}, {158, 25}, {33, 118}, {158, 118}, {96, 72}})
        EXPECT_TRUE(Near(s.rgb(x, y), inside, 12)) << what << " at " << x << "," << y << ": " << Hex(s.rgb(x, y));
    for (auto [x, y] : {std::pair{31, 72}, {160, 72}, {96, 23}, {96, 120}, {300, 10}})
        EXPECT_EQ(s.rgb(x, y), kGreen) << what << " outside at " << x << "," << y;
}

TEST(Movies, ThreeContainersShowTheirPicturesInTheRectangle) {
    KR_NEED_TEST_MOVIES();
    for (const char* file : {"colours.mpg", "colours.mp4", "colours.webm"}) {
        auto r = RunMovie(PlayScript(file), {file}, 210, "18,78,200");
        ASSERT_EQ(r->run.result.exitCode, 0) << file << r->run.result.err;
        // Frame 3 + 15: a quarter second in, red; frame 3 + 75: 1.25 s in, blue.
        ExpectRectangle(r->shot(18), kRed, std::string(file) + " frame 18");
        ExpectRectangle(r->shot(78), kBlue, std::string(file) + " frame 78");
        // After the two seconds the layers show again, the movie's area repainted.
        ExpectRectangle(r->shot(200), kGreen, std::string(file) + " frame 200");
        // Played from frame 3 for 2 s (the encoders pad the sound by up to one of its frames).
        EXPECT_NEAR(VarInts(r->run.vars, 1001).at(0), 121, 1) << file << ": frames 3 to 123 or 124";
        EXPECT_EQ(VarInts(r->run.vars, 1002).at(0), 1) << "the script goes on after MOVIE";
    }
}

TEST(Movies, AHeadlessRunShowsTheSamePicturesEveryTime) {
    KR_NEED_TEST_MOVIES();
    auto a = RunMovie(PlayScript("colours.webm"), {"colours.webm"}, 140, "4,33,34,35,63,64,65,66,123,124,125");
    auto b = RunMovie(PlayScript("colours.webm"), {"colours.webm"}, 140, "4,33,34,35,63,64,65,66,123,124,125");
    ASSERT_EQ(a->run.result.exitCode, 0) << a->run.result.err;
    ASSERT_EQ(b->run.result.exitCode, 0) << b->run.result.err;
    for (int f : {4, 33, 34, 35, 63, 64, 65, 66, 123, 124, 125}) {
        std::string name = "frame-" + std::string(6 - std::to_string(f).size(), '0') + std::to_string(f) + ".png";
        ASSERT_TRUE(fs::exists(a->shots / name)) << name;
        EXPECT_TRUE(ReadFile(a->shots / name) == ReadFile(b->shots / name)) << name << " differs between two runs";
    }
}

// Frame k shows the picture whose time is the latest not after (k - start frame) / 60 s: the
// pictures of steps.mp4 change every 100 ms, that is every 6 frames, and the last one shows
// until 1 s.
TEST(Movies, EachFrameShowsThePictureOfItsVirtualTime) {
    KR_NEED_TEST_MOVIES();
    auto r = RunMovie(WithBackground("WAIT 2\nMOVIE FILE=\"steps.mp4\" PLAY=1\nWAIT 10000\n"), {"steps.mp4"}, 70,
                 "3,8,9,14,15,57,62,63");
    ASSERT_EQ(r->run.result.exitCode, 0) << r->run.result.err;
    auto grey = [](int n) {
        int v = static_cast<int>(std::lround((20 + 20 * n - 16) * 255.0 / 219.0));
        return static_cast<uint32_t>(v << 16 | v << 8 | v);
    };
    const std::pair<int, int> expected[] = {{3, 0}, {8, 0}, {9, 1}, {14, 1}, {15, 2}, {57, 9}, {62, 9}};
    for (auto [frame, n] : expected) {
        Shot s = r->shot(frame);
        ASSERT_TRUE(s.ok) << frame;
        EXPECT_TRUE(Near(s.rgb(160, 120), grey(n), 3)) << "frame " << frame << " should show picture " << n << " ("
                                                         << Hex(grey(n)) << "), shows " << Hex(s.rgb(160, 120));
        EXPECT_TRUE(Near(s.rgb(0, 0), grey(n), 3)) << "the whole screen by default, frame " << frame;
    }
    // 1 s after the start (frame 63) the last picture has shown its 100 ms: the movie has ended.
    EXPECT_EQ(r->shot(63).rgb(160, 120), kGreen);
}

// While the movie plays the engine draws nothing of its own: a layer shown during the movie
// appears only when the movie has ended, been stopped (PLAY=0) or closed (MOVIESTOP).
TEST(Movies, TheDrawingGateKeepsChangesForAfterTheMovie) {
    KR_NEED_TEST_MOVIES();
    const std::string ways[] = {"", "MOVIE PLAY=0\n", "MOVIESTOP\n"};
    for (const std::string& end : ways) {
        std::string script = WithBackground("WAIT 2\nMOVIE FILE=\"colours.mp4\" X=32 Y=24 WIDTH=128 HEIGHT=96 PLAY=1\n"
                                            "WAIT 20\nLAYER NAME=\"box\" VISIBLE=1\nWAIT 20\n" + end + "WAIT 10000\n");
        auto r = RunMovie(script, {"colours.mp4"}, 160, "30,42,43,150");
        ASSERT_EQ(r->run.result.exitCode, 0) << r->run.result.err;
        const std::string what = end.empty() ? "to its end" : end.substr(0, end.size() - 1);
        Shot during = r->shot(30);
        ASSERT_TRUE(during.ok);
        EXPECT_EQ(during.rgb(270, 200), kGreen) << what << ": the box shown at frame 23 is not drawn during the movie";
        EXPECT_TRUE(Near(during.rgb(96, 72), kRed, 12)) << what;
        if (!end.empty()) {
            // Stopped at frame 43: that frame shows the layers again, box included.
            EXPECT_TRUE(Near(r->shot(42).rgb(96, 72), kRed, 12)) << what;
            EXPECT_EQ(r->shot(42).rgb(270, 200), kGreen) << what;
            ExpectRectangle(r->shot(43), kGreen, what + " frame 43");
            EXPECT_EQ(r->shot(43).rgb(270, 200), kWhite) << what;
        }
        ExpectRectangle(r->shot(150), kGreen, what + " frame 150");
        EXPECT_EQ(r->shot(150).rgb(270, 200), kWhite) << what << ": the change made during the movie was kept";
    }
}

TEST(Movies, MovieGetThroughARun) {
    KR_NEED_TEST_MOVIES();
    const char* script = R"(INT r[16]
*SYSTEM_START
MOVIEGET VOLUME RESULT=r[0]
MOVIEGET WIDTH RESULT=r[1]
MOVIE FILE="colours.mp4"
MOVIEGET WIDTH RESULT=r[2]
MOVIEGET HEIGHT RESULT=r[3]
MOVIE X=10 Y=20 WIDTH-=100 HEIGHT/=2 VOLUME=128
MOVIEGET X RESULT=r[4]
MOVIEGET Y RESULT=r[5]
MOVIEGET WIDTH RESULT=r[6]
MOVIEGET HEIGHT RESULT=r[7]
MOVIEGET VOLUME RESULT=r[8]
MOVIEGET PLAYING RESULT=r[9]
MOVIE PLAY=1
MOVIEGET PLAYING RESULT=r[10]
WAIT 60
MOVIEGET PLAYING RESULT=r[11]
WAIT 100
MOVIEGET PLAYING RESULT=r[12]
MOVIESTOP
MOVIEGET VOLUME RESULT=r[13]
MOVIEGET X RESULT=r[14]
MOVIE PLAY=2
MOVIEGET PLAYING RESULT=r[15]
WAIT 10000
)";
    auto r = RunMovie(script, {"colours.mp4"}, 180, "");
    ASSERT_EQ(r->run.result.exitCode, 0) << r->run.result.err;
    std::vector<int64_t> expected = {256, 0, 320, 240, 10, 20, 220, 120, 128, 0, 1, 1, 0, 256, 10, 0};
    EXPECT_EQ(VarInts(r->run.vars, 1000), expected);
}

// The tone at half the full scale, through the mixer at the movie's volume: level 256 is the
// full gain, 128 turns into -1204 hundredths of a decibel, a gain of 0.25, as for sounds. A
// movie without sound plays silently.
TEST(Movies, TheSoundPlaysAtTheMovieVolume) {
    KR_NEED_TEST_MOVIES();
    const double full = 0.5 * 32767 / std::sqrt(2.0);  // the tone's root mean square
    for (const char* file : {"colours.mpg", "colours.mp4", "colours.webm"}) {
        double levels[2] = {};
        for (int i = 0; i < 2; ++i) {
            const std::string volume = i == 0 ? "" : "VOLUME=128";
            TempDir out;
            auto r = RunMovie(PlayScript(file, volume), {file}, 140, "", {"--audio-out", (out / "mix.wav").string()});
            ASSERT_EQ(r->run.result.exitCode, 0) << file << r->run.result.err;
            Wav wav(out / "mix.wav");
            ASSERT_GT(wav.left.size(), 44100u * 2) << file;
            // Silence before the movie's frame (3, at 33 ms), the tone from 0.25 s to 1.75 s after.
            EXPECT_EQ(Wav::Rms(wav.left, 0, 1400), 0) << file;
            levels[i] = Wav::Rms(wav.left, 1455 + 11025, 66150);
            EXPECT_NEAR(Wav::Rms(wav.right, 1455 + 11025, 66150), levels[i], levels[i] * 0.01) << file << " both sides";
            EXPECT_LT(Wav::Rms(wav.left, 44100 * 2 + 4000, 4000), 10) << file << ": silence after the movie";
        }
        EXPECT_NEAR(levels[0], full, full * 0.05) << file << " at volume 256";
        EXPECT_NEAR(levels[1] / levels[0], 0.2512, 0.01) << file << " at volume 128";
    }
    TempDir out;
    auto r = RunMovie(PlayScript("silent.mp4"), {"silent.mp4"}, 80, "30", {"--audio-out", (out / "mix.wav").string()});
    ASSERT_EQ(r->run.result.exitCode, 0) << r->run.result.err;
    Wav wav(out / "mix.wav");
    EXPECT_EQ(Wav::Rms(wav.left, 0, wav.left.size()), 0);
    EXPECT_TRUE(Near(r->shot(30).rgb(96, 72), kGreen, 12)) << "the silent movie's lime picture";
    EXPECT_EQ(VarInts(r->run.vars, 1001).at(0), 61) << "one second: frames 3 to 63";
}

TEST(Movies, ARealMpegFileNobodyHereWrote) {
    KR_NEED_TEST_MOVIES();
    if (!fs::exists(kK3bMovie)) FAIL() << kK3bMovie << " is missing (scripts/setup.sh installs k3b-data)";
    // The whole screen; at frame 63 the movie is one second in. ffmpeg's own picture of that
    // second, scaled to the screen, is what the engine should show (up to the scalers' rounding).
    auto r = RunMovie(WithBackground("WAIT 2\nMOVIE FILE=\"k3bphotovcd.mpg\" PLAY=1\nWAIT 10000\n"), {kK3bMovie}, 64, "63");
    ASSERT_EQ(r->run.result.exitCode, 0) << r->run.result.err;
    Shot s = r->shot(63);
    ASSERT_TRUE(s.ok);
    RunResult ref = RunProgram(kFfmpeg, {"-hide_banner", "-loglevel", "error", "-i", kK3bMovie, "-vf",
                                         "select=eq(n\\,25),scale=320:240:flags=bilinear", "-frames:v", "1", "-f",
                                         "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
    ASSERT_EQ(ref.out.size(), 320u * 240 * 3);
    double total = 0;
    int far = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            uint32_t ours = s.rgb(x, y);
            const auto* p = reinterpret_cast<const uint8_t*>(ref.out.data()) + (y * 320 + x) * 3;
            uint32_t theirs = static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
            int d = 0;
            for (int shift : {0, 8, 16}) d = std::max(d, std::abs(int((ours >> shift) & 255) - int((theirs >> shift) & 255)));
            total += d;
            if (d > 48) ++far;
        }
    EXPECT_LT(total / (320 * 240), 4.0) << "the mean difference to ffmpeg's own picture";
    EXPECT_LT(far, 320 * 240 / 50) << "pixels far from ffmpeg's own picture";
    // The photo menu's lavender background, away from the text.
    EXPECT_TRUE(Near(s.rgb(300, 230), 0xE0E0F8, 24)) << Hex(s.rgb(300, 230));
}

// A file FFmpeg cannot read is error 101520 without stop, a missing name 101510: both printed,
// and the run goes on. A missing file, a folder or a pipe is 104060 with stop.
TEST(Movies, FailuresAreReportedAndOnlyAMissingFileStops) {
    KR_NEED_TEST_MOVIES();
    struct Case {
        std::string script;
        std::map<std::string, std::string> files;
        int exit;
        std::string error;
    };
    auto play = [](const std::string& name) {
        return "INT after = 0\n*SYSTEM_START\nMOVIE FILE=\"" + name + "\" PLAY=1\nafter = 1\nWAIT 5\nafter = 2\n";
    };
    std::vector<Case> cases = {
        {play("junk.mpg"), {{"junk.mpg", std::string(3000, 'x')}}, 0, "error 101520:"},
        {play("huge.y4m"), {{"huge.y4m", ReadFile(Movies() / "huge.y4m")}}, 0, "error 101520:"},
        {play("empty.y4m"), {{"empty.y4m", ReadFile(Movies() / "empty.y4m")}}, 0, "error 101520:"},
        {"INT after = 0\n*SYSTEM_START\nMOVIE PLAY=1\nafter = 1\nWAIT 5\nafter = 2\n", {}, 0, "error 101510:"},
        {play("missing.mpg"), {}, 2, "error 104060:"},
    };
    for (const Case& c : cases) {
        GameOptions options;
        options.frames = 10;
        options.project = kProject;
        options.files = c.files;
        GameRun run = RunGame(c.script, options);
        EXPECT_EQ(run.result.exitCode, c.exit) << c.script << run.result.err;
        EXPECT_NE(run.result.err.find(c.error), std::string::npos) << c.script << run.result.err;
        if (c.exit == 0) {
            EXPECT_EQ(VarInts(run.vars, 1000).at(0), 2) << "the run goes on: " << c.script;
            EXPECT_LT(run.result.maxResidentKb, 400 * 1024) << "a refused picture size allocates nothing large";
        }
    }
    // A folder and a pipe are no movie files.
    for (const char* kind : {"folder", "pipe"}) {
        TempDir dir;
        ASSERT_EQ(CompileGame(dir.path(), {{"main.krs", play("thing.mpg")}}, kProject).exitCode, 0);
        fs::path thing = dir / "game/thing.mpg";
        if (std::string(kind) == "folder") fs::create_directory(thing);
        else ASSERT_EQ(RunProgram("/usr/bin/mkfifo", {thing.string()}).exitCode, 0);
        RunResult r = RunProgram(KR_ENGINE_EXE, {(dir / "game").string(), "--headless", "--frames", "10"},
                                 {"XDG_RUNTIME_DIR=" + dir.path().string()}, 20000);
        EXPECT_EQ(r.exitCode, 2) << kind << r.err;
        EXPECT_NE(r.err.find("error 104060:"), std::string::npos) << kind << r.err;
    }
}

// No Flash player exists here: FLASH checks its file like MOVIE, says once per run that it
// cannot play it and goes on; FLASHGET answers as for a movie that never opened.
TEST(Movies, FlashSaysOnceThatItCannotPlayAndAnswersAsClosed) {
    const char* script = R"(INT r[6]
INT frame = 7, none = 5
STR user = "abc"
*SYSTEM_START
FLASH FILE="intro.swf" X=5 WIDTH=300 USERVALUE=9 PLAY=1
FLASH PLAY=1
FLASHGET PLAYING RESULT=r[0]
FLASHGET VARIABLE RESULT=r[1]
FLASHGET X RESULT=r[2]
FLASHGET WIDTH RESULT=r[3]
FLASHGET HEIGHT RESULT=r[4]
FLASHGET FRAMES RESULT=r[5]
FLASHGET FRAME RESULT=frame
FLASHGET USERVALUE RESULT=user
FLASHGET RESULT=none
FLASHCLOSE
WAIT 10000
)";
    GameOptions options;
    options.frames = 5;
    options.project = kProject;
    options.files = {{"intro.swf", "FWS\x09 not really a Flash movie"}};
    GameRun run = RunGame(script, options);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    const std::string said = "Flashムービーはこの環境では再生できません。";
    size_t first = run.result.err.find(said);
    EXPECT_NE(first, std::string::npos) << run.result.err;
    EXPECT_EQ(run.result.err.find(said, first + 1), std::string::npos) << "said once per run";
    EXPECT_EQ(VarInts(run.vars, 1000), (std::vector<int64_t>{0, 0, 5, 300, 240, 0}));
    EXPECT_EQ(VarInts(run.vars, 1001).at(0), 0) << "FRAME of a closed movie clears the destination";
    EXPECT_EQ(VarInts(run.vars, 1002).at(0), 5) << "no selector, nothing stored";
    EXPECT_EQ(VarValues(run.vars, 1003), "\"\"") << "a text destination is cleared to the empty text";

    options.files = {};
    GameRun missing = RunGame("*SYSTEM_START\nFLASH FILE=\"intro.swf\" PLAY=1\nWAIT 10000\n", options);
    EXPECT_EQ(missing.result.exitCode, 2) << missing.result.err;
    EXPECT_NE(missing.result.err.find("error 104060:"), std::string::npos) << missing.result.err;
    EXPECT_EQ(missing.result.err.find(said), std::string::npos);
}

}  // namespace
}  // namespace kr::test
