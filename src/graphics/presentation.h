#pragma once
// Presentation of the composed window roots: only the recomposed area is handed to the
// platform; window 0's root is scaled into the window's pixel buffer when their sizes differ.
#include <cstdint>

namespace kr {

struct Engine;

// Composes window `window`'s root when the window is shown, the root visible and changed.
// 0, or -1 after a reported composition error.
[[nodiscard]] int renderWindowRoot(Engine& engine, int window);
// Presents window `window`: the changed area of its root, the whole root after the window
// showed black or changed size, or black once when its root went missing or invisible.
// 0, or -1 when the platform refused the frame.
[[nodiscard]] int presentSoftware(Engine& engine, int window);
// The size of the picture presentSoftware() hands the platform for window `window` now: window
// 0's pixel buffer when its root is scaled into it, else the root's size (the buffer's, or the
// last presented size, without a root). False when the window does not exist.
bool PresentedFrameSize(Engine& engine, int window, int32_t& width, int32_t& height);
// The next presentSoftware() presents the whole picture (or black without a root), whatever
// changed: the platform's picture was drawn over (a movie).
void RequestWholePresent(Engine& engine, int window);

}  // namespace kr
