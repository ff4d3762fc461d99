/*
 * Reaches past SDL to the X server for an SDL window: it reads the window's real size, checks
 * whether a window manager announces itself on the root window, and moves, resizes and raises the
 * window directly. Each function first gets the X display and window through SDL's window-manager
 * info. It returns false or does nothing when the window is null, the query fails or the subsystem
 * is not X11. Built without the X11 driver, all three return false or do nothing.
 */
#include "platform/sdl_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#endif

namespace kr {

namespace {

bool X11Window(SDL_Window* window, SDL_SysWMinfo& info) {
    // The version must be filled in before SDL_GetWindowWMInfo; a null window short-circuits
    // before the query.
    SDL_VERSION(&info.version);
    return window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11;
}

}  // namespace

bool RealWindowSize(SDL_Window* window, int& width, int& height) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    if (!X11Window(window, info)) return false;
    ::Window root;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // XGetGeometry returns zero on failure, leaving width and height untouched.
    if (!XGetGeometry(info.info.x11.display, info.info.x11.window, &root, &x, &y, &w, &h, &border, &depth)) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
#else
    (void)window, (void)width, (void)height;
    return false;
#endif
}

bool WindowManagerRuns(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    if (!X11Window(window, info)) return false;
    Display* display = info.info.x11.display;
    // With only_if_exists True, an atom nobody has interned gives None, so no manager can have set
    // the property.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type,
                                          &format, &count, &after, &data);
    // A manager sets this root property to a single window id, so exactly one item counts as
    // running.
    const bool runs = status == Success && data && count == 1;
    if (data) XFree(data);
    return runs;
#else
    (void)window;
    return false;
#endif
}

void PlaceRealWindow(SDL_Window* window, int x, int y, int width, int height) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    if (!X11Window(window, info)) return;
    XMoveResizeWindow(info.info.x11.display, info.info.x11.window, x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    XRaiseWindow(info.info.x11.display, info.info.x11.window);
    // Flushes so the requests reach the server now instead of waiting in Xlib's queue.
    XFlush(info.info.x11.display);
#else
    (void)window, (void)x, (void)y, (void)width, (void)height;
#endif
}

}  // namespace kr
