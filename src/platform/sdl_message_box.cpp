/*
 * Runs the engine's drawn message box in an SDL window of its own. The layout is computed first,
 * and a window with a software renderer and a streaming texture of the layout's size is opened.
 * The event loop then redraws the whole image with DrawMessageBox whenever the focus changes or
 * the window is exposed or shown. Keys move the focus or answer, and a click answers only when the
 * press and the release land on the same button. The result is a button index, cancelButton on
 * close or Escape, or -1 when there are no buttons or the window cannot be made.
 */
#include "platform/sdl_message_box.h"

#include <SDL.h>

#include <algorithm>

namespace kr {

namespace {

// Releases in reverse order of creation, so a box that Open left half made still frees whatever it
// got.
struct BoxWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    ~BoxWindow() {
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
    }
};

bool Open(BoxWindow& box, SDL_Window* owner, const std::string& caption, int width, int height) {
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    if (owner) {
        // Centred over the owner.
        int ox = 0, oy = 0, ow = 0, oh = 0;
        SDL_GetWindowPosition(owner, &ox, &oy);
        SDL_GetWindowSize(owner, &ow, &oh);
        // With an owner at (100, 50) sized 800x600 and a 300x150 box: x = 100 + 250 = 350, y = 50
        // + 225 = 275.
        x = ox + (ow - width) / 2;
        y = oy + (oh - height) / 2;
    }
    // Created hidden and shown only after the modal link is set.
    box.window = SDL_CreateWindow(caption.c_str(), x, y, width, height, SDL_WINDOW_HIDDEN | SDL_WINDOW_ALWAYS_ON_TOP);
    if (!box.window) return false;
    box.renderer = SDL_CreateRenderer(box.window, -1, SDL_RENDERER_SOFTWARE);
    if (!box.renderer) return false;
    // Same size as the window, and one 32-bit ARGB value per pixel, to match the pixels Show
    // uploads.
    box.texture = SDL_CreateTexture(box.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!box.texture) return false;
    if (owner) SDL_SetWindowModalFor(box.window, owner);
    SDL_ShowWindow(box.window);
    SDL_RaiseWindow(box.window);
    return true;
}

void Show(BoxWindow& box, const std::vector<uint32_t>& pixels, int width) {
    // Pitch is width * 4 because rows are packed uint32 pixels; pixels must hold width * height
    // values.
    SDL_UpdateTexture(box.texture, nullptr, pixels.data(), width * 4);
    SDL_RenderClear(box.renderer);
    SDL_RenderCopy(box.renderer, box.texture, nullptr, nullptr);
    SDL_RenderPresent(box.renderer);
}

// The first button containing the point wins; -1 when the point is on none.
int ButtonAt(const MessageBoxLayout& layout, int x, int y) {
    for (size_t k = 0; k < layout.buttons.size(); ++k)
        if (layout.buttons[k].contains(x, y)) return static_cast<int>(k);
    return -1;
}

}  // namespace

int RunSdlMessageBox(SDL_Window* owner, MessageBoxFont& font, const MessageBoxContent& content) {
    const MessageBoxLayout layout = LayOutMessageBox(font, content);
    const int count = static_cast<int>(layout.buttons.size());
    // Without a button the box could not be answered, so no window is made.
    if (count == 0) return -1;
    BoxWindow box;
    if (!Open(box, owner, content.captionUtf8, layout.width, layout.height)) return -1;
    const Uint32 id = SDL_GetWindowID(box.window);
    // An out-of-range default is pulled inside: 5 with two buttons gives 1, and -3 gives 0.
    int focused = std::clamp(content.defaultButton, 0, count - 1);
    int pressed = -1;  // the button the left mouse button went down on
    bool redraw = true;
    for (;;) {
        if (redraw) Show(box, DrawMessageBox(font, content, layout, focused), layout.width);
        redraw = false;
        SDL_Event e;
        // A timeout after 250 ms just loops; redraw is already false, so nothing is drawn.
        if (!SDL_WaitEventTimeout(&e, 250)) continue;
        switch (e.type) {
            case SDL_WINDOWEVENT:
                if (e.window.windowID != id) break;
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) return content.cancelButton;
                redraw = e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN;
                break;
            case SDL_KEYDOWN: {
                // The box is modal: the keyboard answers it whichever window of the game has
                // the keyboard focus (a window manager may give the box the focus late).
                const SDL_Keycode key = e.key.keysym.sym;
                if (key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_SPACE) return focused;
                if (key == SDLK_ESCAPE) return content.cancelButton;
                const bool back = key == SDLK_LEFT || key == SDLK_UP || (key == SDLK_TAB && (e.key.keysym.mod & KMOD_SHIFT));
                const bool forward = key == SDLK_RIGHT || key == SDLK_DOWN || key == SDLK_TAB;
                if (back || forward) {
                    // Adding count - 1 steps back by one modulo count: with three buttons, 0
                    // becomes 2. Shift+Tab sets both flags, and back wins in the choice.
                    focused = (focused + (back ? count - 1 : 1)) % count;
                    redraw = true;
                }
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.windowID == id && e.button.button == SDL_BUTTON_LEFT) {
                    // A press outside every button leaves pressed at -1, so its release answers
                    // nothing.
                    pressed = ButtonAt(layout, e.button.x, e.button.y);
                    if (pressed >= 0 && pressed != focused) {
                        focused = pressed;
                        redraw = true;
                    }
                }
                break;
            case SDL_MOUSEBUTTONUP:
                // The release must be on the button that took the press; any other left or right
                // release, in any window, clears pressed.
                if (e.button.windowID == id && e.button.button == SDL_BUTTON_LEFT && pressed >= 0 &&
                    ButtonAt(layout, e.button.x, e.button.y) == pressed)
                    return pressed;
                pressed = -1;
                break;
            default:
                break;  // events of other windows wait until the box is answered
        }
    }
}

}  // namespace kr
