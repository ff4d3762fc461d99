// Start-up, per-frame and shutdown steps of the graphics subsystem.
#include <algorithm>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "graphics/compositor.h"
#include "graphics/graphics_state.h"
#include "graphics/layer.h"
#include "graphics/pixel_workers.h"
#include "graphics/presentation.h"
#include "graphics/scaling.h"
#include "core/forbidden.h"

namespace kr {

// The scalar routine set is in use until SelectPixelRoutines runs, and the tables stay null until
// BuildBlendTables runs.
GraphicsState::GraphicsState() : routines(&ScalarRoutines()), tables(nullptr) {}
GraphicsState::~GraphicsState() = default;

void SelectPixelRoutines(Engine& engine) {
    GraphicsState& g = engine.graphics;
    // The level is limited by settings.maxLevel. The trace reports the level of the routine set
    // actually chosen.
    PixelLevel level = BestPixelLevel(g.settings.maxLevel);
    g.routines = &RoutinesForLevel(level);
    if (engine.options.nearest) g.settings.bilinear = false;  // else krcfg.dat's drawing method
    Trace(engine, "pixel routines: %s", PixelLevelName(g.routines->level));
}

void BuildBlendTables(Engine& engine) { engine.graphics.tables = &GetBlendTables(); }

void UpdateLayerTree(Engine& engine) { applyPendingChanges(engine); }

// Any nonzero result from the root render collapses to 1.
int RenderWindow(Engine& engine, int window) { return renderWindowRoot(engine, window) != 0 ? 1 : 0; }

int PresentWindow(Engine& engine, int window) { return presentSoftware(engine, window) != 0 ? 1 : 0; }

void ClearLayerChangeMarks(Engine& engine) { resetDirtyState(engine); }

void StartPixelWorkers(Engine& engine) {
    GraphicsState& g = engine.graphics;
    // The worker count is the smaller of the core's worker count and the settings' limit. Below 1,
    // no workers are created.
    int count = std::min<int>(engine.core.workerCount, g.settings.workerLimit);
    if (count < 1) return;
    g.workers = std::make_unique<PixelWorkers>();
    // When start fails the workers are dropped, and the trace then reports 0.
    if (!g.workers->start(count)) g.workers.reset();
    Trace(engine, "pixel workers: %d", g.workers ? g.workers->count() : 0);
}

void StopPixelWorkers(Engine& engine) {
    // The workers are stopped before the object is released.
    if (engine.graphics.workers) engine.graphics.workers->stop();
    engine.graphics.workers.reset();
}

}  // namespace kr
