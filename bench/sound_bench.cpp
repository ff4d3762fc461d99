// 32 Ogg Vorbis streams playing at once for 10 seconds of output: the engine's sound pass and
// mixer against SDL2_mixer playing the same 32 files, and the engine's decoding against
// libvorbisfile alone over the same images, measured in the same run (CPU time).
#include <SDL.h>
#include <SDL_mixer.h>
#include <vorbis/vorbisfile.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "media/sound_engine.h"

namespace {

constexpr int kStreams = 32;
constexpr uint64_t kOutputFrames = 441000;  // 10 s at 44,100 Hz

// Process-wide CPU time, so work on any thread of the process, such as SDL's audio thread, is
// counted along with the main thread.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

std::vector<std::vector<uint8_t>> LoadFiles() {
    std::vector<std::vector<uint8_t>> files;
    for (int i = 0; i < kStreams; ++i) {
        // bench_0 to bench_7 in turn, so each file serves four of the 32 streams.
        std::ifstream in(std::string(KR_BENCH_SOUNDS) + "/bench_" + std::to_string(i % 8) + ".ogg", std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // An empty read means the file is missing or unreadable, and the benchmark stops instead
        // of timing nothing.
        if (files.back().empty()) {
            std::fprintf(stderr, "sound_bench: missing %s/bench_%d.ogg\n", KR_BENCH_SOUNDS, i % 8);
            std::exit(1);
        }
    }
    return files;
}

// The engine: load and start 32 sounds, then 10 s of frames in lockstep (passes and mixing).
double EngineSeconds(const std::vector<std::vector<uint8_t>>& files) {
    auto platform = kr::CreateHeadlessPlatform();
    kr::Engine engine(*platform);
    engine.config.useDirectSound = 1;
    if (kr::BuildObjectTrees(engine) != 0 || kr::SoundProbe(engine) != 0 || kr::StartSound(engine) != 0) std::exit(1);
    // One frame runs before the timer starts, so that first pass is not counted.
    kr::SoundFrame(engine);
    double start = CpuSeconds();
    for (int i = 0; i < kStreams; ++i) {
        std::string name = "s" + std::to_string(i) + ".ogg";
        // The sound's bytes go into the engine's memory cache under the same name that the load
        // request below passes.
        engine.files.memoryCache[0].push_back({name, files[i], 6});
        // Each sound gets its own node S0/s<i> in the sound tree, with an Ogg sound object as its
        // payload.
        kr::TreeItem* item = kr::CreateNamedNode(engine.errors, engine.trees.sounds.root.get(),
                                                 "S0/s" + std::to_string(i), false, 1);
        auto object = std::make_unique<kr::SoundObject>();
        object->format = kr::kFormatOgg;
        item->payload = std::move(object);
        // Load, then play, each one waited on, so all 32 are playing before the output clock
        // starts.
        kr::WaitRequest(engine, kr::EnqueueRequest(engine, item, kr::ReqLoad, 0, name));
        kr::WaitRequest(engine, kr::EnqueueRequest(engine, item, kr::ReqPlay, 0));
    }
    uint32_t from = platform->ticks();
    // Elapsed ticks times 44.1: after 10,000 ticks, 10000 * 441 / 10 = 441,000 frames and the loop
    // ends.
    while ((platform->ticks() - from) * 441ull / 10 < kOutputFrames) {
        // Frames run about 16 ticks apart, near the pace of a 60-frame-per-second loop.
        platform->sleep(16);
        kr::SoundFrame(engine);
    }
    double seconds = CpuSeconds() - start;
    // Expects 33 voices, one more than the streams; any other count only prints a warning, and the
    // time is still returned.
    if (engine.sound->mixer.voiceCount() != kStreams + 1) std::fprintf(stderr, "sound_bench: streams stopped\n");
    kr::StopSound(engine);
    return seconds;
}

// SDL2_mixer on its disk driver without delay: it mixes as fast as it can into /dev/null.
std::atomic<uint64_t> gMixedBytes{0};

double MixerSeconds(const std::vector<std::vector<uint8_t>>& files) {
    // The disk driver writes into /dev/null with no delay, so SDL mixes as fast as the CPU allows;
    // these variables must be set before SDL_Init.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    if (SDL_Init(SDL_INIT_AUDIO) != 0 || Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
        std::fprintf(stderr, "sound_bench: SDL2_mixer: %s\n", SDL_GetError());
        std::exit(1);
    }
    Mix_Init(MIX_INIT_OGG);
    Mix_AllocateChannels(kStreams);
    Mix_Pause(-1);
    // The timer starts before loading because Mix_LoadWAV_RW decodes each whole file into a chunk,
    // so SDL2_mixer's decoding is counted as the engine's is.
    double start = CpuSeconds();
    std::vector<Mix_Chunk*> chunks;
    for (int i = 0; i < kStreams; ++i) {
        // The final 1 hands the memory source to SDL, which frees it after loading.
        chunks.push_back(Mix_LoadWAV_RW(SDL_RWFromConstMem(files[i].data(), static_cast<int>(files[i].size())), 1));
        if (!chunks.back()) std::exit(1);
    }
    // Counts the bytes of every mixed buffer; at 16-bit stereo a frame is 4 bytes, so 10 s is
    // 441,000 * 4 = 1,764,000 bytes.
    Mix_SetPostMix([](void*, Uint8*, int len) { gMixedBytes += static_cast<uint64_t>(len); }, nullptr);
    gMixedBytes = 0;
    // A loop count of -1 repeats without end, so no stream runs out before 10 s of output.
    for (int i = 0; i < kStreams; ++i) Mix_PlayChannel(i, chunks[i], -1);
    while (gMixedBytes.load() < kOutputFrames * 4) SDL_Delay(1);
    double seconds = CpuSeconds() - start;
    Mix_HaltChannel(-1);
    for (Mix_Chunk* c : chunks) Mix_FreeChunk(c);
    Mix_CloseAudio();
    SDL_Quit();
    return seconds;
}

// Decodes every file to its end, with the engine's Ogg stream or with libvorbisfile, in pieces of
// 4096 bytes.
double DecodeSeconds(const std::vector<std::vector<uint8_t>>& files, bool engine) {
    double start = CpuSeconds();
    uint64_t total = 0;
    uint8_t piece[4096];
    for (const auto& image : files) {
        if (engine) {
            kr::OggStream s;
            if (s.open(image) != 0) std::exit(1);
            int n;
            while ((n = s.read(piece, sizeof piece)) > 0) total += static_cast<uint64_t>(n);
        } else {
            struct Source {
                const std::vector<uint8_t>* image;
                size_t at;
            } src{&image, 0};
            ov_callbacks cb{};
            cb.read_func = [](void* out, size_t size, size_t count, void* s) -> size_t {
                auto* m = static_cast<Source*>(s);
                // Copies whole items only: with size 1, count 4096 and 100 bytes left, 100 are
                // copied, and at the end it returns 0, which libvorbisfile takes as end of file.
                size_t n = std::min(count, (m->image->size() - m->at) / size);
                std::memcpy(out, m->image->data() + m->at, n * size);
                m->at += n * size;
                return n;
            };
            cb.seek_func = [](void* s, ogg_int64_t off, int whence) -> int {
                auto* m = static_cast<Source*>(s);
                int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m->at)
                                                                          : static_cast<int64_t>(m->image->size());
                m->at = static_cast<size_t>(base + off);
                return 0;
            };
            cb.tell_func = [](void* s) -> long { return static_cast<long>(static_cast<Source*>(s)->at); };
            OggVorbis_File vf;
            if (ov_open_callbacks(&src, &vf, nullptr, 0, cb) != 0) std::exit(1);
            int bitstream = 0;
            long n;
            // The arguments 0, 2 and 1 ask for little-endian, 16-bit, signed samples.
            while ((n = ov_read(&vf, reinterpret_cast<char*>(piece), sizeof piece, 0, 2, 1, &bitstream)) > 0)
                total += static_cast<uint64_t>(n);
            ov_clear(&vf);
        }
    }
    // A total of zero means nothing was decoded, so the time would mean nothing.
    if (total == 0) std::exit(1);
    return CpuSeconds() - start;
}

}  // namespace

int main() {
    auto files = LoadFiles();
    // Each measurement three times, the best kept.
    double engine = 1e9, mixer = 1e9, ours = 1e9, library = 1e9;
    // The four measurements alternate within each round, and the smallest of the three rounds is
    // kept for each, which drops runs slowed by other load.
    for (int round = 0; round < 3; ++round) {
        engine = std::min(engine, EngineSeconds(files));
        mixer = std::min(mixer, MixerSeconds(files));
        ours = std::min(ours, DecodeSeconds(files, true));
        library = std::min(library, DecodeSeconds(files, false));
    }
    std::printf("32 Ogg streams, 10 s of output (CPU seconds, best of 3)\n");
    std::printf("  engine decode + mix   %.3f s\n", engine);
    std::printf("  SDL2_mixer            %.3f s   engine / SDL2_mixer = %.2f (goal <= 1)\n", mixer, engine / mixer);
    std::printf("  engine decode alone   %.3f s\n", ours);
    std::printf("  libvorbisfile alone   %.3f s   engine / libvorbisfile = %.3f (goal <= 1.05)\n", library,
                ours / library);
    return 0;
}
