// The compositor as a whole: random sequences of layer changes composed incrementally (vector
// routines, worker threads, dirty rectangles, partial presentation) against a full
// recomposition with the scalar routines after every frame; the scalers; the workers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "graphics/graphics_state.h"
#include "graphics/layer_fixture.h"
#include "graphics/pixel_workers.h"
#include "graphics/scaling.h"

namespace kr {
namespace {

using test::Bgra;
using test::LayerFixture;

// An integer hash with no state, so both fixtures of a run get identical pixels from the same
// seed.
uint32_t Mix(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

// A picture from a seed: solid, gradients, alpha runs and holes.
uint32_t Fill(uint32_t seed, int x, int y) {
    // h depends on the seed and on both coordinates; only kinds 2 and 3 below use it.
    uint32_t h = Mix(seed ^ Mix(static_cast<uint32_t>(x) * 131 + static_cast<uint32_t>(y) * 7919));
    // seed % 4 picks the picture kind: 0 is one opaque colour, 1 is a gradient with varying alpha,
    // 2 is opaque noise with fully transparent holes on every fifth diagonal, and 3 is noise with
    // noisy alpha.
    switch (seed % 4) {
        case 0: return Mix(seed) | 0xFF000000u;
        case 1: return Bgra(static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 8), static_cast<uint8_t>(seed),
                            static_cast<uint8_t>(x * 16 + y));
        case 2: return (x + y) % 5 == 0 ? 0u : h | 0xFF000000u;
        default: return h;
    }
}

// kind picks a case in Apply (0 to 12). name is the layer path, and other is the target path for
// case 11. a to d are raw numbers that Apply reduces by modulo. seed feeds Fill and the mask
// names.
struct Op {
    int kind;
    std::string name, other;
    int64_t a, b, c, d;
    uint32_t seed;
};

// Parent paths at three depths under window 0: directly, in g0, and in g0/g1.
const char* const kParents[] = {"", "g0/", "g0/g1/"};

// Whether every group on the way to `name` (below W0) exists, so that a lookup reports nothing.
bool ParentExists(LayerFixture& f, std::string_view name) {
    TreeItem* node = f.engine.windows.records[0].rootLayer;
    if (!node) return false;
    size_t start = 0;
    // Each '/'-ended segment is looked up, except that a slash in the last position stops the
    // loop. Thus "g0/g1/p3" checks g0 and then g1, while the group path "g0/g1/" checks only g0.
    for (size_t slash = name.find('/'); slash != std::string_view::npos && slash + 1 < name.size();
         slash = name.find('/', start)) {
        node = FindGroupChild(node, name.substr(start, slash - start));
        if (!node) return false;
        start = slash + 1;
    }
    return true;
}

// Applies one change to a fixture; both fixtures of a run get the same sequence.
void Apply(LayerFixture& f, const Op& op) {
    Engine& e = f.engine;
    TreeItem* item = nullptr;
    LayerLookup lookup;
    // Ops whose path cannot be resolved are dropped. They fail the same way in both fixtures, so
    // the fixtures stay in step.
    if (!ParentExists(f, op.name) || findLayer(e, op.name, lookup) != 0) return;
    item = lookup.item;
    switch (op.kind) {
        case 0:  // a picture
            if (!item) {
                TreeItem* p = createPictureLayer(e, lookup.path, op.c);
                // Sizes run from 1..40 by 1..30. The position comes from op.d, with x in -10..59
                // and y in -10..49. For example, d = 145 places the picture at (-5, -8), so
                // pictures often hang over the edges.
                const int w = static_cast<int>(1 + op.a % 40), h = static_cast<int>(1 + op.b % 30);
                // The last argument sets alpha use for two seeds in three.
                f.setPixels(p, w, h, [&](int x, int y) { return Fill(op.seed, x, y); }, op.seed % 3 != 0);
                setLayerPosition(p, op.d % 70 - 10, (op.d / 70) % 60 - 10);
            }
            break;
        case 1:  // a group
            // Group sizes run from 10..64 by 10..54.
            if (!item) createGroupLayer(e, lookup.path, 10 + op.a % 55, 10 + op.b % 45, op.c);
            break;
        case 2:
            if (item) setLayerPosition(item, op.a % 80 - 15, op.b % 60 - 12);
            break;
        case 3:
            if (item) setLayerOrder(item, op.a % 6);
            break;
        case 4:
            // Visible two times out of three.
            if (item) setPendingVisible(*LayerOf(item), static_cast<uint8_t>(op.a % 3 != 0));
            break;
        case 5:
            if (item) {
                // The values sit on and around 0, 128 and 256, with 256 listed twice so it is
                // chosen more often.
                static const int16_t kOpacities[] = {0, 1, 64, 127, 128, 129, 200, 255, 256, 256};
                setPendingOpacity(*LayerOf(item), kOpacities[op.a % 10]);
            }
            break;
        case 6:
            if (item) {
                // Remainders below 8 all map to mode 0, so mode 0 comes up 8 times in 19 and modes
                // 8..18 once each.
                LayerOf(item)->blendMode = static_cast<int8_t>(op.a % 19 < 8 ? 0 : op.a % 19);
                markAreaDirty(item);
            }
            break;
        case 7:
            if (item && !item->isGroup) {
                // Only the flag flips and no pixels change, so the explicit dirty mark is what
                // makes the incremental fixture recompose.
                LayerOf(item)->alphaUsed ^= 1;
                markAreaDirty(item);
            }
            break;
        case 8:  // new pixels of the same size
            if (item && !item->isGroup) {
                const Layer& l = *LayerOf(item);
                f.setPixels(item, l.width, l.height, [&](int x, int y) { return Fill(op.seed, x, y); }, l.alphaUsed);
            }
            break;
        case 9:
            if (item) deleteLayer(e, item);
            break;
        case 10: {  // a mask of the layer's size in the hidden group of masks
            if (!item || item->isGroup) break;
            Layer& l = *LayerOf(item);
            // A fresh mask layer each time: the layer that uses it is the one marked here.
            std::string maskName = "masks/" + std::to_string(op.seed);
            LayerLookup m;
            // This lookup goes through the hidden masks group made by AddMaskGroup. An existing
            // mask is reused below and refilled to the layer's size.
            if (findLayer(e, maskName, m) != 0) break;
            TreeItem* mask = m.item ? m.item : createPictureLayer(e, m.path, 0);
            f.setPixels(mask, l.width, l.height, [&](int x, int y) { return Fill(op.seed + 1, x, y); }, false);
            l.maskLayerName = maskName;
            static const int16_t kProgress[] = {0, 1, 100, 128, 255, 256};
            // The softness list includes a negative value (-3) along with the bounds.
            static const int16_t kSoftness[] = {0, 1, 64, 200, 256, -3};
            l.maskProgress = kProgress[op.a % 6];
            l.maskSoftness = kSoftness[op.b % 6];
            markAreaDirty(item);
            break;
        }
        case 11: {  // show this picture's record in another place too
            if (!item || item->isGroup) break;
            LayerLookup target;
            // The target path must resolve and must not name an existing layer.
            if (!ParentExists(f, op.other) || findLayer(e, op.other, target) != 0 || target.item) break;
            createLinkedLayer(e, target.path, op.a % 6, item);
            break;
        }
        case 12:
            // The resize result is ignored; a refused resize is fine as long as both fixtures
            // refuse it alike.
            if (item && item->isGroup) (void)resizeGroupLayer(e, item, 5 + op.a % 60, 5 + op.b % 45);
            break;
        default: break;
    }
}

// Masks may only change size together with their layer: drop masks of another size.
void KeepMasksSized(LayerFixture& f) {
    // A layer can be recreated with another size while its mask keeps the old one. Clearing the
    // name and marking the area dirty does the same thing in both fixtures.
    ForEachLayerItem(f.engine.trees.layers.root.get(), [&](TreeItem* item) {
        Layer* l = LayerOf(item);
        if (!l || l->maskLayerName.empty()) return;
        LayerLookup m;
        if (findLayer(f.engine, l->maskLayerName, m) != 0 || !m.item) return;
        const Layer& mask = *LayerOf(m.item);
        if (mask.width != l->width || mask.height != l->height) {
            l->maskLayerName.clear();
            markAreaDirty(item);
        }
    });
}

void MarkEverythingDirty(LayerFixture& f) {
    ForEachLayerItem(f.engine.trees.layers.root.get(), [](TreeItem* item) {
        // Marking every group that has pixels makes the full fixture recompose everything each
        // frame, so it serves as the reference.
        if (item->isGroup && LayerOf(item)->pixels) markChainDirty(item);
    });
}

std::vector<Op> RandomOps(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    std::vector<Op> ops;
    for (int i = 0; i < count; ++i) {
        Op op;
        // Thirteen kinds, matching Apply's cases 0..12.
        op.kind = static_cast<int>(rng() % 13);
        // Kinds 1 and 12 always target a group, and kinds 0..6 do so one time in five. Kinds 7..11
        // always target a picture name.
        const bool group = op.kind == 1 || op.kind == 12 || (op.kind <= 6 && rng() % 5 == 0);
        const char* parent = kParents[rng() % 3];
        // Picture names p0..p5 at any of the three depths, so ops often hit an existing layer.
        op.name = group ? (rng() % 2 ? "g0/" : "g0/g1/") : std::string(parent) + "p" + std::to_string(rng() % 6);
        // Link targets q0..q2 are a separate set of names, so case 11 can find free paths.
        op.other = std::string(kParents[rng() % 3]) + "q" + std::to_string(rng() % 3);
        op.a = rng() % 100000;
        op.b = rng() % 100000;
        op.c = rng() % 6;
        // 4200 = 70 × 60, which covers every x and y that case 0 derives from d.
        op.d = rng() % 4200;
        op.seed = rng();
        ops.push_back(op);
    }
    return ops;
}

void AddMaskGroup(LayerFixture& f) {
    LayerLookup m;
    ASSERT_EQ(findLayer(f.engine, "masks/", m), 0);
    // The group is 1 by 1 and is hidden next; masks are only read by the layers that name them.
    TreeItem* masks = createGroupLayer(f.engine, m.path, 1, 1, -100);
    setPendingVisible(*LayerOf(masks), 0);
}

class IncrementalComposition : public ::testing::TestWithParam<uint32_t> {};

TEST_P(IncrementalComposition, EqualsAFullRecompositionAfterEveryFrame) {
    // The scalar fixture is 64 by 48, the same size the compositor fixture's own tests use by
    // default.
    LayerFixture inc;   // best routines, two workers for every blend, dirty rectangles
    LayerFixture full(64, 48, PixelLevel::Scalar);
    inc.engine.core.workerCount = 2;
    // Odd seeds set the threshold to 0 and even seeds to 16384, so each setting gets four of the
    // eight seeds.
    inc.engine.graphics.settings.inlineBlendPixels = (GetParam() % 2) ? 0 : 16384;
    StartPixelWorkers(inc.engine);
    AddMaskGroup(inc);
    AddMaskGroup(full);
    const std::vector<Op> ops = RandomOps(GetParam(), 800);
    size_t next = 0;
    for (int frame = 0; next < ops.size(); ++frame) {
        // Each frame takes 1 to 4 changes, counted from the seed of the next op.
        const size_t changes = 1 + ops[next].seed % 4;
        for (size_t k = 0; k < changes && next < ops.size(); ++k, ++next) {
            Apply(inc, ops[next]);
            Apply(full, ops[next]);
        }
        // Mask sizes are fixed before rendering in both fixtures, identically.
        KeepMasksSized(inc);
        KeepMasksSized(full);
        MarkEverythingDirty(full);
        ASSERT_EQ(inc.frame(), 0) << "frame " << frame;
        ASSERT_EQ(full.frame(), 0) << "frame " << frame;
        // The incremental result must match the full recomposition byte for byte after every
        // frame, not only at the end.
        ASSERT_EQ(inc.screen(), full.screen()) << "frame " << frame << " after op " << next;
        // Only the recomposed areas were handed over, and they add up to the picture.
        ASSERT_EQ(inc.shown(), inc.screen()) << "frame " << frame;
    }
    StopPixelWorkers(inc.engine);
}

INSTANTIATE_TEST_SUITE_P(Seeds, IncrementalComposition, ::testing::Range(1u, 9u));

// --- Scaling -------------------------------------------------------------------------------

// The bilinear rule written out per pixel.
std::vector<uint32_t> BilinearReference(const Layer& src, int width, int height) {
    const BlendTables& t = GetBlendTables();
    // Output index i maps to source position i × 256 × (w − 1) / (size − 1), in 1/256 pixels, so
    // the first and last output pixels hit the first and last source pixels. For example, w = 64
    // and size = 96 give i = 95 → 16128 = 63 × 256.
    auto pos = [](int i, int w, int size) { return static_cast<int64_t>(i) * 256 * (w - 1) / (size > 1 ? size - 1 : 1); };
    std::vector<uint32_t> out(static_cast<size_t>(width) * height);
    for (int j = 0; j < height; ++j) {
        int64_t py = pos(j, src.height, height);
        // The fraction passes through the blend tables' sharpen curve. On the last source row it
        // is forced to 0, so no row beyond it is weighted.
        int yi = static_cast<int>(py >> 8), fy = yi == src.height - 1 ? 0 : t.sharpen[py & 255];
        for (int i = 0; i < width; ++i) {
            int64_t px = pos(i, src.width, width);
            int xi = static_cast<int>(px >> 8), fx = xi == src.width - 1 ? 0 : t.sharpen[px & 255];
            auto p = [&](int x, int y) {
                // Neighbours past the edge are clamped to the last column or row.
                x = std::min(x, src.width - 1);
                y = std::min(y, src.height - 1);
                return src.row(y) + x * 4;
            };
            uint32_t v = 0;
            for (int c = 0; c < 4; ++c) {
                // Each byte is interpolated across x on two rows and then across y, each step with
                // 8-bit weights summing to 256 and truncating.
                int top = (p(xi, yi)[c] * (256 - fx) + p(xi + 1, yi)[c] * fx) >> 8;
                int bottom = (p(xi, yi + 1)[c] * (256 - fx) + p(xi + 1, yi + 1)[c] * fx) >> 8;
                v |= static_cast<uint32_t>((top * (256 - fy) + bottom * fy) >> 8) << (8 * c);
            }
            out[static_cast<size_t>(j) * width + i] = v;
        }
    }
    return out;
}

std::vector<uint32_t> NearestReference(const Layer& src, int width, int height) {
    std::vector<uint32_t> out(static_cast<size_t>(width) * height);
    // The steps are in 16.16 fixed point. For example, 64 columns shown in 41 gives fx = 4194304 /
    // 41 = 102300, and output column 40 reads source column (40 × 102300) >> 16 = 62.
    const int64_t fx = (static_cast<int64_t>(src.width) << 16) / width, fy = (static_cast<int64_t>(src.height) << 16) / height;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            std::memcpy(&out[static_cast<size_t>(j) * width + i], src.row((j * fy) >> 16) + ((i * fx) >> 16) * 4, 4);
    return out;
}

TEST(Presentation, ScaledWindowShowsTheScaledRootAfterEveryPartialUpdate) {
    for (bool bilinear : {true, false}) {
        // The sizes cover an enlargement, a reduction, and a size of odd proportion.
        for (auto [sw, sh] : {std::pair{96, 72}, std::pair{41, 30}, std::pair{64, 47}}) {
            LayerFixture f(64, 48, PixelLevel::Avx2, sw, sh);
            f.engine.graphics.settings.bilinear = bilinear;
            AddMaskGroup(f);
            // The op seed comes from the size, so each size sees its own sequence.
            const std::vector<Op> ops = RandomOps(sw * 7 + sh, 150);
            for (size_t i = 0; i < ops.size(); ++i) {
                Apply(f, ops[i]);
                KeepMasksSized(f);
                // A frame comes only after every third op, so changes pile up between partial
                // updates.
                if (i % 3 != 2) continue;
                ASSERT_EQ(f.frame(), 0);
                const Layer& root = *LayerOf(f.engine.windows.records[0].rootLayer);
                // The reference scales the composed root layer itself, so it checks only the
                // scaling and partial presentation.
                auto want = bilinear ? BilinearReference(root, sw, sh) : NearestReference(root, sw, sh);
                ASSERT_EQ(f.shown(), want) << (bilinear ? "bilinear " : "nearest ") << sw << "x" << sh << " op " << i;
            }
        }
    }
}

TEST(Presentation, OnlyTheChangedAreaIsPresented) {
    LayerFixture f(640, 480);
    f.solid("bg", 0, 640, 480, Bgra(1, 2, 3, 255));
    TreeItem* sprite = f.solid("sprite", 1, 32, 32, Bgra(9, 9, 9, 255));
    ASSERT_EQ(f.frame(), 0);
    CompositorStats& s = f.engine.graphics.stats;
    // Statistics are zeroed so the next frame's counts stand alone.
    s = {};
    setLayerPosition(sprite, 4, 0);
    ASSERT_EQ(f.frame(), 0);
    // Moving the 32-wide sprite 4 pixels right dirties the union of its old and new places: 36 ×
    // 32 pixels.
    EXPECT_EQ(s.pixelsPresented, 36u * 32);
    // That is 36 × 32 for the background over the dirty area plus 32 × 32 for the sprite on top.
    EXPECT_EQ(s.pixelsBlended, 36u * 32 + 32 * 32);
    s = {};
    // A second frame with no change must do no work at all.
    ASSERT_EQ(f.frame(), 0);  // nothing changed: nothing composed or presented
    EXPECT_EQ(s.groupsComposed, 0u);
    EXPECT_EQ(s.pixelsPresented, 0u);
}

// --- Workers --------------------------------------------------------------------------------

TEST(PixelWorkers, EveryStripeRunsAndOnlyTheShutdownJobEndsThem) {
    PixelWorkers workers;
    ASSERT_TRUE(workers.start(2));
    EXPECT_EQ(workers.count(), 2);
    struct Context {
        std::vector<int> hits;
    } ctx;
    ctx.hits.assign(1001, 0);
    StripeJob job;
    // 1001 rows split unevenly into 500 and 501, so the stripe bounds are checked on an odd count.
    job.rows = 1001;
    job.context = &ctx;
    job.run = [](const StripeJob& j, int stripe, int begin, int end) {
        auto& c = *static_cast<Context*>(const_cast<void*>(j.context));
        // Worker 0 gets [0, H / 2), worker 1 [H / 2, H).
        EXPECT_EQ(begin, stripe == 0 ? 0 : 500);
        EXPECT_EQ(end, stripe == 0 ? 500 : 1001);
        for (int r = begin; r < end; ++r) ++c.hits[r];
    };
    // Each round must hit every row exactly once, so after 200 rounds any skipped or repeated
    // stripe shows up in the counts.
    for (int round = 0; round < 200; ++round) workers.run(job);
    EXPECT_EQ(ctx.hits, std::vector<int>(1001, 200));
    // The engine's stop flag does not end a worker: a frame in progress still finishes.
    LayerFixture f;
    // The quit flag is set before the workers start, to show it does not stop them.
    f.engine.core.quitRequested.set();
    f.engine.core.workerCount = 2;
    f.engine.graphics.settings.inlineBlendPixels = 0;
    StartPixelWorkers(f.engine);
    f.solid("a", 1, 64, 48, Bgra(5, 6, 7, 128), true);
    ASSERT_EQ(f.frame(), 0);
    // A corner pixel of the half-transparent layer confirms that the worker-split frame finished.
    EXPECT_EQ(f.at(63, 47), Bgra(2, 3, 3, 64));
    StopPixelWorkers(f.engine);
    workers.stop();
    // After stop, the worker count is back to 0.
    EXPECT_EQ(workers.count(), 0);
}

}  // namespace
}  // namespace kr
