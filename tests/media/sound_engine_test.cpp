// The sound engine's pass, state machine, fades, loops and positions, driven in lockstep with
// the headless clock; and the level, pan and frequency formulas.
#include <gtest/gtest.h>

#include <cmath>

#include "media/sound_fixture.h"
#include "media/sound_mixer.h"

namespace kr::test {
namespace {

constexpr uint8_t kWav = 5;

TEST(SoundLevels, VolumePanAndFrequencyFormulas) {
    const std::pair<int32_t, int32_t> volumes[] = {{256, 0}, {128, -1204}, {64, -2408}, {2, -8428}, {1, -9632},
                                                   {0, -10000}, {-5, -10000}, {300, 0}};
    for (auto [level, hundredths] : volumes) EXPECT_EQ(VolumeOfLevel(level), hundredths) << level;
    const std::pair<int32_t, int32_t> pans[] = {{0, -10000}, {128, -1204}, {256, 0}, {384, 1204},
                                                {512, 10000}, {-1, 0}, {513, 0}};
    for (auto [pan, hundredths] : pans) EXPECT_EQ(PanOfSetting(pan), hundredths) << pan;
    const std::pair<int32_t, uint32_t> freqs[] = {{0, 22050}, {128, 33075}, {256, 44100}, {512, 66150},
                                                  {-3, 44100}, {600, 44100}};
    for (auto [factor, hz] : freqs) EXPECT_EQ(FrequencyOfSetting(44100, factor), hz) << factor;

    EXPECT_NEAR(GainOfVolume(-1204), 0.25, 0.001);
    EXPECT_EQ(GainOfVolume(0), 1.0f);
    EXPECT_EQ(GainOfVolume(-10000), 0.0f);
    float left, right;
    PanGains(PanOfSetting(0), left, right);
    EXPECT_EQ(left, 1.0f);
    EXPECT_EQ(right, 0.0f) << "pan 0 silences the right channel";
    PanGains(PanOfSetting(512), left, right);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(right, 1.0f);
}

TEST(SoundMixer, GainPanAndRate) {
    Mixer mixer;
    WaveFormat mono{1, 1, 44100, 88200, 2, 16, 0};
    auto v = mixer.createVoice(mono, 88200);
    std::vector<uint8_t> ones;
    for (int i = 0; i < 44100; ++i) Put16(ones, 8000);
    mixer.write(*v, 0, ones);
    mixer.play(*v);
    std::vector<int16_t> out(200);
    mixer.render(out.data(), 100);
    EXPECT_EQ(out[0], 8000) << "a mono stream at centre plays at full level on the left";
    EXPECT_EQ(out[1], 8000) << "... and on the right";
    mixer.setVolume(*v, VolumeOfLevel(128));
    mixer.setPan(*v, PanOfSetting(0));
    mixer.render(out.data(), 100);
    EXPECT_NEAR(out[0], 2000, 2);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(mixer.playCursor(*v), 400u);

    // Half the frequency consumes half the frames.
    mixer.setFrequency(*v, FrequencyOfSetting(44100, 0));
    mixer.render(out.data(), 100);
    EXPECT_EQ(mixer.playCursor(*v), 400u + 100u);
    EXPECT_NEAR(out[0], 2000, 2) << "a constant stays constant through the interpolation";
}

TEST(SoundLevels, BestWaveFormatName) {
    const std::pair<uint32_t, const char*> rows[] = {{0xFFF, "44.1kHz(16-bit)"}, {0x400, "44.1kHz(16-bit)"},
                                                     {0x100, "44.1kHz(8-bit)"},  {0x40, "22.05kHz(16-bit)"},
                                                     {0x10, "22.05kHz,(8-bit)"}, {0x4, "11.025kHz(16-bit)"},
                                                     {0x1, "11.025kHz(8-bit)"},  {0, "Disable"}};
    for (auto [bits, name] : rows) EXPECT_STREQ(BestWaveFormatName(bits), name) << bits;
}

struct EngineSound : SoundFixture {
    // A one-second 16-bit stereo ramp at 44,100 Hz, in the memory cache as "ramp.wav".
    EngineSound() { addFile("ramp.wav", MakeWav(2, 44100, 16, 44100, Ramp), kWav); }
    TreeItem* loaded(const std::string& name) {
        TreeItem* i = item(name);
        object(i).format = kFormatWav;
        request(i, ReqLoad, 0, "ramp.wav");
        EXPECT_EQ(object(i).state, SoundState::Loaded);
        return i;
    }
    // The left sample of ring frame `frame`.
    int16_t ringLeft(SoundObject& o, uint32_t frame) {
        const uint8_t* p = o.buffer->ring.data() + frame * 4;
        return static_cast<int16_t>(p[0] | p[1] << 8);
    }
};

TEST(SoundStates, StepThroughLoadPlayFadeStopAndUnload) {
    EngineSound f;
    TreeItem* i = f.loaded("a");
    SoundObject& o = f.object(i);
    EXPECT_EQ(o.length, 1000);
    EXPECT_EQ(o.endPoint, 1000);
    EXPECT_EQ(o.bufferSize, 352800);
    struct Step {
        uint8_t code;
        int32_t parameter;
        uint32_t runMs;
        SoundState state;
        int32_t level;
    };
    const Step steps[] = {
        {ReqPlay, 0, 16, SoundState::Playing, 256},    // no fade: full level at the next pass
        {ReqStop, 100, 48, SoundState::FadingOut, 256 - 48 * 2621 / 1024},
        {ReqPlay, 0, 0, SoundState::Fading, 134},      // during a fade-out: a fresh start
        {ReqStop, 0, 16, SoundState::Empty, 256},      // a stop without fade ends at once
    };
    for (const Step& s : steps) {
        f.request(i, s.code, s.parameter);
        f.run(s.runMs);
        EXPECT_EQ(o.state, s.state) << "after request " << int(s.code);
        EXPECT_EQ(o.level, s.level) << "after request " << int(s.code);
    }
    EXPECT_TRUE(o.image.empty()) << "the fade-out's end frees the image";
    EXPECT_EQ(f.engine.sound->mixer.voiceCount(), 1u) << "only the keep-alive stream remains";

    // A second load on a playing object unloads it first and loads in the next pass.
    f.request(i, ReqPlay, 0);
    EXPECT_EQ(o.state, SoundState::Fading);
    f.request(i, ReqLoad, 0, "ramp.wav");
    EXPECT_EQ(o.state, SoundState::Loaded);
    f.request(i, ReqUnload, 0);
    EXPECT_EQ(o.state, SoundState::Empty);
    EXPECT_TRUE(o.fileName.empty());
}

TEST(SoundFades, StartMiddleEndAndRestartMidway) {
    EngineSound f;
    TreeItem* i = f.loaded("a");
    SoundObject& o = f.object(i);
    f.request(i, ReqPlay, 1000);
    ASSERT_EQ(o.state, SoundState::Fading);
    uint32_t t0 = f.now();
    // slope = 256 * 1024 / 1000 = 262 per ms (of 1/1024 level).
    const std::pair<uint32_t, int32_t> fadeIn[] = {{0, 0}, {250, 63}, {500, 127}};
    for (auto [at, level] : fadeIn) {
        ASSERT_EQ(FadeObject(f.engine, i, t0 + at), 0);
        EXPECT_EQ(o.level, level) << at;
    }
    // Mid-way the target becomes 64: slope = (64 - 256) * 1024 / 1000 = -196 from level 127.
    f.request(i, ReqFadeTarget, 64);
    {
        std::lock_guard lock(f.engine.core.globalLock);
        ASSERT_EQ(HandleRequest(f.engine, i, ReqPlay, 1000, {}, t0 + 500), 1);
    }
    EXPECT_EQ(o.fadeSlope, -196);
    const std::pair<uint32_t, int32_t> restarted[] = {{600, 127 - 19}, {800, 127 - 57}, {834, 64}};
    for (auto [at, level] : restarted) {
        ASSERT_EQ(FadeObject(f.engine, i, t0 + at), 0);
        EXPECT_EQ(o.level, level) << at;
    }
    EXPECT_EQ(o.state, SoundState::Playing) << "the fade ends at its target";
    EXPECT_EQ(o.buffer->volume, VolumeOfLevel(64));

    // A fade-out from a playing level: slope = -64 * 1024 / 500 = -131.
    {
        std::lock_guard lock(f.engine.core.globalLock);
        ASSERT_EQ(HandleRequest(f.engine, i, ReqStop, 500, {}, t0 + 1000), 1);
    }
    ASSERT_EQ(FadeObject(f.engine, i, t0 + 1250), 0);
    EXPECT_EQ(o.level, 64 - 31);
    EXPECT_EQ(o.state, SoundState::FadingOut);
    ASSERT_EQ(FadeObject(f.engine, i, t0 + 1500), 0);
    EXPECT_EQ(o.level, 1) << "the truncated slope is one step short at the fade's duration";
    EXPECT_EQ(o.state, SoundState::FadingOut);
    ASSERT_EQ(FadeObject(f.engine, i, t0 + 1510), 0);
    EXPECT_EQ(o.state, SoundState::Empty);
    EXPECT_EQ(o.level, 256) << "an ended fade-out leaves the level for the next start";
}

TEST(SoundPositions, StartEndAndLoopStartShapeTheStream) {
    EngineSound f;
    struct Case {
        int32_t start, end, loopStart;
        int64_t silenceFrames;      // lead-in silence
        uint32_t firstFrame;        // the first frame of sound
        uint32_t framesToLoop;      // frames played before the first loop
        uint32_t loopFrame;         // the frame the loop goes back to
    };
    const Case cases[] = {
        {0, 1000, 0, 0, 0, 44100, 0},
        {-500, 1000, 0, 22050, 0, 44100, 0},      // half a second of silence first
        {250, 1000, 0, 0, 11025, 33075, 0},
        {5000, 1000, 0, 0, 0, 44100, 0},          // beyond the length: from the start
        {0, 500, 250, 0, 0, 22050, 11025},        // end point and loop start
        {0, 500, 700, 0, 0, 22050, 0},            // a loop start beyond the end loops from 0
    };
    for (const Case& c : cases) {
        TreeItem* i = f.loaded("p" + std::to_string(&c - cases));
        SoundObject& o = f.object(i);
        f.request(i, ReqStart, c.start);
        f.request(i, ReqEnd, c.end);
        f.request(i, ReqLoopStart, c.loopStart);
        f.request(i, ReqPlay, 0);
        ASSERT_EQ(o.state, SoundState::Fading);
        // The first half of the ring: silence, the sound from its first frame, the loop.
        uint32_t at = 0;
        for (; at < c.silenceFrames; ++at) ASSERT_EQ(f.ringLeft(o, at), 0) << at;
        uint32_t frame = c.firstFrame;
        for (uint32_t n = 0; n < c.framesToLoop && at < 44100; ++n, ++at, ++frame)
            ASSERT_EQ(f.ringLeft(o, at), Ramp(frame, 0)) << "case " << (&c - cases) << " frame " << at;
        if (at < 44100) {
            EXPECT_EQ(f.ringLeft(o, at), Ramp(c.loopFrame, 0)) << "case " << (&c - cases);
        }
        f.request(i, ReqUnload, 0);
    }
}

TEST(SoundLoops, LoopLimitEndsTheSoundAfterItsPasses) {
    EngineSound f;
    f.addFile("short.wav", MakeWav(2, 44100, 16, 4410, Ramp), kWav);  // 100 ms
    TreeItem* i = f.item("s");
    SoundObject& o = f.object(i);
    o.format = kFormatWav;
    f.request(i, ReqLoad, 0, "short.wav");
    o.loopLimit = 3;
    f.request(i, ReqLoops, 3);
    f.request(i, ReqPlay, 0);
    f.run(160);
    EXPECT_EQ(o.loopCounter, 1);
    f.run(100);
    EXPECT_EQ(o.loopCounter, 2);
    EXPECT_NE(o.state, SoundState::Empty);
    f.run(64);
    EXPECT_EQ(o.state, SoundState::Empty) << "three passes, then the object is empty";
    EXPECT_TRUE(o.image.empty());
    EXPECT_EQ(o.loopLimit, 0);
    // The decoder stopped after three passes: silence follows in the mix.
    const auto& mix = f.engine.sound->captured;
    ASSERT_GE(mix.size(), 44100u * 2 * 320 / 1000);
    int64_t loud = 0;
    for (size_t k = 44100 * 2 * 310 / 1000; k < 44100 * 2 * 320 / 1000; ++k) loud += mix[k] != 0;
    EXPECT_EQ(loud, 0);
}

TEST(SoundGroups, GroupLevelEnableAndPause) {
    EngineSound f;
    TreeItem* group = CreateNamedNode(f.engine.errors, f.engine.trees.sounds.root.get(), "S0/g", true, 1);
    group->payload = std::make_unique<SoundObject>();
    TreeItem* i = CreateNamedNode(f.engine.errors, f.engine.trees.sounds.root.get(), "S0/g/a", false, 1);
    i->payload = std::make_unique<SoundObject>();
    SoundObject& o = f.object(i);
    o.format = kFormatWav;
    f.request(i, ReqLoad, 0, "ramp.wav");
    f.request(i, ReqPlay, 0);
    f.run(16);
    f.request(group, ReqVolume, 128);
    EXPECT_EQ(EffectiveLevel(i), 128);
    EXPECT_EQ(o.buffer->volume, -1204);
    f.object(group).enable = 0;
    f.request(group, ReqVolume, 128);
    EXPECT_EQ(o.buffer->volume, -10000) << "a disabled group silences its members";
    f.object(group).enable = 1;
    f.request(group, ReqVolume, 256);

    // Pausing the group suspends its member; resuming continues where it stopped.
    f.run(200);
    f.request(group, ReqPause, 1);
    EXPECT_TRUE(o.suspended);
    EXPECT_EQ(o.buffer, nullptr);
    int64_t played = o.bytesPlayed;
    f.run(500);
    EXPECT_EQ(o.bytesPlayed, played) << "nothing plays while paused";
    f.request(group, ReqPause, 0);
    EXPECT_FALSE(o.suspended);
    ASSERT_NE(o.buffer, nullptr);
    // It resumes at the millisecond it reached.
    EXPECT_EQ(f.ringLeft(o, 0), Ramp(static_cast<uint32_t>(played * 1000 / 176400 * 44100 / 1000), 0));
}

TEST(SoundRing, AFullRingLosesNothing) {
    EngineSound f;
    TreeItem* i = f.loaded("a");
    // More requests than the ring holds: the enqueue waits for room (served in lockstep).
    for (int k = 0; k < 1500; ++k) EnqueueRequest(f.engine, i, ReqVolume, k % 256);
    f.request(i, ReqNop, 0);
    EXPECT_EQ(f.object(i).level, 1499 % 256);
    EXPECT_TRUE(f.engine.sound->ringFullReported);
}

}  // namespace
}  // namespace kr::test
