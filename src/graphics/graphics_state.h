#pragma once
// The graphics subsystem's part of the engine context: the chosen pixel routines, the worker
// threads, the compositor's per-child scratch and the presenters of windows 0 to 3.
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "graphics/picture_set.h"
#include "graphics/pixel_routines.h"

namespace kr {

struct Engine;
struct TreeItem;
class PixelWorkers;
struct BlendItem;
class NearestScaler;
class BilinearScaler;

struct GraphicsSettings {
    // The best routine level to use; the processor may offer less. Tests force Scalar.
    PixelLevel maxLevel = PixelLevel::Avx2;
    // Presentation scaling: bilinear (drawing method 2) or nearest neighbour (method 3).
    bool bilinear = true;
    // Worker threads at most (1: a single thread was asked for).
    int workerLimit = 2;
    // Blends of fewer pixels than this run on the calling thread: handing them to the
    // workers would cost more than it saves. 0 sends every blend to the workers.
    int64_t inlineBlendPixels = 16384;
    // The compositor blends every child into a band of this many bytes of the group's rows
    // before it moves to the next band (a larger value than the group: child by child).
    int64_t bandBytes = 1 << 20;
};

// Counters of the compositor, for tests and benchmarks.
struct CompositorStats {
    uint64_t groupsComposed = 0;
    uint64_t childrenBlended = 0;
    uint64_t pixelsBlended = 0;
    uint64_t pixelsCleared = 0;
    uint64_t pixelsPresented = 0;
};

struct WindowPresenter {
    bool showedSomething = false;  // a frame was presented since the last black paint
    bool paintedBlack = false;     // the window shows black; present whole when a root returns
    bool presentWhole = false;     // the platform's picture was drawn over: present it all again
    int32_t lastWidth = 0, lastHeight = 0;
    std::unique_ptr<NearestScaler> nearest;
    std::unique_ptr<BilinearScaler> bilinear;
};

struct GraphicsState {
    GraphicsState();
    ~GraphicsState();
    GraphicsState(const GraphicsState&) = delete;
    GraphicsState& operator=(const GraphicsState&) = delete;

    GraphicsSettings settings;
    PictureSet pictureSet;  // the open picture set (one at a time)
    const PixelRoutines* routines;  // the scalar set until SelectPixelRoutines
    const BlendTables* tables;      // null until BuildBlendTables
    std::unique_ptr<PixelWorkers> workers;
    std::array<int32_t, 256> maskWeights{};
    std::array<WindowPresenter, 4> presenters;
    CompositorStats stats;
    // Names of missing pictures already told to the author (debug switch on).
    std::set<std::string> missingPicturesNoted;
    // The message text display's hook: its layer is being deleted.
    void (*forgetMessageLayer)(Engine& engine, TreeItem* item) = nullptr;
    // Scratch of the compositor, kept between frames so that a frame allocates nothing.
    std::string maskPath;
    std::vector<BlendItem> blendItems;
    std::vector<std::array<int32_t, 256>> maskTables;
};

}  // namespace kr
