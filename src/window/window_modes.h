#pragma once
// The main window's screen modes: full screen and back, scaling, and resizing that keeps the
// game's aspect ratio.
#include <cstdint>

namespace kr {

struct Engine;

// Switches window 0 to full screen (on) or back. Returns 0 when it already was in that mode,
// else 1 after the switch was attempted.
int SetFullScreen(Engine& engine, bool on);
// Tells the platform how window `index` scales its frame in the current mode.
void ApplyScaling(Engine& engine, int index);
// The client size that keeps the game's aspect ratio inside an available area.
void AspectClientSize(int32_t gameWidth, int32_t gameHeight, int32_t availableWidth, int32_t availableHeight,
                      int32_t& width, int32_t& height);
// A window was resized by the player to width x height (window coordinates).
void OnWindowResized(Engine& engine, int index, int32_t width, int32_t height);

}  // namespace kr
