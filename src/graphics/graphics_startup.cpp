// Start-up and per-frame steps of the graphics subsystem.
#include "core/engine.h"
#include "core/subsystems.h"
#include "core/forbidden.h"

namespace kr {

// Pixel routines, blending tables, layers and the compositor are not built yet: window 0
// shows its pixel buffer as it stands (black).
void SelectPixelRoutines(Engine&) {}
void BuildBlendTables(Engine&) {}
void UpdateLayerTree(Engine&) {}
int RenderWindow(Engine&, int) { return 0; }
void ClearLayerChangeMarks(Engine&) {}
void StartPixelWorkers(Engine&) {}
void StopPixelWorkers(Engine&) {}

int PresentWindow(Engine& engine, int window) {
    if (window != 0 || !engine.windows.records[0].created) return 0;
    const WindowState& w = engine.windows;
    FrameView frame{w.screenBuffer.data(), w.screenWidth, w.screenHeight, w.screenWidth * 4};
    return engine.platform.present(0, frame) ? 0 : 1;
}

}  // namespace kr
