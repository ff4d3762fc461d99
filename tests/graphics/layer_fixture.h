/*
 * Sets up an engine on the headless platform with window 0 configured and its pixel routines,
 * blend tables and object trees built. The fixture also gives tests helpers that create picture
 * and group layers by path, run one frame of the layer steps and read pixels back. The layer
 * helpers first locate the name with findLayer and create at the returned path. screen and at read
 * window 0's root layer after a frame, while shown reads the platform's capture.
 */
#pragma once
// An in-process engine with the layer tree and window 0 set up, for the layer and compositor
// tests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"

namespace kr::test {

// b goes to the low byte and a to the high byte, so Bgra(0, 0, 255, 255) equals 0xFFFF0000.
inline uint32_t Bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    return static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(r) << 16 |
           static_cast<uint32_t>(a) << 24;
}

// Opaque colours the layer tests draw with.
inline const uint32_t kRed = Bgra(0, 0, 255, 255);
inline const uint32_t kGreen = Bgra(0, 255, 0, 255);
inline const uint32_t kBlue = Bgra(255, 0, 0, 255);

struct LayerFixture {
    // engine is constructed from *platform, so platform must be declared first to exist by then.
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};

    // Window 0 of width x height (its pixel buffer screenWidth x screenHeight when given).
    explicit LayerFixture(int width = 64, int height = 48, PixelLevel level = PixelLevel::Avx2, int screenWidth = 0,
                          int screenHeight = 0) {
        WindowState& ws = engine.windows;
        ws.configuredWidth = width;
        ws.configuredHeight = height;
        ws.screenWidth = screenWidth ? screenWidth : width;
        ws.screenHeight = screenHeight ? screenHeight : height;
        // The buffer is zero-filled, with one row more than the screen height plus 4 bytes: 64x48
        // gives 64 * 49 * 4 + 4 = 12548 bytes.
        ws.screenBuffer.assign(static_cast<size_t>(ws.screenWidth) * (ws.screenHeight + 1) * 4 + 4, 0);
        // All four window records get their index, but only window 0 is marked created.
        for (int i = 0; i < 4; ++i) ws.records[i].index = i;
        ws.records[0].created = true;
        engine.graphics.settings.maxLevel = level;
        SelectPixelRoutines(engine);
        BuildBlendTables(engine);
        // maxLevel is set before SelectPixelRoutines runs, and the tables are built before the
        // trees; a non-zero result from BuildObjectTrees fails the test without stopping the
        // constructor.
        EXPECT_EQ(BuildObjectTrees(engine), 0);
    }

    TreeItem* find(std::string_view name) {
        LayerLookup lookup;
        EXPECT_EQ(findLayer(engine, name, lookup), 0) << name;
        return lookup.item;
    }
    Layer& layer(std::string_view name) {
        TreeItem* item = find(name);
        EXPECT_NE(item, nullptr) << name;
        return *LayerOf(item);
    }

    // A picture layer whose pixel (x, y) is fill(x, y).
    TreeItem* picture(std::string_view name, int64_t key, int width, int height,
                      const std::function<uint32_t(int, int)>& fill, bool alpha = false) {
        LayerLookup lookup;
        EXPECT_EQ(findLayer(engine, name, lookup), 0) << name;
        // An existing layer is reused, and key then has no effect; only a missing one is created
        // at lookup.path.
        TreeItem* item = lookup.item ? lookup.item : createPictureLayer(engine, lookup.path, key);
        EXPECT_NE(item, nullptr) << name;
        setPixels(item, width, height, fill, alpha);
        return item;
    }
    TreeItem* solid(std::string_view name, int64_t key, int width, int height, uint32_t colour, bool alpha = false) {
        return picture(name, key, width, height, [=](int, int) { return colour; }, alpha);
    }
    void setPixels(TreeItem* item, int width, int height, const std::function<uint32_t(int, int)>& fill, bool alpha) {
        PixelBuffer buffer;
        // On failure, ASSERT_EQ returns from this void function and leaves the layer's pixels as
        // they were.
        ASSERT_EQ(allocatePixels(engine, buffer, width, height, {}, false), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint32_t v = fill(x, y);
                std::memcpy(buffer.data() + (static_cast<size_t>(y) * width + x) * 4, &v, 4);
            }
        replaceLayerPixels(item, std::move(buffer), width, height, alpha);
    }
    TreeItem* group(std::string_view name, int64_t key, int width, int height) {
        LayerLookup lookup;
        EXPECT_EQ(findLayer(engine, name, lookup), 0) << name;
        // Unlike picture, this always creates a layer, whatever findLayer found.
        TreeItem* item = createGroupLayer(engine, lookup.path, width, height, key);
        EXPECT_NE(item, nullptr) << name;
        return item;
    }

    // One frame's layer steps: pending changes, render and present windows 0-3, reset.
    int frame() {
        UpdateLayerTree(engine);
        // The first window that fails to render returns 1 before any window is presented and
        // before the change marks are cleared.
        for (int w = 0; w < 4; ++w)
            if (RenderWindow(engine, w) != 0) return 1;
        for (int w = 0; w < 4; ++w)
            if (PresentWindow(engine, w) != 0) return 1;
        ClearLayerChangeMarks(engine);
        return 0;
    }

    // The picture of a group's buffer, without the spare row.
    static std::vector<uint32_t> Pixels(const Layer& layer) {
        std::vector<uint32_t> out(static_cast<size_t>(layer.width) * layer.height);
        // Copies width * height pixels; a layer with no pixels gives all zeros.
        if (layer.pixels) std::memcpy(out.data(), layer.pixels.data(), out.size() * 4);
        return out;
    }
    std::vector<uint32_t> screen() { return Pixels(*LayerOf(engine.windows.records[0].rootLayer)); }
    // Indexes the root layer's picture using configuredWidth as its row length.
    uint32_t at(int x, int y) { return screen()[static_cast<size_t>(y) * engine.windows.configuredWidth + x]; }
    // What the platform shows in window 0.
    std::vector<uint32_t> shown(int window = 0) {
        std::vector<uint8_t> bytes;
        int w = 0, h = 0;
        // A failed capture returns an empty vector; otherwise the bytes are copied as w * h 32-bit
        // pixels.
        if (!platform->captureWindow(window, bytes, w, h)) return {};
        std::vector<uint32_t> out(static_cast<size_t>(w) * h);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }
};

}  // namespace kr::test
