#pragma once
// WAV images made in the tests, and an in-process engine with the sound engine running in
// lockstep with its virtual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "media/sound_engine.h"

namespace kr::test {

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
inline void PutTag(std::vector<uint8_t>& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(tag[i]));
}

// A PCM WAV image; `sample(frame, channel)` gives each 16-bit sample (8-bit files take its
// high byte + 128).
inline std::vector<uint8_t> MakeWav(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t frames,
                                    const std::function<int16_t(uint32_t, int)>& sample) {
    uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    uint32_t dataSize = frames * block;
    std::vector<uint8_t> b;
    PutTag(b, "RIFF");
    Put32(b, 36 + dataSize);
    PutTag(b, "WAVE");
    PutTag(b, "fmt ");
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * block);
    Put16(b, block);
    Put16(b, bits);
    PutTag(b, "data");
    Put32(b, dataSize);
    for (uint32_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            int16_t s = sample(f, c);
            if (bits == 8) b.push_back(static_cast<uint8_t>((s >> 8) + 128));
            else Put16(b, static_cast<uint16_t>(s));
        }
    return b;
}

// A ramp that tells frames apart: frame f holds f % 20000 + 1 on the left, its negation on
// the right.
inline int16_t Ramp(uint32_t frame, int channel) {
    int16_t v = static_cast<int16_t>(frame % 20000 + 1);
    return channel == 0 ? v : static_cast<int16_t>(-v);
}

// An engine with sound on, headless: files come from memory-cache group 1.
struct SoundFixture {
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};

    SoundFixture() {
        engine.config.useDirectSound = 1;
        EXPECT_EQ(BuildObjectTrees(engine), 0);
        EXPECT_EQ(SoundProbe(engine), 0);
        EXPECT_EQ(StartSound(engine), 0);
        engine.sound->capture = true;
    }
    ~SoundFixture() { StopSound(engine); }

    void addFile(const std::string& name, std::vector<uint8_t> bytes, uint8_t kind) {
        engine.files.memoryCache[0].push_back({name, std::move(bytes), kind});
    }
    // A sound item under S0 with a fresh object.
    TreeItem* item(const std::string& name) {
        TreeItem* i = CreateNamedNode(engine.errors, engine.trees.sounds.root.get(), "S0/" + name, false, 1);
        i->payload = std::make_unique<SoundObject>();
        return i;
    }
    SoundObject& object(TreeItem* i) { return *SoundObjectOf(i); }
    // Queues a request and serves the ring at the current time.
    void request(TreeItem* i, uint8_t code, int32_t parameter, std::string_view name = {}) {
        WaitRequest(engine, EnqueueRequest(engine, i, code, parameter, name));
    }
    uint32_t now() { return engine.platform.ticks(); }
    // Advances the virtual clock by `ms` in frames of at most 16 ms, running each frame's sound.
    void run(uint32_t ms) {
        while (ms > 0) {
            uint32_t step = std::min<uint32_t>(ms, 16);
            engine.platform.sleep(step);
            SoundFrame(engine);
            ms -= step;
        }
    }
};

}  // namespace kr::test
