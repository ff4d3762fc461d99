// The movie player's threads driven directly: lockstep gives the same pictures and samples every
// time, real time never waits and still ends, and a player destroyed while its threads run
// stops them. These tests also run under ThreadSanitizer (scripts/test.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "media/movie_fixture.h"
#include "media/movie_player.h"
#include "platform/host.h"

namespace kr::test {
namespace {

HostServices& Host() {
    static std::unique_ptr<HostServices> host = CreateHostServices();
    return *host;
}

uint32_t RealMs(void*) { return Host().realTicks(); }

std::unique_ptr<MoviePlayer> OpenPlayer(const std::string& name, std::string& error) {
    auto decoder = std::make_unique<MovieDecoder>();
    if (!decoder->open(Host().openPlainFile((Movies() / name).string()), MovieLimits{}, true, error)) return nullptr;
    return std::make_unique<MoviePlayer>(std::move(decoder));
}

uint32_t Checksum(const std::vector<uint8_t>& bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

struct Played {
    std::vector<std::pair<int64_t, uint32_t>> pictures;  // time, checksum
    std::vector<int16_t> samples;
    int frames = 0;  // frame ticks until finished
};

// 60 ticks a second: the sound of each tick, then the picture, as the engine's frame tick does.
Played PlayLockstep(const std::string& name) {
    Played p;
    std::string error;
    auto player = OpenPlayer(name, error);
    EXPECT_TRUE(player) << error;
    if (!player) return p;
    player->setTargetSize(32, 24);
    player->start(true, true, &RealMs, nullptr);
    int16_t buffer[2 * 800];
    for (int k = 0; k < 600; ++k) {
        const int64_t t = k * 1'000'000'000LL / 60;
        const size_t want = static_cast<size_t>((k + 1) * 44100LL / 60 - k * 44100LL / 60);
        const size_t got = player->pullAudio(buffer, want);
        p.samples.insert(p.samples.end(), buffer, buffer + got * 2);
        if (player->finished(t)) break;
        ++p.frames;
        if (MoviePicture* picture = player->takePicture(t)) {
            p.pictures.emplace_back(picture->timeNs, Checksum(picture->pixels));
            EXPECT_EQ(picture->width, 32);
            player->releasePicture(picture);
        }
    }
    EXPECT_EQ(player->stats().stalls, 0u);
    return p;
}

TEST(MoviePlayer, LockstepGivesTheSamePicturesAndSamplesEveryTime) {
    KR_NEED_TEST_MOVIES();
    for (const char* name : {"colours.mp4", "colours.webm", "colours.mpg"}) {
        Played a = PlayLockstep(name), b = PlayLockstep(name);
        EXPECT_EQ(a.pictures, b.pictures) << name;
        EXPECT_TRUE(a.samples == b.samples) << name;
        // 30 pictures a second at 60 ticks: every picture once, for two seconds.
        EXPECT_EQ(a.pictures.size(), 60u) << name;
        EXPECT_NEAR(a.frames, 121, 1) << name;
        EXPECT_NEAR(static_cast<double>(a.samples.size() / 2), 2 * 44100.0, 1200) << name;
    }
}

// Real time: the pictures are asked for at a clock running four times too fast while another
// thread pulls the sound as a device would; nothing waits, pictures are dropped, and the movie
// still ends once its sound has been pulled.
TEST(MoviePlayer, RealTimeNeverWaitsAndStillEnds) {
    KR_NEED_TEST_MOVIES();
    std::string error;
    auto player = OpenPlayer("colours.mp4", error);
    ASSERT_TRUE(player) << error;
    player->setTargetSize(64, 48);
    player->start(false, true, &RealMs, nullptr);
    std::atomic<bool> done{false};
    std::atomic<size_t> pulled{0};
    std::thread device([&] {
        int16_t buffer[2 * 512];
        while (!done) {
            pulled += player->pullAudio(buffer, 512);
            std::this_thread::yield();
        }
    });
    int64_t t = 0;
    bool ended = false;
    const uint32_t begin = Host().realTicks();
    while (Host().realTicks() - begin < 20000) {
        player->setClock(t);
        if (player->finished(t)) {
            ended = true;
            break;
        }
        if (MoviePicture* picture = player->takePicture(t)) player->releasePicture(picture);
        t += 4 * 16'666'667;
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    done = true;
    device.join();
    EXPECT_TRUE(ended) << "the movie did not end";
    EXPECT_NEAR(static_cast<double>(pulled.load()), 2 * 44100.0, 1200) << "every sample was pulled";
    MovieStats s = player->stats();
    EXPECT_GT(s.dropped, 0u) << "at four times the speed most pictures are dropped";
    EXPECT_LT(s.shown, 60u);
}

TEST(MoviePlayer, ADestroyedPlayerStopsItsThreads) {
    KR_NEED_TEST_MOVIES();
    for (bool lockstep : {true, false}) {
        std::string error;
        auto player = OpenPlayer("colours.webm", error);
        ASSERT_TRUE(player) << error;
        player->setTargetSize(640, 480);
        player->start(lockstep, true, &RealMs, nullptr);
        if (MoviePicture* picture = player->takePicture(0)) player->releasePicture(picture);
        // Nobody pulls the sound or takes pictures: the threads wait on full queues.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const uint32_t begin = Host().realTicks();
        player.reset();
        EXPECT_LT(Host().realTicks() - begin, 2000u);
    }
}

TEST(MoviePlayer, RefusesPictureSizesBeforeDecoding) {
    KR_NEED_TEST_MOVIES();
    for (const char* name : {"huge.y4m", "empty.y4m"}) {
        std::string error;
        EXPECT_FALSE(OpenPlayer(name, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    std::string error;
    auto decoder = std::make_unique<MovieDecoder>();
    MovieLimits small;
    small.maxSide = 32;
    EXPECT_FALSE(decoder->open(Host().openPlainFile((Movies() / "colours.mp4").string()), small, true, error));
    EXPECT_NE(error.find("64x48"), std::string::npos) << error;
}

}  // namespace
}  // namespace kr::test
