// Composition of 1920x1080 frames from eight full-screen layers with per-pixel alpha (blend
// mode 0), measured in the same run against pixman's OVER operator and SDL2's alpha blit doing
// the same work (clear the frame, then blend eight layers), on one thread and with the two pixel
// workers; bilinear scaling of a full frame against pixman's bilinear filter; and the frame in
// which one small layer moves, against a full recomposition. Ratios are printed at the end.
//
// Two kinds of layer content: "mixed" (a third opaque, a third transparent, a third alpha
// gradients, as pictures with soft-edged cut-outs are) and "translucent" (every pixel's alpha
// between 1 and 254, the worst case for every contestant).
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "graphics/compositor.h"
#include "graphics/graphics_state.h"
#include "graphics/layer.h"
#include "graphics/pixel_workers.h"
#include "graphics/scaling.h"

namespace {

using namespace kr;

// Each composition iteration blends kWidth*kHeight*kLayers = 1920*1080*8 = 16,588,800 layer
// pixels, which is the figure the Mpixels/s counter is built on.
constexpr int kWidth = 1920, kHeight = 1080, kLayers = 8;
// The band size a default-constructed GraphicsSettings holds, so the plain own_* runs use the
// engine's own default and only the band variants override it.
const int64_t kDefaultBand = GraphicsSettings{}.bandBytes;

// Pixels of layer `n`: 32-bit BGRA, stride width * 4.
std::vector<uint32_t> LayerPixels(int n, bool translucent, int width = kWidth, int height = kHeight) {
    // One uint32_t per pixel, rows packed with no padding, so the stride is width*4 bytes, the
    // stride pixman and SDL are given below.
    std::vector<uint32_t> px(static_cast<size_t>(width) * height);
    // Seeded from the layer number and kind, so the engine, pixman and SDL all blend identical
    // pixels for layer n; e.g. layer 2 translucent seeds 2*7919+1 = 15839.
    std::mt19937 rng(static_cast<uint32_t>(n * 7919 + translucent));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Random low 24 bits fill the three colour channels; the alpha is ORed into the top
            // byte when the pixel is stored.
            uint32_t colour = rng() & 0xFFFFFFu;
            uint32_t alpha;
            if (translucent) {
                // (x+y+n*37) % 254 lies in 0..253, so alpha runs 1..254 along diagonals and never
                // reaches 0 or 255; e.g. x=253, y=0, n=0 gives 254.
                alpha = 1 + (x + y + n * 37) % 254;
            } else {
                // Diagonal bands, shifted per layer: opaque, transparent, gradient.
                int band = ((x + 2 * y + n * 97) / 160) % 3;
                // Band 0 is opaque, band 1 fully transparent, band 2 a gradient from (x*3+y)&255
                // that can itself hit 0 or 255; each band spans 160 units of x+2y, e.g. x=0, y=0,
                // n=1 gives 97/160 = 0, opaque.
                alpha = band == 0 ? 255 : band == 1 ? 0 : static_cast<uint32_t>((x * 3 + y) & 255);
            }
            // Alpha goes in bits 24-31 with the colour below it, the layout PIXMAN_a8r8g8b8 and
            // SDL_PIXELFORMAT_ARGB8888 read.
            px[static_cast<size_t>(y) * width + x] = colour | alpha << 24;
        }
    }
    return px;
}

// An engine with window 0 of 1920x1080 and eight full-screen alpha layers.
struct Scene {
    // Declared before engine so it is constructed first and destroyed last, since engine keeps a
    // reference to *platform.
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};
    // The eight layers in the order they were added.
    std::vector<TreeItem*> layers;

    // Order matters: window sizes and screen buffer, then the pixel level before routines and
    // blend tables are chosen, then the object trees, workers and layers, and one composition so
    // the timed loop starts from a composed frame.
    Scene(bool translucent, int workers, PixelLevel level = PixelLevel::Avx2) {
        WindowState& ws = engine.windows;
        ws.configuredWidth = ws.screenWidth = kWidth;
        ws.configuredHeight = ws.screenHeight = kHeight;
        // One spare row plus four bytes beyond the frame, like the spare row and pixel OwnBilinear
        // gives its source: 1920*1081*4+4 = 8,302,084 bytes.
        ws.screenBuffer.assign(static_cast<size_t>(kWidth) * (kHeight + 1) * 4 + 4, 0);
        ws.records[0].created = true;
        // Set before SelectPixelRoutines so the routines it selects follow this level.
        engine.graphics.settings.maxLevel = level;
        SelectPixelRoutines(engine);
        BuildBlendTables(engine);
        // A nonzero result ends the whole benchmark process; there is no scene to measure without
        // the trees.
        if (BuildObjectTrees(engine) != 0) std::abort();
        // Zero workers means the calling thread alone; only a positive count starts pixel workers.
        engine.core.workerCount = static_cast<uint8_t>(workers);
        if (workers > 0) StartPixelWorkers(engine);
        for (int n = 0; n < kLayers; ++n) layers.push_back(add("l" + std::to_string(n), n, LayerPixels(n, translucent)));
        compose();
    }
    // Runs before the members are destroyed, so the workers are stopped while engine and platform
    // still exist.
    ~Scene() { StopPixelWorkers(engine); }

    // Looks the name up, creates a picture layer at the found path with the given key, allocates a
    // width x height buffer, copies the pixels in and hands the buffer to the layer; allocation
    // failure aborts.
    TreeItem* add(const std::string& name, int64_t key, const std::vector<uint32_t>& px, int width = kWidth,
                  int height = kHeight) {
        LayerLookup lookup;
        findLayer(engine, name, lookup);
        TreeItem* item = createPictureLayer(engine, lookup.path, key);
        PixelBuffer buffer;
        if (allocatePixels(engine, buffer, width, height, {}, false) != 0) std::abort();
        // Copies px.size()*4 bytes, so px must hold exactly width*height pixels, as LayerPixels
        // returns for the same sizes.
        std::memcpy(buffer.data(), px.data(), px.size() * 4);
        // The buffer is moved into the layer; the local is empty afterwards.
        replaceLayerPixels(item, std::move(buffer), width, height, true);
        return item;
    }
    // The root layer of window 0, whose pixels receive the composed frame.
    TreeItem* root() { return engine.windows.records[0].rootLayer; }
    // Update, render window 0, then clear the change marks, so the next composition only sees what
    // changed after this one.
    void compose() {
        UpdateLayerTree(engine);
        if (RenderWindow(engine, 0) != 0) std::abort();
        ClearLayerChangeMarks(engine);
    }
};

// The scene, layers and workers are built outside the timed loop; only the recomposition is
// measured.
void ComposeFullFrames(benchmark::State& state, bool translucent, int workers, PixelLevel level,
                       int64_t bandBytes) {
    Scene scene(translucent, workers, level);
    // Set after construction, so the constructor's first composition used the default band size.
    scene.engine.graphics.settings.bandBytes = bandBytes;
    for (auto _ : state) {
        // The previous composition cleared every change mark; marking the chain dirty forces all
        // eight layers to be recomposed instead of nothing.
        markChainDirty(scene.root());
        scene.compose();
        benchmark::DoNotOptimize(LayerOf(scene.root())->pixels.data());
    }
    // One item is one frame, so items_per_second reads as frames per second.
    state.SetItemsProcessed(state.iterations());
    // kIsRate divides by elapsed time: each iteration adds 16.5888 Mpixels, so 100 frames in one
    // second show as 1658.88 Mpixels/s.
    state.counters["Mpixels/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight * kLayers / 1e6,
                                                     benchmark::Counter::kIsRate);
}

void PixmanOver(benchmark::State& state, bool translucent) {
    // Moving an inner vector while the outer one grows keeps its buffer, so the data pointers
    // handed to pixman stay valid.
    std::vector<std::vector<uint32_t>> sources;
    std::vector<pixman_image_t*> images;
    for (int n = 0; n < kLayers; ++n) {
        sources.push_back(LayerPixels(n, translucent));
        // The pixman images use the vectors' memory directly, so sources must outlive images.
        images.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, sources.back().data(), kWidth * 4));
    }
    std::vector<uint32_t> frame(static_cast<size_t>(kWidth) * kHeight);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, frame.data(), kWidth * 4);
    for (auto _ : state) {
        // Each iteration blends onto zeros, not onto the previous frame's result.
        std::memset(frame.data(), 0, frame.size() * 4);
        // OVER of each layer in order at full size, the same eight blends the engine performs.
        for (pixman_image_t* src : images)
            pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::DoNotOptimize(frame.data());
    }
    // Both images and sources are released only after the loop, and the images before the vectors
    // they point into.
    pixman_image_unref(dst);
    for (pixman_image_t* i : images) pixman_image_unref(i);
    state.SetItemsProcessed(state.iterations());
}

// Same inputs and steps as PixmanOver: eight wrapped source buffers blended onto a cleared frame.
void SdlAlphaBlit(benchmark::State& state, bool translucent) {
    std::vector<std::vector<uint32_t>> sources;
    std::vector<SDL_Surface*> surfaces;
    for (int n = 0; n < kLayers; ++n) {
        sources.push_back(LayerPixels(n, translucent));
        // The surface reads the vector's pixels in place, so sources must outlive surfaces.
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(sources.back().data(), kWidth, kHeight, 32, kWidth * 4,
                                                            SDL_PIXELFORMAT_ARGB8888);
        // BLEND makes the blit use each source pixel's alpha rather than copying it.
        SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
        surfaces.push_back(s);
    }
    // The destination allocates its own pixels, in the same 32-bit ARGB8888 layout as the sources.
    SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    for (auto _ : state) {
        SDL_FillRect(dst, nullptr, 0);
        for (SDL_Surface* s : surfaces) SDL_BlitSurface(s, nullptr, dst, nullptr);
        benchmark::DoNotOptimize(dst->pixels);
    }
    SDL_FreeSurface(dst);
    for (SDL_Surface* s : surfaces) SDL_FreeSurface(s);
    state.SetItemsProcessed(state.iterations());
}

// One 64x64 layer moves by a pixel over the eight layers: only its old and new areas are
// recomposed (and would be presented).
void MovingSprite(benchmark::State& state, int workers) {
    // A mixed scene with a translucent 64x64 sprite of key 100, composed once so the loop starts
    // with no pending changes.
    Scene scene(false, workers);
    TreeItem* sprite = scene.add("sprite", 100, LayerPixels(9, true, 64, 64), 64, 64);
    scene.compose();
    int64_t x = 100;
    for (auto _ : state) {
        // x steps 101, 102, ... 1700 and then wraps to 100, so the sprite stays inside the
        // 1920-wide frame (1700+64 = 1764) and each move overlaps the old area by 63 columns.
        x = x >= 1700 ? 100 : x + 1;
        setLayerPosition(sprite, x, 500);
        scene.compose();
        benchmark::DoNotOptimize(LayerOf(scene.root())->pixels.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Bilinear scaling of a full frame: 1280x720 to 1920x1080 (a window shown larger) and back.
void OwnBilinear(benchmark::State& state, int sw, int sh, int dw, int dh, int workers, PixelLevel level) {
    // The scene supplies only the engine with its workers and pixel level; its layers are not
    // touched by the scaling.
    Scene scene(false, workers, level);
    std::vector<uint32_t> src = LayerPixels(3, true, sw, sh);
    // Grows from sw*sh to sw*(sh+1)+1 pixels with zeros, e.g. 1280x720 becomes 922,881.
    src.resize(static_cast<size_t>(sw) * (sh + 1) + 1);  // the spare row and pixel
    std::vector<uint32_t> dst(static_cast<size_t>(dw) * dh);
    BilinearScaler scaler;
    // Source corners are given scaled by 100, e.g. 1279*100 = 127900 for the last column of a
    // 1280-wide picture, mapping the whole source onto dw x dh.
    scaler.prepare(sw, sh, 0, 0, (sw - 1) * 100, (sh - 1) * 100, dw, dh);
    ScaleImage image{reinterpret_cast<const uint8_t*>(src.data()), sw, sh};
    // Target rows are packed, stride dw*4 bytes.
    ScaleTarget target{reinterpret_cast<uint8_t*>(dst.data()), dw, dh, static_cast<size_t>(dw) * 4};
    for (auto _ : state) {
        // The rectangle runs to dw-1, dh-1, the last pixel of the target, so the whole target is
        // scaled each iteration.
        scaler.run(scene.engine, image, target, {0, 0, dw - 1, dh - 1});
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void PixmanBilinear(benchmark::State& state, int sw, int sh, int dw, int dh) {
    std::vector<uint32_t> src = LayerPixels(3, true, sw, sh);
    std::vector<uint32_t> dst(static_cast<size_t>(dw) * dh);
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, sw, sh, src.data(), sw * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, dw, dh, dst.data(), dw * 4);
    pixman_transform_t t;
    // pixman's transform maps destination to source, so the factor is source/destination:
    // 1280/1920 = 0.667 when enlarging, 1920/1280 = 1.5 when reducing.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(sw) / dw),
                                pixman_double_to_fixed(static_cast<double>(sh) / dh));
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    // Samples beyond the edge take the edge pixel instead of transparent, so edge pixels are not
    // blended with nothing.
    pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        // SRC replaces every destination pixel, so no clearing is needed between iterations.
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, dw, dh);
        benchmark::DoNotOptimize(dst.data());
    }
    pixman_image_unref(d);
    pixman_image_unref(s);
    state.SetItemsProcessed(state.iterations());
}

// Registered at run time because the names are built from the kind; main rebuilds the same strings
// to look up results.
void Register() {
    for (bool translucent : {false, true}) {
        const std::string kind = translucent ? "translucent" : "mixed";
        benchmark::RegisterBenchmark(("Compose8/" + kind + "/own_1thread").c_str(), ComposeFullFrames, translucent, 0,
                                     PixelLevel::Avx2, kDefaultBand);
        benchmark::RegisterBenchmark(("Compose8/" + kind + "/own_2workers").c_str(), ComposeFullFrames, translucent, 2,
                                     PixelLevel::Avx2, kDefaultBand);
        // 256<<10 = 262,144 bytes gives "band256k"; 1<<40 gives "band1073741824k", a band no
        // 1920x1080 frame reaches.
        for (int64_t band : {int64_t{256} << 10, int64_t{1} << 40})
            benchmark::RegisterBenchmark(("Compose8/" + kind + "/own_1thread_band" + std::to_string(band >> 10) + "k").c_str(),
                                         ComposeFullFrames, translucent, 0, PixelLevel::Avx2, band);
        benchmark::RegisterBenchmark(("Compose8/" + kind + "/own_sse2_1thread").c_str(), ComposeFullFrames,
                                     translucent, 0, PixelLevel::Sse2, kDefaultBand);
        benchmark::RegisterBenchmark(("Compose8/" + kind + "/own_scalar_1thread").c_str(), ComposeFullFrames,
                                     translucent, 0, PixelLevel::Scalar, kDefaultBand);
        benchmark::RegisterBenchmark(("Compose8/" + kind + "/pixman_over").c_str(), PixmanOver, translucent);
        benchmark::RegisterBenchmark(("Compose8/" + kind + "/sdl_blit").c_str(), SdlAlphaBlit, translucent);
    }
    benchmark::RegisterBenchmark("Bilinear/1280x720_to_1920x1080/own_1thread", OwnBilinear, 1280, 720, 1920, 1080, 0, PixelLevel::Avx2);
    benchmark::RegisterBenchmark("Bilinear/1280x720_to_1920x1080/own_2workers", OwnBilinear, 1280, 720, 1920, 1080, 2, PixelLevel::Avx2);
    benchmark::RegisterBenchmark("Bilinear/1280x720_to_1920x1080/pixman", PixmanBilinear, 1280, 720, 1920, 1080);
    benchmark::RegisterBenchmark("Bilinear/1920x1080_to_1280x720/own_1thread", OwnBilinear, 1920, 1080, 1280, 720, 0, PixelLevel::Avx2);
    benchmark::RegisterBenchmark("Bilinear/1920x1080_to_1280x720/own_sse2_1thread", OwnBilinear, 1920, 1080, 1280, 720,
                                 0, PixelLevel::Sse2);
    benchmark::RegisterBenchmark("Bilinear/1920x1080_to_1280x720/own_scalar_1thread", OwnBilinear, 1920, 1080, 1280,
                                 720, 0, PixelLevel::Scalar);
    benchmark::RegisterBenchmark("Bilinear/1920x1080_to_1280x720/pixman", PixmanBilinear, 1920, 1080, 1280, 720);
    // The sprite runs on one thread only.
    benchmark::RegisterBenchmark("MovingSprite/own_1thread", MovingSprite, 0);
}

// Collects the real time per iteration of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Prints first, so the console output is unchanged by the recording below.
        ConsoleReporter::ReportRuns(runs);
        // One figure per benchmark: its run, or the median of its repetitions.
        for (const Run& r : runs) {
            // With repetitions, the median aggregate replaces the figures the individual
            // repetitions wrote.
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            // Once a median is recorded, later iteration runs of that name no longer overwrite it;
            // without repetitions the last iteration run wins, and runs with zero iterations are
            // ignored.
            if ((r.run_type == Run::RT_Iteration && r.iterations > 0 && !medians.count(r.run_name.str())) || median) {
                real[r.run_name.str()] = r.GetAdjustedRealTime();
                cpu[r.run_name.str()] = r.GetAdjustedCPUTime();
                if (median) medians.insert(r.run_name.str());
            }
        }
    }
    // Keyed by run name, the strings PrintRatio is given; real and cpu are always written
    // together.
    std::map<std::string, double> real, cpu;
    std::set<std::string> medians;
};

// Wall-clock ratio, and the ratio of the measuring thread's processor time, which is steadier
// on a busy machine (it does not count the workers' time: use it for one-thread runs only).
void PrintRatio(const RatioReporter& r, const std::string& what, const std::string& ours, const std::string& peer,
                bool withCpu = true) {
    // The ratio is peer over ours, e.g. ours 10 ms against pixman 25 ms prints 2.50x.
    auto a = r.real.find(ours), b = r.real.find(peer);
    // A line is silently left out when either benchmark did not run (e.g. excluded by a filter) or
    // our time is not positive, which would divide by zero.
    if (a == r.real.end() || b == r.real.end() || a->second <= 0) return;
    std::printf("  %-46s %6.2fx wall", what.c_str(), b->second / a->second);
    // cpu holds every name real holds, so at() finds both names already found in real.
    if (withCpu && r.cpu.at(ours) > 0) std::printf("  %6.2fx cpu", r.cpu.at(peer) / r.cpu.at(ours));
    std::printf("\n");
}

}  // namespace

// Registration must come before RunSpecifiedBenchmarks so these runs are part of the selection.
int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSpeed-ups (peer time / our time; above 1 means faster):\n");
    for (std::string kind : {"mixed", "translucent"}) {
        const std::string p = "Compose8/" + kind + "/";
        PrintRatio(reporter, kind + ": one thread vs pixman OVER", p + "own_1thread", p + "pixman_over");
        PrintRatio(reporter, kind + ": one thread vs SDL alpha blit", p + "own_1thread", p + "sdl_blit");
        // Processor time is left out because the measuring thread's time omits the two workers'
        // share.
        PrintRatio(reporter, kind + ": two workers vs one thread", p + "own_2workers", p + "own_1thread", false);
        PrintRatio(reporter, kind + ": AVX2 vs SSE2 (one thread)", p + "own_1thread", p + "own_sse2_1thread");
        PrintRatio(reporter, kind + ": AVX2 vs scalar (one thread)", p + "own_1thread", p + "own_scalar_1thread");
        // Rebuilds the registered name: (1<<40)>>10 = 1073741824, giving
        // "own_1thread_band1073741824k".
        PrintRatio(reporter, kind + ": 1 MiB bands vs child by child", p + "own_1thread",
                   p + "own_1thread_band" + std::to_string((int64_t{1} << 40) >> 10) + "k");
    }
    PrintRatio(reporter, "bilinear up, one thread vs pixman", "Bilinear/1280x720_to_1920x1080/own_1thread",
               "Bilinear/1280x720_to_1920x1080/pixman");
    PrintRatio(reporter, "bilinear up, two workers vs pixman", "Bilinear/1280x720_to_1920x1080/own_2workers",
               "Bilinear/1280x720_to_1920x1080/pixman", false);
    PrintRatio(reporter, "bilinear down, one thread vs pixman", "Bilinear/1920x1080_to_1280x720/own_1thread",
               "Bilinear/1920x1080_to_1280x720/pixman");
    // Full recomposition time over one sprite frame's time, i.e. how many times cheaper moving the
    // sprite is.
    PrintRatio(reporter, "moving 64x64 sprite vs full recomposition", "MovingSprite/own_1thread",
               "Compose8/mixed/own_1thread");
    // Called after the ratios are printed, once no more results are read.
    benchmark::Shutdown();
    return 0;
}
