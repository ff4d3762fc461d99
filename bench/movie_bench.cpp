// A full-HD H.264 movie (1920 x 1080, 30 pictures a second, 6 s of a moving test picture with
// noise, made by ffmpeg on first use next to this program): the engine's player decoding it and
// scaling every picture into a 1920 x 1080 screen, against `ffmpeg -i FILE -f null -` decoding
// the same file (and against ffmpeg decoding and converting to BGRA), measured in the same run
// (wall time, best of 3, on all the machine's cores). Then the same movie played in real time
// (the dropped pictures counted), and the share of a 60 Hz frame that presenting one movie
// picture costs: the copy into the screen picture and the hand-over to the headless presenter,
// and an SDL streaming texture's upload with its render (offscreen video driver).
// `movie_bench --real-time` runs only the real-time playback.
#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/movie_player.h"
#include "platform/platform.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs a program (no shell), waits; its exit code or -1.
int Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string MakeMovie(const char* program) {
    fs::path dir = fs::absolute(fs::path(program)).parent_path() / "bench_movies";
    fs::path file = dir / "hd_h264_30.mp4";
    if (fs::exists(file)) return file.string();
    fs::create_directories(dir);
    std::printf("movie_bench: making %s with ffmpeg ...\n", file.c_str());
    std::fflush(stdout);
    if (Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=s=1920x1080:r=30:d=6,noise=alls=12:allf=t", "-c:v", "libx264", "-preset", "veryfast", "-crf",
             "23", "-pix_fmt", "yuv420p", (dir / "tmp.mp4").string()}) != 0) {
        std::fprintf(stderr, "movie_bench: ffmpeg could not make the movie\n");
        std::exit(1);
    }
    fs::rename(dir / "tmp.mp4", file);
    return file.string();
}

std::unique_ptr<kr::HostServices>& Host() {
    static std::unique_ptr<kr::HostServices> host = kr::CreateHostServices();
    return host;
}
uint32_t RealMs(void*) { return Host()->realTicks(); }

std::unique_ptr<kr::MoviePlayer> Open(const std::string& file) {
    auto decoder = std::make_unique<kr::MovieDecoder>();
    std::string error;
    if (!decoder->open(Host()->openPlainFile(file), kr::MovieLimits{}, false, error)) {
        std::fprintf(stderr, "movie_bench: %s\n", error.c_str());
        std::exit(1);
    }
    auto player = std::make_unique<kr::MoviePlayer>(std::move(decoder));
    player->setTargetSize(kWidth, kHeight);
    return player;
}

void CopyToScreen(const kr::MoviePicture& picture, std::vector<uint8_t>& screen) {
    if (picture.width == kWidth && picture.height == kHeight)
        std::memcpy(screen.data(), picture.pixels.data(), screen.size());
}

// Every picture decoded, scaled and copied into the screen as fast as the player gives them.
double EngineSeconds(const std::string& file, int& pictures) {
    std::vector<uint8_t> screen(static_cast<size_t>(kWidth) * kHeight * 4);
    auto player = Open(file);
    Clock::time_point start = Clock::now();
    player->start(true, false, &RealMs, nullptr);
    pictures = 0;
    for (int64_t k = 0;; ++k) {
        const int64_t t = k * 1'000'000'000LL / 30;
        if (player->finished(t)) break;
        if (kr::MoviePicture* p = player->takePicture(t)) {
            CopyToScreen(*p, screen);
            player->releasePicture(p);
            ++pictures;
        }
    }
    return Since(start);
}

double FfmpegSeconds(const std::string& file, bool toBgra) {
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", file};
    if (toBgra) args.insert(args.end(), {"-pix_fmt", "bgra"});
    args.insert(args.end(), {"-f", "null", "-"});
    Clock::time_point start = Clock::now();
    if (Run(args) != 0) std::fprintf(stderr, "movie_bench: ffmpeg failed\n");
    return Since(start);
}

// Real time: a 60 Hz frame loop that shows the picture of its time, as a window does.
void RealTime(const std::string& file, kr::MovieStats& stats, int& frames) {
    std::vector<uint8_t> screen(static_cast<size_t>(kWidth) * kHeight * 4);
    auto player = Open(file);
    player->start(false, false, &RealMs, nullptr);
    while (!player->primed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Clock::time_point start = Clock::now();
    frames = 0;
    for (;;) {
        const int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        player->setClock(t);
        if (player->finished(t)) break;
        if (kr::MoviePicture* p = player->takePicture(t)) {
            CopyToScreen(*p, screen);
            player->releasePicture(p);
        }
        ++frames;
        std::this_thread::sleep_until(start + std::chrono::microseconds(16667 * static_cast<int64_t>(frames)));
    }
    stats = player->stats();
}

// Presenting one full-screen picture: the copy into the screen picture and the headless
// presenter's hand-over (milliseconds per picture).
double HeadlessPresentMs() {
    auto platform = kr::CreateHeadlessPlatform();
    std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 4, 77), screen(picture.size());
    kr::FrameView view{screen.data(), kWidth, kHeight, kWidth * 4};
    (void)platform->present(0, view);
    const int rounds = 60;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        picture[i] = static_cast<uint8_t>(i);
        std::memcpy(screen.data(), picture.data(), screen.size());
        (void)platform->presentArea(0, view, 0, 0, kWidth, kHeight);
    }
    return Since(start) * 1000 / rounds;
}

// An SDL streaming texture as the window backend presents: upload, clear, copy, present.
double SdlPresentMs(std::string& renderer) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return -1;
    SDL_Window* window = SDL_CreateWindow("movie_bench", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
    SDL_Renderer* r = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    SDL_Texture* texture =
        r ? SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight) : nullptr;
    double ms = -1;
    if (texture) {
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(r, &info) == 0) renderer = info.name;
        std::vector<uint8_t> screen(static_cast<size_t>(kWidth) * kHeight * 4, 99);
        const int rounds = 60;
        Clock::time_point start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            screen[i] = static_cast<uint8_t>(i);
            SDL_UpdateTexture(texture, nullptr, screen.data(), kWidth * 4);
            SDL_RenderClear(r);
            SDL_RenderCopy(r, texture, nullptr, nullptr);
            SDL_RenderPresent(r);
        }
        ms = Since(start) * 1000 / rounds;
        SDL_DestroyTexture(texture);
    }
    if (r) SDL_DestroyRenderer(r);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string file = MakeMovie(argv[0]);
    if (argc > 1 && std::string(argv[1]) == "--real-time") {  // only the real-time playback
        kr::MovieStats s;
        int f = 0;
        RealTime(file, s, f);
        std::printf("real time: %d frames; of %llu pictures decoded, %llu shown, %llu dropped\n", f,
                    static_cast<unsigned long long>(s.decoded), static_cast<unsigned long long>(s.shown),
                    static_cast<unsigned long long>(s.dropped));
        return 0;
    }
    double engine = 1e9, ffmpeg = 1e9, ffmpegBgra = 1e9;
    int pictures = 0;
    for (int round = 0; round < 3; ++round) {
        engine = std::min(engine, EngineSeconds(file, pictures));
        ffmpeg = std::min(ffmpeg, FfmpegSeconds(file, false));
        ffmpegBgra = std::min(ffmpegBgra, FfmpegSeconds(file, true));
    }
    kr::MovieStats stats;
    int frames = 0;
    RealTime(file, stats, frames);
    std::string renderer = "none";
    const double headless = HeadlessPresentMs(), sdl = SdlPresentMs(renderer);
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("1920x1080 H.264, 30 pictures a second, 6 s (%d pictures); wall time, best of 3, %u cores\n", pictures,
                cores);
    std::printf("  engine decode + scale into the screen  %.3f s  (%.0f pictures a second; real time needs 30)\n", engine,
                pictures / engine);
    std::printf("  ffmpeg -f null (decode only)           %.3f s   engine / ffmpeg = %.2f\n", ffmpeg, engine / ffmpeg);
    std::printf("  ffmpeg -pix_fmt bgra -f null           %.3f s   engine / ffmpeg = %.2f\n", ffmpegBgra,
                engine / ffmpegBgra);
    std::printf("played in real time at 60 frames a second: %d frames; of %llu pictures decoded, %llu shown, %llu dropped; %llu packets dropped\n",
                frames, static_cast<unsigned long long>(stats.decoded), static_cast<unsigned long long>(stats.shown),
                static_cast<unsigned long long>(stats.dropped), static_cast<unsigned long long>(stats.packetsDropped));
    std::printf("presenting one picture: copy + headless hand-over %.2f ms (%.0f%% of a 16.7 ms frame)\n", headless,
                headless / 16.667 * 100);
    if (sdl >= 0)
        std::printf("                        SDL texture upload + render (%s) %.2f ms (%.0f%% of a frame)\n",
                    renderer.c_str(), sdl, sdl / 16.667 * 100);
    return 0;
}
