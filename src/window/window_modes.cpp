#include "window/window_modes.h"

#include <algorithm>

#include "engine/engine.h"

namespace kr {

void ApplyScaling(Engine& engine, int index) {
    WindowState& ws = engine.windows;
    ScalingOptions o;
    o.smooth = ws.smoothScaling;
    o.integerScale = ws.integerScale;
    // In a window the picture always fits (the window keeps the aspect ratio; a maximised
    // window letterboxes); full screen uses the player's choice.
    o.mode = (index == 0 && ws.fullScreen) ? ws.fullScreenScaling : ScalingMode::Fit;
    engine.platform.setScaling(index, o);
}

int SetFullScreen(Engine& engine, bool on) {
    WindowState& ws = engine.windows;
    if (ws.fullScreen == on) return 0;
    if (!engine.platform.setFullScreen(0, on)) {
        Trace(engine, "full screen %d refused by the display", on ? 1 : 0);
        return 1;
    }
    ws.fullScreen = on;
    if (!on) ws.maximised = false;
    ApplyScaling(engine, 0);
    return 1;
}

void AspectClientSize(int32_t gw, int32_t gh, int32_t aw, int32_t ah, int32_t& width, int32_t& height) {
    if (gw < 1 || gh < 1 || aw < 1 || ah < 1) {
        width = std::max(aw, 1);
        height = std::max(ah, 1);
        return;
    }
    // The available area is relatively wider than the game: keep its height.
    if (int64_t(gw) * ah < int64_t(aw) * gh) {
        height = ah;
        width = static_cast<int32_t>((int64_t(gw) * ah * 2 + gh) / (2 * gh));  // rounding halves up
    } else {
        width = aw;
        height = static_cast<int32_t>((int64_t(gh) * aw * 2 + gw) / (2 * gw));
    }
    width = std::max(width, 1);
    height = std::max(height, 1);
}

void OnWindowResized(Engine& engine, int index, int32_t width, int32_t height) {
    WindowState& ws = engine.windows;
    if (index != 0 || ws.fullScreen || ws.maximised) return;
    WindowRecord& r = ws.records[0];
    // A window the player cannot resize changes size only by a change of mode, and a window
    // manager may report the full-screen size once more after the window has left it: the
    // window keeps its own size.
    if (engine.config.keepSizingFrame == 0) {
        if (width != r.clientWidth || height != r.clientHeight) engine.platform.setWindowSize(0, r.clientWidth, r.clientHeight);
        return;
    }
    DesktopInfo desktop = engine.platform.desktop();
    int32_t aw = desktop.width > 0 ? std::min(width, desktop.width) : width;
    int32_t ah = desktop.height > 0 ? std::min(height, desktop.height) : height;
    int32_t w = 0, h = 0;
    AspectClientSize(ws.configuredWidth, ws.configuredHeight, aw, ah, w, h);
    r.clientWidth = w;
    r.clientHeight = h;
    if (w != width || h != height) engine.platform.setWindowSize(0, w, h);
}

}  // namespace kr
