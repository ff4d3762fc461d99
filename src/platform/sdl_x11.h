#pragma once
// What SDL does not tell of an X11 window: its real size, which differs from SDL's own record
// while a window manager has not yet carried out (or, without one, never carries out) a
// full-screen request.
struct SDL_Window;

namespace kr {

// The window's size as the X server has it. False on other video drivers.
bool RealWindowSize(SDL_Window* window, int& width, int& height);
// Whether a window manager runs on the window's screen (one that announces itself, as every
// current one does). False on other video drivers.
bool WindowManagerRuns(SDL_Window* window);
// Moves and sizes the window on the X server directly.
void PlaceRealWindow(SDL_Window* window, int x, int y, int width, int height);

}  // namespace kr
