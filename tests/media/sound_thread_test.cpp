// The sound thread with a device that pulls on its own thread, as SDL's does: requests are
// served by the thread, positions follow what the device really took.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media/sound_fixture.h"
#include "test_support.h"

namespace kr::test {
namespace {

// Pulls 256 frames every millisecond from its own thread until destroyed.
class PullingDevice final : public AudioDevice {
public:
    // The thread starts in the member initializer; pulled_ and stop_ are declared before thread_,
    // so both exist before the thread first reads them.
    explicit PullingDevice(AudioSource& source)
        : thread_([this, &source] {
              // 512 samples are 256 frames of two channels.
              std::vector<int16_t> out(512);
              while (!stop_) {
                  source.renderAudio(out.data(), 256);
                  pulled_ += 256;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    // stop_ is set before the join so the loop ends within about a millisecond; the source must
    // stay alive until this returns.
    ~PullingDevice() override {
        stop_ = true;
        thread_.join();
    }
    // Not lockstep: the device pulls on its own, so the engine's advance calls have nothing to do.
    bool lockstep() const override { return false; }
    void advance(size_t) override {}
    std::atomic<uint64_t> pulled_{0};

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(SoundThread, ServesRequestsAndTracksWhatTheDevicePlayed) {
    auto platform = CreateHeadlessPlatform();
    Engine engine(*platform);
    engine.config.useDirectSound = 1;
    ASSERT_EQ(BuildObjectTrees(engine), 0);
    ASSERT_EQ(SoundProbe(engine), 0);
    // The device is swapped in after the probe and before StartSound, so the sound thread starts
    // with it.
    engine.sound->device = std::make_unique<PullingDevice>(*engine.sound);
    engine.sound->lockstep = false;
    ASSERT_EQ(StartSound(engine), 0);
    // Three seconds of 16-bit stereo ramp at 44,100 Hz, so the sound keeps playing through every
    // wait below.
    engine.files.memoryCache[0].push_back({"ramp.wav", MakeWav(2, 44100, 16, 44100 * 3, Ramp), 5});

    TreeItem* item;
    {
        // The sound thread is already running, so the tree is changed under the global lock it
        // also takes.
        std::lock_guard lock(engine.core.globalLock);
        item = CreateNamedNode(engine.errors, engine.trees.sounds.root.get(), "S0/a", false, 1);
        auto object = std::make_unique<SoundObject>();
        object->format = kFormatWav;
        item->payload = std::move(object);
    }
    SoundObject& o = *SoundObjectOf(item);
    WaitRequest(engine, EnqueueRequest(engine, item, ReqLoad, 0, "ramp.wav"));
    WaitRequest(engine, EnqueueRequest(engine, item, ReqPlay, 0));
    auto played = [&] {
        std::lock_guard lock(engine.core.globalLock);
        return o.bytesPlayed;
    };
    // 44100 × 4 / 5 = 35,280 bytes, a fifth of a second of 4-byte frames.
    EXPECT_TRUE(WaitFor([&] { return played() > 44100 * 4 / 5; }, 10000)) << "the thread tracks the device";
    WaitRequest(engine, EnqueueRequest(engine, item, ReqPause, 1));
    int64_t paused = played();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // While paused the count does not move at all during 30 ms of device pulls.
    EXPECT_EQ(played(), paused);
    WaitRequest(engine, EnqueueRequest(engine, item, ReqPause, 0));
    // After resuming, 44100 × 4 / 10 = 17,640 more bytes, a tenth of a second, must be counted.
    EXPECT_TRUE(WaitFor([&] { return played() > paused + 44100 * 4 / 10; }, 10000));
    WaitRequest(engine, EnqueueRequest(engine, item, ReqUnload, 0));
    {
        std::lock_guard lock(engine.core.globalLock);
        EXPECT_EQ(o.state, SoundState::Empty);
    }
    engine.core.quitRequested.set();
    StopSound(engine);
    // The thread clears soundThreadMark as it ends; StopSound returns only after that.
    EXPECT_EQ(engine.core.soundThreadMark, 0) << "the thread ended and said so";
}

}  // namespace
}  // namespace kr::test
