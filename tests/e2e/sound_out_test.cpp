// Scripts with sound played headless: their --audio-out analysed sample by sample.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "krcom/run_game.h"
#include "media/sound_fixture.h"

namespace kr::test {
namespace {

// The project turns on the sound device; without use_sound_device = 1 the mix written is silent.
const char* kProject = "width = 320\nheight = 240\ntitle = \"音\"\nscripts = main.krs\nuse_sound_device = 1\n";

// The run's result, the WAV's samples split into channels, and its raw bytes, which
// StartsAtItsFrameForItsLengthAtFullLevel compares between two runs.
struct AudioOut {
    GameRun run;
    std::vector<int16_t> left, right;
    std::string bytes;
};

// Runs `script` for `frames` frames with the files given; reads back the WAV written.
AudioOut PlayHeadless(const std::string& script, int frames, std::map<std::string, std::string> files = {},
                      const std::string& project = kProject) {
    TempDir out;
    AudioOut a;
    GameOptions options;
    options.frames = frames;
    options.files = std::move(files);
    options.project = project;
    options.args = {"--audio-out", (out / "mix.wav").string()};
    a.run = RunGame(script, options);
    a.bytes = ReadFile(out / "mix.wav");
    // Without a full 44-byte header no samples are read: left and right stay empty and the
    // caller's size checks fail.
    if (a.bytes.size() < 44) return a;
    EXPECT_EQ(a.bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(a.bytes.substr(8, 8), "WAVEfmt ");
    // Each stereo frame is 4 bytes, left then right, each little-endian signed 16-bit. The i + 3
    // bound drops a trailing partial frame.
    for (size_t i = 44; i + 3 < a.bytes.size(); i += 4) {
        auto s16 = [&](size_t at) {
            return static_cast<int16_t>(static_cast<uint8_t>(a.bytes[at]) | static_cast<uint8_t>(a.bytes[at + 1]) << 8);
        };
        a.left.push_back(s16(i));
        a.right.push_back(s16(i + 2));
    }
    return a;
}

std::string ToString(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A quarter second of a constant 10000, mono, 16-bit, 44,100 Hz.
std::string Tone() {
    return ToString(MakeWav(1, 44100, 16, 11025, [](uint32_t, int) -> int16_t { return 10000; }));
}

// A first of -1 means no sample was non-zero.
struct Span {
    int64_t first = -1, count = 0;
};
Span NonZero(const std::vector<int16_t>& samples) {
    Span s;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0) {
            if (s.first < 0) s.first = static_cast<int64_t>(i);
            ++s.count;
        }
    return s;
}

// Script puts extra SOUND arguments in place of %s. t records TIMER[0] in milliseconds at frame 5,
// where the sound starts, and WAIT 1000 outlasts every run, so the frame limit ends it.
const char* kStartAtFrame5 = R"(*SYSTEM_START
INT t = 0
INT on = 0
INT len = 0
WAIT 5
t = TIMER[0]
SOUND NAME="a" FILE="tone" LOOP=1 %s PLAY=1
SOUNDGET NAME="a" PLAYING RESULT=on
SOUNDGET NAME="a" LENGTH RESULT=len
WAIT 1000
)";

// Only the first %s is replaced, and the format must contain one.
std::string Script(const char* format, const std::string& args) {
    std::string s = format;
    return s.replace(s.find("%s"), 2, args);
}

TEST(SoundOut, StartsAtItsFrameForItsLengthAtFullLevel) {
    AudioOut a = PlayHeadless(Script(kStartAtFrame5, ""), 40, {{"tone.wav", Tone()}});
    ASSERT_EQ(a.run.result.exitCode, 0) << a.run.result.err;
    int64_t t = VarInts(a.run.vars, 1000).at(0);
    EXPECT_EQ(VarInts(a.run.vars, 1001).at(0), 1) << "PLAYING right after PLAY=1";
    // LENGTH is in milliseconds: 11025 frames at 44,100 Hz is 250.
    EXPECT_EQ(VarInts(a.run.vars, 1002).at(0), 250);
    EXPECT_GT(t, 0);
    // 40 frames at 60 per second: the whole run's mix from frame 0.
    EXPECT_NEAR(static_cast<double>(a.left.size()), 40 * 44100.0 / 60, 44.1 * 17);
    Span left = NonZero(a.left), right = NonZero(a.right);
    // The sound's first sample sits at t ms times 44.1, truncated: t = 83 would give 3660.
    EXPECT_EQ(left.first, t * 44100 / 1000) << "the sound starts at its frame's time";
    EXPECT_EQ(left.count, 11025) << "for exactly its length";
    EXPECT_EQ(right.first, left.first);
    EXPECT_EQ(right.count, left.count) << "a mono sound at centre plays on both channels";
    EXPECT_EQ(a.left[left.first], 10000);
    EXPECT_EQ(a.right[left.first + 5000], 10000) << "at full level";

    // A second identical run must give identical bytes, so the mix may depend on nothing but the
    // script and its frames.
    AudioOut again = PlayHeadless(Script(kStartAtFrame5, ""), 40, {{"tone.wav", Tone()}});
    EXPECT_TRUE(again.bytes == a.bytes) << "the same run gives the same bytes";
}

TEST(SoundOut, LevelPanAndFrequency) {
    struct Case {
        const char* args;
        int64_t count;
        int16_t left, right;
    };
    // Counts follow from the playback speed: half speed doubles 11025 to 22050, and one and a half
    // times gives 11025 / 1.5 = 7350.
    const Case cases[] = {
        {"VOLUME=128", 11025, 2500, 2500},    // level 128: -1204 hundredths of a decibel, a gain of 0.25
        {"PAN=0", 11025, 10000, 0},           // pan 0 silences the right channel
        {"PAN=512 VOLUME=128", 11025, 0, 2500},
        {"FREQ=0", 22050, 10000, 10000},      // frequency 0 plays at half speed
        {"FREQ=512", 7350, 10000, 10000},     // 512 at one and a half times
    };
    for (const Case& c : cases) {
        AudioOut a = PlayHeadless(Script(kStartAtFrame5, c.args), 60, {{"tone.wav", Tone()}});
        ASSERT_EQ(a.run.result.exitCode, 0) << c.args << a.run.result.err;
        // The channel expected to sound is measured; for PAN=512 the left should be silent, so the
        // right is used.
        const std::vector<int16_t>& loud = c.left != 0 ? a.left : a.right;
        Span s = NonZero(loud);
        EXPECT_NEAR(s.count, c.count, 3) << c.args;
        // Levels are read at the middle of the sound, away from the first and last samples.
        int64_t mid = s.first + s.count / 2;
        EXPECT_NEAR(a.left[mid], c.left, 1) << c.args;
        EXPECT_NEAR(a.right[mid], c.right, 1) << c.args;
        // A channel expected silent must have no non-zero sample at all, not just at the middle.
        if (c.right == 0) {
            EXPECT_EQ(NonZero(a.right).count, 0) << c.args;
        }
    }
}

TEST(SoundOut, ALevelSetInAFrameAppliesFromThatFramesTime) {
    const char* script = R"(*SYSTEM_START
INT t = 0
SOUND NAME="a" FILE="tone" PLAY=1
WAIT 7
t = TIMER[0]
SOUND NAME="a" VOLUME=128
WAIT 1000
)";
    AudioOut a = PlayHeadless(script, 20, {{"tone.wav", Tone()}});
    ASSERT_EQ(a.run.result.exitCode, 0) << a.run.result.err;
    // The sample index of the frame where VOLUME=128 was set: t ms times 44.1.
    int64_t at = VarInts(a.run.vars, 1000).at(0) * 44100 / 1000;
    ASSERT_GT(static_cast<int64_t>(a.left.size()), at + 100);
    // Full level up to the last sample before that time, and a quarter from that very sample, so a
    // change applies at its frame's time and not at the next mix pass.
    EXPECT_EQ(a.left[at - 1], 10000);
    EXPECT_EQ(a.left[at], 2500);
    EXPECT_EQ(a.right[at + 99], 2500);
}

}  // namespace
}  // namespace kr::test
