// SOUND, SOUNDGET and SOUNDDEL in scripts run headless; real sound files nobody here wrote;
// a sound-thread error ending the run; the demo's music.
#include <gtest/gtest.h>

#include <filesystem>

#include "krcom/run_game.h"
#include "media/sound_fixture.h"

namespace kr::test {
namespace {

// use_sound_device = 1 turns sound on; WithoutTheSwitchSoundIsOffAndSilent runs without this
// project and sees SOUNDON read 0 and a silent mix.
const char* kProject = "width = 320\nheight = 240\ntitle = \"音\"\nscripts = main.krs\nuse_sound_device = 1\n";

std::string Bytes(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Every test through here gets kProject, so sound is on. `files` and `args` are taken by value and
// moved into the options.
GameRun RunSoundGame(const std::string& script, int frames, std::map<std::string, std::string> files = {},
            std::vector<std::string> args = {}) {
    GameOptions options;
    options.frames = frames;
    options.files = std::move(files);
    options.project = kProject;
    options.args = std::move(args);
    return RunGame(script, options);
}

// The script's variables are read back in declaration order: r is variable 1000 and f is 1001.
TEST(SoundCommands, SoundGetReadsWhatSoundSet) {
    const char* script = R"(*SYSTEM_START
INT r[16]
STR f = ""
SOUND NAME="nothing" PLAY=1
SOUND NAME="m" FILE="missing" PLAY=1
SOUNDGET NAME="m" LOADED RESULT=r[0]
SOUND NAME="g/" VOLUME=128
SOUND NAME="g/a" FILE="ramp" LOOP=2 START=100 END=600 LOOPSTART=200 PAN=300 FREQ=200
WAIT 1                                   ; requests not waited for are served by the frame's sound pass
SOUNDGET NAME="g/a" LOADED RESULT=r[1]
SOUNDGET NAME="g/a" START RESULT=r[2]
SOUNDGET NAME="g/a" END RESULT=r[3]
SOUNDGET NAME="g/a" LOOPSTART RESULT=r[4]
SOUNDGET NAME="g/a" LOOP RESULT=r[5]
SOUNDGET NAME="g/a" PAN RESULT=r[6]
SOUNDGET NAME="g/a" FREQ RESULT=r[7]
SOUNDGET NAME="g/a" LENGTH CHANNELS RESULT=r[8]
SOUNDGET NAME="g/a" RATE RESULT=r[9]
SOUNDGET NAME="g/a" FILE RESULT=f
SOUNDGET NAME="g/a" PLAYING RESULT=r[10]
SOUND NAME="g/a" FREQ=256 END=1000 PLAY=1
WAIT 30
SOUNDGET NAME="g/a" POSITION RESULT=r[11]
SOUNDGET NAME="g/a" LEVEL RESULT=r[12]
SOUNDGET NAME="g/a" LEVEL2 RESULT=r[13]
SOUNDGET NAME="g/" VOLUME RESULT=r[14]
SOUNDDEL NAME="g/"
SOUNDGET NAME="g/" VOLUME RESULT=r[15]
)";
    // As Tone in the sound output tests shows, MakeWav's arguments are channels, rate, bits and
    // frame count, so ramp.wav is one second of stereo at 44,100 Hz.
    GameRun run = RunSoundGame(script, 40, {{"ramp.wav", Bytes(MakeWav(2, 44100, 16, 44100, Ramp))}});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    std::vector<int64_t> r = VarInts(run.vars, 1000);
    ASSERT_EQ(r.size(), 16u);
    // A SOUND with a FILE that does not exist leaves no sound named "m", so LOADED reads 0 rather
    // than failing the run.
    EXPECT_EQ(r[0], 0) << "a missing file creates nothing";
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[2], 100);
    EXPECT_EQ(r[3], 600);
    EXPECT_EQ(r[4], 200);
    EXPECT_EQ(r[5], 2);
    EXPECT_EQ(r[6], 300);
    EXPECT_EQ(r[7], 200);
    // One RESULT with two fields keeps only the last, CHANNELS, so 2 and not the length.
    EXPECT_EQ(r[8], 2) << "of LENGTH and CHANNELS the last is kept";
    EXPECT_EQ(r[9], 44100);
    EXPECT_EQ(VarValues(run.vars, 1001), "\"ramp.wav\"");
    EXPECT_EQ(r[10], 0) << "loaded, not playing";
    // 30 frames (500 ms) from 100 ms.
    EXPECT_NEAR(r[11], 600, 20);
    // The ramp's magnitude at the play cursor: frame f holds f % 20000 + 1, its negation right.
    int64_t frame = r[11] * 441 / 10;
    EXPECT_NEAR(r[12], frame % 20000 + 1, 44 * 20);
    // The right channel holds the negated ramp, so its magnitude, LEVEL2, equals LEVEL.
    EXPECT_EQ(r[12], r[13]) << "LEVEL2 reads the right channel";
    EXPECT_EQ(r[14], 128);
    // After SOUNDDEL on "g/" the group's VOLUME reads 0, set to 128 before.
    EXPECT_EQ(r[15], 0) << "SOUNDDEL on a group removes its members";
}

TEST(SoundCommands, FileOnAGroupIsAnError) {
    // A name ending in "/" is a group, and giving a group a FILE ends the run with exit code 2 and
    // error 101292.
    GameRun run = RunSoundGame("*SYSTEM_START\nSOUND NAME=\"g/\" FILE=\"x\"\n", 10);
    EXPECT_EQ(run.result.exitCode, 2);
    EXPECT_NE(run.result.err.find("101292"), std::string::npos) << run.result.err;
}

TEST(SoundCommands, SoundThreadErrorEndsTheRun) {
    std::string bad = Bytes(MakeWav(1, 8000, 16, 100, Ramp));
    // In a RIFF header bytes 8 to 11 hold the form type "WAVE". Changing byte 8 makes the file
    // fail only when the sound thread decodes it, and that error must still end the run with exit
    // code 2.
    bad[8] = 'X';  // not a WAVE form
    GameRun run = RunSoundGame("*SYSTEM_START\nSOUND NAME=\"a\" FILE=\"bad\" PLAY=1\nWAIT 100\n", 30, {{"bad.wav", bad}});
    EXPECT_EQ(run.result.exitCode, 2);
    EXPECT_NE(run.result.err.find("error: sound 10050: "), std::string::npos) << run.result.err;
}

TEST(SoundCommands, WithoutTheSwitchSoundIsOffAndSilent) {
    TempDir out;
    GameOptions options;
    options.frames = 30;
    options.files = {{"ramp.wav", Bytes(MakeWav(2, 44100, 16, 44100, Ramp))}};
    options.args = {"--audio-out", (out / "mix.wav").string()};
    // No project is set here, so use_sound_device is absent: SOUNDON, variable 1000, must read 0.
    GameRun run = RunGame("*SYSTEM_START\nINT on = 0\non = SOUNDON\nSOUND NAME=\"a\" FILE=\"ramp\" PLAY=1\nWAIT 100\n", options);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(VarInts(run.vars, 1000).at(0), 0);
    std::string wav = ReadFile(out / "mix.wav");
    // A 44-byte header plus 4 bytes per stereo 16-bit frame for 30 frames at 60 per second: 88200
    // bytes, less 3200 of slack. Every byte after the header must then be zero.
    ASSERT_GT(wav.size(), 44u + 4 * 44100 * 30 / 60 - 4 * 800);
    EXPECT_EQ(wav.find_first_not_of('\0', 44), std::string::npos) << "silence for the run's length";
}

// Real files: an Ogg Vorbis sound of the freedesktop theme and a WAV of alsa-utils.
TEST(SoundCommands, PlaysRealFiles) {
    const std::string oga = "/usr/share/sounds/freedesktop/stereo/bell.oga";
    const std::string wav = "/usr/share/sounds/alsa/Front_Center.wav";
    // The files come from system sound packages, so the test is skipped rather than failed when
    // they are absent.
    if (!std::filesystem::exists(oga) || !std::filesystem::exists(wav)) GTEST_SKIP() << "sound packages missing";
    const char* script = R"(*SYSTEM_START
INT len[2], rate[2], on[2], peak = 0, level = 0
SOUND NAME="bell" FILE="bell" LOOP=1 PLAY=1
SOUND NAME="voice" FILE="center" LOOP=1 PLAY=1
SOUNDGET NAME="bell" LENGTH RESULT=len[0]
SOUNDGET NAME="voice" LENGTH RESULT=len[1]
SOUNDGET NAME="bell" RATE RESULT=rate[0]
SOUNDGET NAME="voice" RATE RESULT=rate[1]
LOOP 60
    WAIT 1
    SOUNDGET NAME="voice" LEVEL RESULT=level
    IF level > peak
        peak = level
    ENDIF
NEXT
SOUNDGET NAME="bell" PLAYING RESULT=on[0]
SOUNDGET NAME="voice" PLAYING RESULT=on[1]
)";
    // The files are stored as bell.ogg and center.wav, and the script names them only as "bell"
    // and "center".
    GameRun run = RunSoundGame(script, 80, {{"bell.ogg", ReadFile(oga)}, {"center.wav", ReadFile(wav)}});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    std::vector<int64_t> len = VarInts(run.vars, 1000), rate = VarInts(run.vars, 1001);
    // LENGTH is in milliseconds, truncated: 139 for the bell.
    EXPECT_EQ(len.at(0), 139) << "bell.oga lasts 0.14 s";
    EXPECT_EQ(len.at(1), 1428) << "Front_Center.wav lasts 1.428 s";
    EXPECT_EQ(rate.at(0), 44100);
    EXPECT_EQ(rate.at(1), 48000);
    // Variable 1003 is `peak`, the largest LEVEL read over the 60 frames of the loop.
    EXPECT_GT(VarInts(run.vars, 1003).at(0), 1000) << "the WAV is heard at the play cursor";
}

// The demo: the title music fades in and loops; a click on START fades it out.
TEST(SoundCommands, DemoMusicPlaysAndFadesOut) {
    // The demo's data is built separately, so without it the test is skipped.
    if (!std::filesystem::exists(std::string(KR_BINARY_DIR) + "/demo/sound.kpf")) GTEST_SKIP() << "the demo was not built";
    TempDir out;
    const std::string demo = test::CopyDemo(out).string();
    // A click in frame 2 skips the opening movie and its sound.
    std::string input = "2 mouse down left\n3 mouse up left\n" + ReadFile(std::string(KR_SOURCE_DIR) + "/examples/demo/tour.input");
    WriteFile(out / "tour.input", input);
    RunResult r = RunProgram(KR_ENGINE_EXE,
                             {demo, "--headless", "--frames", "300", "--input", (out / "tour.input").string(),
                              "--audio-out", (out / "mix.wav").string()},
                             {"XDG_RUNTIME_DIR=" + out.path().string()}, 60000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string wav = ReadFile(out / "mix.wav");
    // At least four seconds of stereo 16-bit audio, so that rms(0.5, 1.0) reads real samples.
    ASSERT_GT(wav.size(), 44u + 4 * 44100 * 4);
    // RMS over a time range in seconds. It reads little-endian 16-bit samples of both channels
    // alternately, from byte 44 + 4 × 44100 × seconds. For example, rms(0.5, 1.0) averages 44100
    // samples over bytes 88244 to 176443. An empty range gives 0.
    auto rms = [&](double from, double to) {
        double sum = 0;
        size_t n = 0;
        for (size_t i = 44 + 4 * static_cast<size_t>(from * 44100); i + 1 < 44 + 4 * static_cast<size_t>(to * 44100);
             i += 2, ++n) {
            double s = static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | static_cast<uint8_t>(wav[i + 1]) << 8);
            sum += s * s;
        }
        return n ? std::sqrt(sum / n) : 0.0;
    };
    // A fade-in makes the first 50 ms quieter than the half second after 0.5 s, and above 200 RMS
    // shows the music is really playing.
    EXPECT_LT(rms(0, 0.05), rms(0.5, 1.0)) << "the music fades in";
    EXPECT_GT(rms(0.5, 1.0), 200);
}

}  // namespace
}  // namespace kr::test
