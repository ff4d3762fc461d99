// Layers and the layer tree: names, draw order, pending changes, dirty marks, occlusion, masks,
// shared records, sizes and window roots.
#include <gtest/gtest.h>

#include "graphics/graphics_state.h"
#include "graphics/layer_fixture.h"

namespace kr {
namespace {

using test::Bgra;
using test::LayerFixture;

using test::kBlue;
using test::kGreen;
using test::kRed;

TEST(LayerTree, NamesFindPicturesAndGroupsSeparately) {
    LayerFixture f;
    TreeItem* a = f.solid("a", 5, 4, 4, kRed);
    EXPECT_EQ(f.find("a"), a);
    EXPECT_EQ(a->parent, f.engine.windows.records[0].rootLayer);  // relative to the base W0
    TreeItem* g = f.group("g/", 3, 10, 10);
    TreeItem* leaf = f.solid("g", 1, 1, 1, kRed);
    EXPECT_NE(leaf, g);
    EXPECT_EQ(f.find("g/"), g);
    EXPECT_EQ(f.find("g"), leaf);
    TreeItem* b = f.solid("g/b", 1, 2, 2, kGreen);
    EXPECT_EQ(b->parent, g);
    EXPECT_EQ(f.find(":W0/g/b"), b);

    LayerLookup lookup;
    EXPECT_EQ(findLayer(f.engine, "missing/x", lookup), -1);
    EXPECT_EQ(f.engine.errors.firstStopNumber, 100230);
}

TEST(LayerTree, DeletingAGroupTakesItsDescendantsAndMarksItsArea) {
    LayerFixture f;
    f.solid("bg", 0, 64, 48, kBlue);
    TreeItem* g = f.group("g/", 1, 16, 16);
    f.solid("g/a", 1, 16, 16, kRed);
    f.group("g/h/", 2, 4, 4);
    f.solid("g/h/b", 1, 4, 4, kGreen);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.at(0, 0), kGreen);
    EXPECT_EQ(f.at(10, 10), kRed);
    TreeItem* w0 = g->parent;
    deleteLayer(f.engine, g);
    EXPECT_EQ(w0->childCount, 1);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.at(0, 0), kBlue);
    EXPECT_EQ(f.at(15, 15), kBlue);
}

TEST(LayerTree, LaterEqualKeysAndRekeysDrawOnTop) {
    LayerFixture f;
    TreeItem* a = f.solid("a", 5, 64, 48, kRed);
    TreeItem* b = f.solid("b", 5, 64, 48, kGreen);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.at(3, 3), kGreen);
    setLayerOrder(a, 5);  // the same key: moves above its equal-keyed sibling
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.at(3, 3), kRed);
    setLayerOrder(a, 1);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.at(3, 3), kGreen);
    (void)b;
}

TEST(LayerTree, VisibilityAndOpacityApplyTogetherAtTheFrameBoundary) {
    LayerFixture f;
    f.solid("a", 1, 64, 48, kRed);
    ASSERT_EQ(f.frame(), 0);
    Layer& a = f.layer("a");
    setPendingVisible(a, 0);
    setPendingVisible(a, 1);
    setPendingVisible(a, 0);
    setPendingOpacity(a, 128);
    EXPECT_EQ(a.visible, 1);
    EXPECT_EQ(f.at(0, 0), kRed);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(a.visible, 0);
    EXPECT_EQ(a.opacity, 128);
    EXPECT_EQ(f.at(0, 0), 0u);
    setPendingVisible(a, 1);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.at(0, 0), Bgra(0, 0, 127, 127));  // half of red over transparent black
}

TEST(LayerTree, NothingBelowAnOpaqueCoveringChildIsDrawn) {
    LayerFixture f;
    f.solid("under", 1, 64, 48, kRed, true);
    f.solid("middle", 2, 64, 48, kGreen);
    f.solid("top", 3, 20, 20, Bgra(1, 2, 3, 128), true);
    ASSERT_EQ(f.frame(), 0);
    CompositorStats& s = f.engine.graphics.stats;
    s = {};
    // Only the area of "top" is dirty; "middle" covers it opaquely.
    setLayerPosition(f.find("top"), 5, 5);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(s.pixelsCleared, 0u);
    EXPECT_EQ(s.childrenBlended, 2u);            // middle and top
    // The old and new areas of top as one 25 x 25 rectangle: all of middle's part, 20 x 20 of top.
    EXPECT_EQ(s.pixelsBlended, 25u * 25 + 20 * 20);
    // With alpha the middle layer no longer stands in for what is below it.
    f.layer("middle").alphaUsed = 1;
    markAreaDirty(f.find("middle"));
    s = {};
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(s.pixelsCleared, 64u * 48);
    EXPECT_EQ(s.childrenBlended, 3u);
}

TEST(LayerTree, EmptyGroupsClearAndNestedGroupsDrawOpaque) {
    LayerFixture f;
    f.solid("bg", 0, 64, 48, kRed);
    TreeItem* g = f.group("g/", 1, 8, 8);
    f.solid("g/clear", 1, 8, 8, Bgra(9, 9, 9, 0), true);  // fully transparent
    ASSERT_EQ(f.frame(), 0);
    // The group's transparent pixels land in the parent as they are: black with alpha 0.
    EXPECT_EQ(f.at(7, 7), 0u);
    EXPECT_EQ(f.at(8, 8), kRed);
    EXPECT_EQ(LayerOf(g)->alphaUsed, 0);
    // An empty group clears its dirty area on every composition.
    deleteLayer(f.engine, f.find("g/clear"));
    Layer& group = *LayerOf(g);
    std::memset(group.pixels.data(), 0x77, group.stride() * 8);
    markChainDirty(g);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(LayerFixture::Pixels(group), std::vector<uint32_t>(64, 0u));
}

TEST(LayerTree, MaskRules) {
    struct Case {
        const char* what;
        const char* maskName;
        int progress, softness;
        uint32_t left, right;  // the screen at x = 1 and x = 62 after the frame
        int stop;
    };
        const Case cases[] = {
        {"progress 0 hides the layer", "m", 0, 256, kBlue, kBlue, 0},
        {"progress 256 ignores the mask", "m", 256, 256, kRed, kRed, 0},
        {"a missing mask draws without one", "nothing", 128, 256, kRed, kRed, 0},
        {"hard edge at 128", "m", 128, 256, kRed, kBlue, 0},
        {"a mask of another size stops the frame", "small", 128, 256, kBlue, kBlue, 100310},
    };
    for (const Case& c : cases) {
        LayerFixture f;
        f.solid("bg", 0, 64, 48, kBlue);
        // Mask: blue byte 255 on the left half, 0 on the right.
        f.picture("m", -5, 64, 48, [](int x, int) { return x < 32 ? Bgra(255, 0, 0, 255) : Bgra(0, 0, 0, 255); });
        f.solid("small", -5, 63, 48, kRed);
        setPendingVisible(f.layer("m"), 0);
        setPendingVisible(f.layer("small"), 0);
        TreeItem* child = f.solid("c", 1, 64, 48, kRed);
        Layer& l = *LayerOf(child);
        l.maskLayerName = c.maskName;
        l.maskProgress = static_cast<int16_t>(c.progress);
        l.maskSoftness = static_cast<int16_t>(c.softness);
        int result = f.frame();
        EXPECT_EQ(result != 0, c.stop != 0) << c.what;
        if (c.stop) {
            EXPECT_EQ(f.engine.errors.firstStopNumber, c.stop) << c.what;
            continue;
        }
        EXPECT_EQ(f.at(1, 1) & 0xFFFFFF, c.left & 0xFFFFFF) << c.what;
        EXPECT_EQ(f.at(62, 1) & 0xFFFFFF, c.right & 0xFFFFFF) << c.what;
    }
}

TEST(LayerTree, ASharedRecordRedrawsEveryPlaceItIsShown) {
    LayerFixture f;
    f.group("left/", 1, 32, 48);
    TreeItem* right = f.group("right/", 1, 32, 48);
    setLayerPosition(right, 32, 0);
    TreeItem* p = f.solid("left/p", 1, 8, 8, kRed);
    LayerLookup lookup;
    ASSERT_EQ(findLayer(f.engine, "right/q", lookup), 0);
    TreeItem* q = createLinkedLayer(f.engine, lookup.path, 1, p);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(LayerOf(q), LayerOf(p));
    EXPECT_EQ(LayerOf(p)->refCount, 2);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.at(32, 0), kRed);
    // Changing the record through one item shows in both places.
    f.setPixels(p, 8, 8, [](int, int) { return kGreen; }, false);
    setLayerPosition(p, 2, 2);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.at(2, 2), kGreen);
    EXPECT_EQ(f.at(34, 2), kGreen);
    EXPECT_EQ(f.at(32, 0), 0u);
    // Deleting one place keeps the record for the other.
    deleteLayer(f.engine, p);
    EXPECT_EQ(LayerOf(q)->refCount, 1);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.at(2, 2), 0u);
    EXPECT_EQ(f.at(34, 2), kGreen);
}

TEST(LayerTree, AGroupHiddenUnderACoveringLayerKeepsItsChanges) {
    LayerFixture f;
    f.group("g/", 1, 64, 48);
    TreeItem* p = f.solid("g/p", 1, 10, 10, kRed);
    TreeItem* cover = f.solid("cover", 2, 64, 48, kBlue);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.at(0, 0), kBlue);
    setLayerPosition(p, 30, 30);  // below the cover: not drawn now
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.at(30, 30), kBlue);
    setPendingVisible(*LayerOf(cover), 0);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.at(0, 0), 0u);
    EXPECT_EQ(f.at(30, 30), kRed);
    EXPECT_EQ(f.at(39, 39), kRed);
}

TEST(LayerTree, SizesBelowOneAndAboveTheLimitAreRefused) {
    LayerFixture f;
    EXPECT_NE(f.group("wide/", 1, 8192, 1), nullptr);
    LayerLookup lookup;
    ASSERT_EQ(findLayer(f.engine, "wider/", lookup), 0);
    EXPECT_EQ(createGroupLayer(f.engine, lookup.path, 8193, 1, 1), nullptr);
    EXPECT_EQ(f.engine.errors.firstStopNumber, 100010);
    EXPECT_EQ(lookup.parent->childCount, 1);  // nothing was created

    LayerFixture g;
    TreeItem* group = g.group("g/", 1, 10, 10);
    const uint8_t* before = LayerOf(group)->pixels.data();
    EXPECT_EQ(resizeGroupLayer(g.engine, group, 0, 5), -1);
    EXPECT_EQ(g.engine.errors.firstStopNumber, 101010);
    // A buffer that cannot be made leaves the group as it was: size and pixels agree.
    EXPECT_EQ(resizeGroupLayer(g.engine, group, 8193, 5), -1);
    EXPECT_EQ(LayerOf(group)->width, 10);
    EXPECT_EQ(LayerOf(group)->height, 10);
    EXPECT_EQ(LayerOf(group)->pixels.data(), before);

    // A group made without a size has no buffer until it gets one; then it is composed at once.
    LayerFixture h;
    TreeItem* late = h.group("late/", 1, 0, 20);
    EXPECT_FALSE(LayerOf(late)->pixels);
    h.solid("late/a", 1, 4, 4, kRed);
    ASSERT_EQ(h.frame(), 0);
    ASSERT_EQ(resizeGroupLayer(h.engine, late, 6, 5), 0);
    EXPECT_EQ(LayerOf(late)->width, 6);
    EXPECT_EQ(LayerFixture::Pixels(*LayerOf(late))[0], kRed);
    EXPECT_EQ(LayerFixture::Pixels(*LayerOf(late))[5], 0u);
    ASSERT_EQ(h.frame(), 0);
    EXPECT_EQ(h.at(3, 3), kRed);
}

TEST(LayerTree, CanvasSizeKeepsThePictureOnOpaqueBlack) {
    LayerFixture f;
    TreeItem* p = f.picture("p", 1, 2, 2, [](int x, int y) { return Bgra(1, 2, static_cast<uint8_t>(x), static_cast<uint8_t>(y)); });
    ASSERT_EQ(setCanvasSize(f.engine, p, 3, 3), 0);
    const Layer& l = *LayerOf(p);
    ASSERT_EQ(l.width, 3);
    std::vector<uint32_t> px(3 * 4);  // the spare row too
    std::memcpy(px.data(), l.pixels.data(), px.size() * 4);
    const uint32_t k = 0xFF000000u;
    EXPECT_EQ(px, (std::vector<uint32_t>{Bgra(1, 2, 0, 0), Bgra(1, 2, 1, 0), k, Bgra(1, 2, 0, 1), Bgra(1, 2, 1, 1), k,
                                         k, k, k, k, k, k}));
    EXPECT_EQ(setCanvasSize(f.engine, p, 3, 0), -1);
}

TEST(LayerTree, AWindowWithoutItsRootShowsBlackOnceAndTheWholeRootWhenItReturns) {
    LayerFixture f;
    f.solid("a", 1, 64, 48, kRed);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.shown()[0], kRed);
    TreeItem* w0 = f.engine.windows.records[0].rootLayer;
    setPendingVisible(*LayerOf(w0), 0);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.shown(), std::vector<uint32_t>(64 * 48, 0u));
    uint64_t presented = f.engine.graphics.stats.pixelsPresented;
    setPendingVisible(*LayerOf(w0), 1);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.shown(), std::vector<uint32_t>(64 * 48, kRed));
    EXPECT_EQ(f.engine.graphics.stats.pixelsPresented - presented, 64u * 48);
    // Deleting the root unbinds the window.
    deleteLayer(f.engine, w0);
    EXPECT_EQ(f.engine.windows.records[0].rootLayer, nullptr);
    ASSERT_EQ(f.frame(), 0);
    EXPECT_EQ(f.shown(), std::vector<uint32_t>(64 * 48, 0u));
}

}  // namespace
}  // namespace kr
