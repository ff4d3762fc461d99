// Picture operations on full 1920x1080 frames, one thread, against pixman doing the comparable
// operation in the same run:
//   cross-fade          pixman: SRC of the first picture, then OVER of the second with a solid mask
//   rule transition     pixman: SRC of the first picture, then OVER of the second with an a8 mask
//                       (the mask prepared beforehand: a lower bound for pixman, whose mask would
//                       have to be rebuilt from the rule each frame)
//   bicubic, Lanczos    pixman: SEPARABLE_CONVOLUTION with the CUBIC and LANCZOS2 kernels
// Frames per second are the items_per_second counters (wall-clock time). The ".../workers:2"
// variants split the rows over two pixel worker threads as the engine does.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "graphics/effects/scaling.h"
#include "graphics/effects/transitions.h"
#include "graphics/pixel_routines.h"
#include "graphics/pixel_workers.h"

namespace {

using namespace kr;
using namespace kr::effects;

// Full frame size; the scaling benchmarks pair it with 1280x720.
constexpr int kWidth = 1920, kHeight = 1080;

// A picture in a layer's layout, filled with smooth content plus a little noise.
struct Frame {
    int w, h;
    std::vector<uint32_t> px;
    // Holds w*(h+1)+1 pixels, e.g. 2,075,521 for 1920x1080; only the first h rows are filled,
    // leaving a zero spare row and pixel.
    Frame(int w, int h, uint32_t seed) : w(w), h(h), px(static_cast<size_t>(w) * (h + 1) + 1) {
        std::mt19937 g(seed);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t noise = g() & 0x0F0F0F;
                // Red rises with x, green with y, blue from (x+y+seed)&255; e.g. x=960 of 1920
                // gives red 960*255/1920 = 127.
                const uint32_t colour = (x * 255 / w) << 16 | (y * 255 / h) << 8 | ((x + y + seed) & 255);
                // The noise XORs up to 15 into each channel's low bits; alpha is always 0xFF, so
                // every pixel is opaque.
                px[static_cast<size_t>(y) * w + x] = 0xFF000000u | (colour ^ noise);
            }
    }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(px.data()); }
    // A view over the w x h content, stride w*4 bytes; the spare row is outside its height.
    PixelView view() { return {bytes(), w, h, static_cast<size_t>(w) * 4}; }
    ConstPixelView cview() { return view(); }
    // The image uses px directly, so the Frame must outlive it; the caller unrefs it.
    pixman_image_t* image() {
        return pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, px.data(), w * 4);
    }
};

// Rows split over a set of pixel workers (none: the calling thread).
class WorkerStripes final : public StripeRunner {
public:
    // With one worker or none nothing is started, runner() then gives nullptr and the routines run
    // on the calling thread.
    explicit WorkerStripes(int workers) {
        if (workers > 1) workers_.start(workers);
    }
    StripeRunner* runner() { return workers_.count() > 1 ? this : nullptr; }
    // The row-count hint is ignored; the rows are handed to the workers as one stripe job.
    void run(int32_t rows, int64_t, RowRange body) override {
        StripeJob job;
        job.rows = rows;
        // A capture-free lambda calls the RowRange stored in the job's context, forwarding each
        // begin/end range and ignoring the int argument.
        job.run = [](const StripeJob& j, int, int begin, int end) {
            (*static_cast<const RowRange*>(j.context))(begin, end);
        };
        // context points at this call's own parameter, so it is valid only until run returns.
        job.context = &body;
        workers_.run(job);
    }

private:
    PixelWorkers workers_;
};

// The routines for the level BestPixelLevel gives when offered AVX2; the label set after each run
// shows which set ran.
const PixelRoutines& Best() { return RoutinesForLevel(BestPixelLevel(PixelLevel::Avx2)); }

void CrossfadeFrames(benchmark::State& state, const PixelRoutines& routines, int workers = 1) {
    Frame a(kWidth, kHeight, 1), b(kWidth, kHeight, 2), out(kWidth, kHeight, 3);
    WorkerStripes stripes(workers);
    int64_t t = 0;
    for (auto _ : state) {
        // Out is overwritten each iteration from a and b; both its position arguments are 0.
        CrossfadeLayers(routines, a.cview(), b.cview(), out.view(), 0, 0, t, stripes.runner());
        // Adding 7 modulo 256 visits all 256 fade amounts before repeating, since 7 and 256 share
        // no factor: 0, 7, ... 252, 3, 10, ...
        t = (t + 7) & 255;
        benchmark::DoNotOptimize(out.px.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(routines.set->name);
}
// range(0) is the worker count, 1 or 2.
void BM_Crossfade(benchmark::State& state) { CrossfadeFrames(state, Best(), static_cast<int>(state.range(0))); }
void BM_CrossfadeScalar(benchmark::State& state) { CrossfadeFrames(state, ScalarRoutines()); }

void BM_CrossfadePixman(benchmark::State& state) {
    Frame a(kWidth, kHeight, 1), b(kWidth, kHeight, 2), out(kWidth, kHeight, 3);
    pixman_image_t *ia = a.image(), *ib = b.image(), *io = out.image();
    int t = 0;
    for (auto _ : state) {
        // pixman colours are 16-bit: (t+1)*256-1 puts t in the high byte, e.g. t=0 gives 255,
        // t=255 gives 65535.
        pixman_color_t c = {0, 0, 0, static_cast<uint16_t>((t + 1) * 256 - 1)};
        // The mask is made and released inside the loop, so its cost is timed too.
        pixman_image_t* mask = pixman_image_create_solid_fill(&c);
        // SRC copies the first picture into out, then OVER blends the second through the mask.
        pixman_image_composite32(PIXMAN_OP_SRC, ia, nullptr, io, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        pixman_image_composite32(PIXMAN_OP_OVER, ib, mask, io, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        pixman_image_unref(mask);
        t = (t + 7) & 255;
        benchmark::DoNotOptimize(out.px.data());
    }
    pixman_image_unref(ia);
    pixman_image_unref(ib);
    pixman_image_unref(io);
    state.SetItemsProcessed(state.iterations());
}

void BM_RuleTransition(benchmark::State& state) {
    Frame a(kWidth, kHeight, 1), b(kWidth, kHeight, 2), rule(kWidth, kHeight, 4), out(kWidth, kHeight, 3);
    // Softness 64 or 256, per the registered argument sets.
    const int64_t softness = state.range(0);
    WorkerStripes stripes(static_cast<int>(state.range(1)));
    int64_t progress = 1;
    for (auto _ : state) {
        RuleTransition(a.cview(), b.cview(), rule.cview(), out.view(), 0, 0, progress, softness, stripes.runner());
        progress = progress % 253 + 1;  // stays inside the transition (0 and 255 are plain copies)
        benchmark::DoNotOptimize(out.px.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RuleTransitionPixman(benchmark::State& state) {
    Frame a(kWidth, kHeight, 1), b(kWidth, kHeight, 2), out(kWidth, kHeight, 3);
    // The stride is rounded up to a multiple of 4 bytes, which pixman requires: 1921 would become
    // 1924; 1920 stays.
    const int maskStride = (kWidth + 3) & ~3;
    std::vector<uint8_t> maskBytes(static_cast<size_t>(maskStride) * kHeight);
    std::mt19937 g(4);
    // Random mask values seeded with 4, built once outside the timed loop.
    for (auto& m : maskBytes) m = static_cast<uint8_t>(g());
    pixman_image_t *ia = a.image(), *ib = b.image(), *io = out.image();
    pixman_image_t* mask = pixman_image_create_bits(PIXMAN_a8, kWidth, kHeight,
                                                    reinterpret_cast<uint32_t*>(maskBytes.data()), maskStride);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, ia, nullptr, io, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        pixman_image_composite32(PIXMAN_OP_OVER, ib, mask, io, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::DoNotOptimize(out.px.data());
    }
    pixman_image_unref(mask);
    pixman_image_unref(ia);
    pixman_image_unref(ib);
    pixman_image_unref(io);
    state.SetItemsProcessed(state.iterations());
}

// Scaling: range(0) = method, range(1) = 1 to enlarge 1280x720 to the full frame, 0 to reduce
// the full frame to 1280x720.
void BM_Scale(benchmark::State& state) {
    const bool up = state.range(1) != 0;
    const int sw = up ? 1280 : kWidth, sh = up ? 720 : kHeight;
    const int dw = up ? kWidth : 1280, dh = up ? kHeight : 720;
    Frame src(sw, sh, 5), out(dw, dh, 6);
    ScaleRequest req;
    req.method = static_cast<int>(state.range(0));
    req.x0 = req.y0 = 0;
    // Corners and size are scaled by 100: a 1280x720 source gives x1 = 127900, and a 1920-wide
    // target width 192000.
    req.x1 = (sw - 1) * 100;
    req.y1 = (sh - 1) * 100;
    req.width = dw * 100;
    req.height = dh * 100;
    // range(2) is the worker count; 1 keeps the scaling on the calling thread.
    WorkerStripes stripes(static_cast<int>(state.range(2)));
    for (auto _ : state) {
        ScalePicture(req, src.cview(), out.view(), stripes.runner());
        benchmark::DoNotOptimize(out.px.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ScalePixman(benchmark::State& state) {
    const bool up = state.range(1) != 0;
    // Any method other than kScaleLanczos uses the cubic kernel.
    const pixman_kernel_t kernel = state.range(0) == kScaleLanczos ? PIXMAN_KERNEL_LANCZOS2 : PIXMAN_KERNEL_CUBIC;
    const int sw = up ? 1280 : kWidth, sh = up ? 720 : kHeight;
    const int dw = up ? kWidth : 1280, dh = up ? kHeight : 720;
    Frame src(sw, sh, 5), out(dw, dh, 6);
    pixman_image_t *is = src.image(), *io = out.image();
    pixman_transform_t transform;
    // Source over destination, since the transform maps destination to source: 1280/1920 = 0.667
    // when enlarging.
    const pixman_fixed_t sx = pixman_double_to_fixed(static_cast<double>(sw) / dw);
    const pixman_fixed_t sy = pixman_double_to_fixed(static_cast<double>(sh) / dh);
    pixman_transform_init_scale(&transform, sx, sy);
    pixman_image_set_transform(is, &transform);
    int count = 0;
    // Reconstruction uses the chosen kernel and sampling an impulse, with 4 subsample bits (16
    // phases) per axis; count receives the number of values.
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(&count, sx, sy, kernel, kernel,
                                                                        PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, 4, 4);
    pixman_image_set_filter(is, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
    // Freed as soon as pixman_image_set_filter has it, which keeps its own copy of the values.
    free(params);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, is, nullptr, io, 0, 0, 0, 0, 0, 0, dw, dh);
        benchmark::DoNotOptimize(out.px.data());
    }
    pixman_image_unref(is);
    pixman_image_unref(io);
    state.SetItemsProcessed(state.iterations());
}

// Real time, so the two-worker run's rate includes the workers' share rather than the measuring
// thread's processor time only.
BENCHMARK(BM_Crossfade)->ArgName("workers")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrossfadeScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrossfadePixman)->Unit(benchmark::kMillisecond);
// Softness 64 and 256 on one thread, and 64 split over two workers.
BENCHMARK(BM_RuleTransition)
    ->ArgNames({"softness", "workers"})
    ->Args({64, 1})
    ->Args({256, 1})
    ->Args({64, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuleTransitionPixman)->Unit(benchmark::kMillisecond);
// Both methods in both directions on one thread; only enlargement is repeated with two workers.
BENCHMARK(BM_Scale)
    ->ArgNames({"method", "up", "workers"})
    ->Args({kScaleBicubic, 1, 1})
    ->Args({kScaleBicubic, 0, 1})
    ->Args({kScaleLanczos, 1, 1})
    ->Args({kScaleLanczos, 0, 1})
    ->Args({kScaleBicubic, 1, 2})
    ->Args({kScaleLanczos, 1, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// No worker argument: pixman runs on the calling thread.
BENCHMARK(BM_ScalePixman)
    ->Args({kScaleBicubic, 1})
    ->Args({kScaleBicubic, 0})
    ->Args({kScaleLanczos, 1})
    ->Args({kScaleLanczos, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
