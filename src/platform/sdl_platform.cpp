// SDL2 backend: real windows, presentation through a streaming texture scaled to the window
// with the aspect ratio kept, events, the engine's own message boxes and the millisecond clock.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/platform_base.h"
#include "platform/sdl_keymap.h"
#include "platform/sdl_message_box.h"
#include "platform/sdl_x11.h"

namespace kr {

namespace {

// SDL's audio device, pulling from the source on SDL's audio thread.
class SdlAudioDevice final : public AudioDevice {
public:
    ~SdlAudioDevice() override {
        if (id_ != 0) SDL_CloseAudioDevice(id_);
        if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    bool open(AudioSource& source, std::string& error) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = SDL_GetError();
            return false;
        }
        initialised_ = true;
        SDL_AudioSpec want{}, have{};
        want.freq = 44100;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 512;  // about 12 ms: a short delay from a play request to the speaker
        want.callback = Pull;
        want.userdata = &source;
        id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (id_ == 0) {
            error = SDL_GetError();
            return false;
        }
        SDL_PauseAudioDevice(id_, 0);
        return true;
    }
    bool lockstep() const override { return false; }
    void advance(size_t) override {}

private:
    static void Pull(void* userdata, Uint8* stream, int bytes) {
        static_cast<AudioSource*>(userdata)->renderAudio(reinterpret_cast<int16_t*>(stream),
                                                         static_cast<size_t>(bytes) / 4);
    }
    SDL_AudioDeviceID id_ = 0;
    bool initialised_ = false;
};

class SdlPlatform final : public PlatformBase {
public:
    ~SdlPlatform() override {
        for (Pad& pad : pads_) closePad(pad);
        for (int i = 0; i < 4; ++i) destroyWindow(i);
        SDL_Quit();
    }

    bool init(std::string& error, KeyCodeLookup keyCodeOf) {
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        // SIGINT and SIGTERM end the game without the close question (catchQuitSignals()).
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
            error = SDL_GetError();
            return false;
        }
        // Joysticks are optional: a machine without the subsystem still runs the game. Game
        // controllers get the standard button layout; other devices report their raw buttons.
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) SDL_InitSubSystem(SDL_INIT_JOYSTICK);
        mainThread_ = std::this_thread::get_id();
        BuildScancodeTable(scancodeToVk_, KeyboardLayoutIsJapanese(), keyCodeOf);
        return true;
    }

    std::unique_ptr<AudioDevice> openAudio(AudioSource& source, std::string& error) override {
        auto device = std::make_unique<SdlAudioDevice>();
        if (!device->open(source, error)) return nullptr;
        return device;
    }

    void readKeyboard(uint8_t (&state)[256]) override {
        std::memset(state, 0, sizeof state);
        int count = 0;
        const Uint8* keys = SDL_GetKeyboardState(&count);
        for (int sc = 0; sc < count && sc < SDL_NUM_SCANCODES; ++sc) {
            if (!keys[sc] || !scancodeToVk_[sc]) continue;
            uint8_t vk = scancodeToVk_[sc];
            state[vk] = 0x80;
            // The generic shift, control and menu codes follow either side.
            if (vk == 0xA0 || vk == 0xA1) state[0x10] = 0x80;
            if (vk == 0xA2 || vk == 0xA3) state[0x11] = 0x80;
            if (vk == 0xA4 || vk == 0xA5) state[0x12] = 0x80;
        }
        Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
        if (buttons & SDL_BUTTON_LMASK) state[1] = 0x80;
        if (buttons & SDL_BUTTON_RMASK) state[2] = 0x80;
        if (buttons & SDL_BUTTON_MMASK) state[4] = 0x80;
        if (buttons & SDL_BUTTON_X1MASK) state[5] = 0x80;
        if (buttons & SDL_BUTTON_X2MASK) state[6] = 0x80;
    }

    bool readCursor(int index, int32_t& x, int32_t& y, bool& inside) override {
        SDL_Window* w = windowAt(index);
        if (!w) return false;
        int cx = 0, cy = 0, ww = 0, wh = 0;
        SDL_GetWindowSize(w, &ww, &wh);
        if (SDL_GetMouseFocus() == w) {
            // The window has the mouse (or holds it while a button is down): its own
            // coordinates are exact on every video driver.
            SDL_GetMouseState(&cx, &cy);
        } else {
            int gx = 0, gy = 0, wx = 0, wy = 0;
            SDL_GetGlobalMouseState(&gx, &gy);
            SDL_GetWindowPosition(w, &wx, &wy);
            cx = gx - wx;
            cy = gy - wy;
        }
        inside = cx >= 0 && cy >= 0 && cx < ww && cy < wh;
        mapMouse(index, cx, cy, x, y);
        return true;
    }

    bool readScreenCursor(int32_t& x, int32_t& y) override {
        int gx = 0, gy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        x = gx;
        y = gy;
        return true;
    }

    int joystickCount() override {
        std::lock_guard lock(padMutex_);
        if (!padsOpened_) {
            padsOpened_ = true;
            int n = SDL_NumJoysticks();
            for (int i = 0; i < n; ++i) openPad(i);
        }
        return static_cast<int>(pads_.size());
    }

    bool readJoystick(int index, uint32_t& x, uint32_t& y, uint32_t& buttons) override {
        std::lock_guard lock(padMutex_);
        if (index < 0 || index >= static_cast<int>(pads_.size())) return false;
        const Pad& pad = pads_[index];
        if (!pad.joystick || !SDL_JoystickGetAttached(pad.joystick)) return false;
        x = y = 0x7FFF;
        buttons = 0;
        if (pad.controller) readController(pad.controller, x, y, buttons);
        else readRawJoystick(pad.joystick, x, y, buttons);
        return true;
    }

    void beginWindowDrag(int index, int32_t, int32_t) override {
        SDL_Window* w = windowAt(index);
        if (!w) return;
        // The window keeps the cursor at the point of the window that was grabbed.
        int gx = 0, gy = 0, wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(w, &wx, &wy);
        std::lock_guard lock(pendingMutex_);
        drag_ = {index, gx - wx, gy - wy};
    }

    bool isMinimized(int index) override {
        SDL_Window* w = windowAt(index);
        return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) != 0;
    }

    bool headless() const override { return false; }

    DesktopInfo desktop() override {
        DesktopInfo info;
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            info.width = mode.w;
            info.height = mode.h;
            info.depth = static_cast<int>(SDL_BITSPERPIXEL(mode.format));
            info.refreshRate = mode.refresh_rate;
        }
        return info;
    }

    bool createWindow(int index, const WindowSpec& spec) override {
        if (index < 0 || index > 3) return false;
        destroyWindow(index);
        Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | (spec.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
        if (spec.resizable) flags |= SDL_WINDOW_RESIZABLE;
        Win& w = windows_[index];
        w.window = SDL_CreateWindow(spec.titleUtf8.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    spec.width, spec.height, flags);
        if (!w.window) return false;
        w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_ACCELERATED);
        if (!w.renderer) w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
        if (!w.renderer) {
            destroyWindow(index);
            return false;
        }
        SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
        return true;
    }

    void destroyWindow(int index) override {
        if (index < 0 || index > 3) return;
        if (std::this_thread::get_id() != mainThread_) {
            // SDL windows belong to the main thread: it destroys this one at its next pollEvent().
            std::lock_guard lock(pendingMutex_);
            doomed_[index] = true;
            pending_[index] = false;
            return;
        }
        Win& w = windows_[index];
        if (w.texture) SDL_DestroyTexture(w.texture);
        if (w.renderer) SDL_DestroyRenderer(w.renderer);
        if (w.window) SDL_DestroyWindow(w.window);
        w = Win{};
    }

    void showWindow(int index, bool show) override {
        if (SDL_Window* w = windowAt(index)) show ? SDL_ShowWindow(w) : SDL_HideWindow(w);
    }

    void raiseWindow(int index) override {
        if (SDL_Window* w = windowAt(index)) {
            if (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w);
            SDL_RaiseWindow(w);
        }
    }

    void setScaling(int index, const ScalingOptions& options) override {
        if (index >= 0 && index <= 3) windows_[index].scaling = options;
    }

    bool setFullScreen(int index, bool on) override {
        SDL_Window* w = windowAt(index);
        if (!w) return false;
        Win& win = windows_[index];
        const bool wasOn = (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
        if (on && !wasOn) {
            SDL_GetWindowPosition(w, &win.windowed.x, &win.windowed.y);
            SDL_GetWindowSize(w, &win.windowed.w, &win.windowed.h);
        }
        if (SDL_SetWindowFullscreen(w, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) return false;
        // Back in a window, the windowed place and size are set again on the server: without a
        // window manager nobody else undoes the full-screen size.
        if (!on && wasOn && win.windowed.w > 0 && win.windowed.h > 0 && !WindowManagerRuns(w))
            PlaceRealWindow(w, win.windowed.x, win.windowed.y, win.windowed.w, win.windowed.h);
        win.sizeChecked = 0;  // watch the real size from the next turn of the main loop on
        return true;
    }

    bool isFullScreen(int index) override {
        SDL_Window* w = windowAt(index);
        return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    }

    void setWindowSize(int index, int width, int height) override {
        if (SDL_Window* w = windowAt(index)) SDL_SetWindowSize(w, width, height);
    }

    bool windowSize(int index, int& width, int& height) override {
        SDL_Window* w = windowAt(index);
        if (!w) return false;
        SDL_GetWindowSize(w, &width, &height);
        return true;
    }

    void setResizable(int index, bool resizable) override {
        if (SDL_Window* w = windowAt(index)) SDL_SetWindowResizable(w, resizable ? SDL_TRUE : SDL_FALSE);
    }

    void showCursor(bool show) override { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

    void setWindowTitle(int index, std::string_view utf8) override {
        if (SDL_Window* w = windowAt(index)) SDL_SetWindowTitle(w, std::string(utf8).c_str());
    }

    bool present(int index, const FrameView& frame) override {
        if (index < 0 || index > 3 || !frame.pixels) return false;
        if (std::this_thread::get_id() != mainThread_) {
            // SDL renders only on the thread that made the renderer: hand the frame over.
            keepFrame(index, frame);
            std::lock_guard lock(pendingMutex_);
            pending_[index] = true;
            return true;
        }
        keepFrame(index, frame);  // also what an uncovered or resized window shows again
        return show(index, frame);
    }

    bool presentArea(int index, const FrameView& frame, int x, int y, int width, int height) override {
        if (index < 0 || index > 3 || !frame.pixels) return false;
        Win& w = windows_[index];
        bool inside = x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= frame.width &&
                      y + height <= frame.height;
        if (std::this_thread::get_id() != mainThread_ || !inside || !w.renderer || !w.texture ||
            w.textureWidth != frame.width || w.textureHeight != frame.height)
            return present(index, frame);
        // Only the changed area goes to the texture; the rest of it still holds the last frame.
        keepFrameArea(index, frame, x, y, width, height);
        SDL_SetTextureScaleMode(w.texture, w.scaling.smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
        SDL_Rect area{x, y, width, height};
        SDL_UpdateTexture(w.texture, &area, frame.pixels + static_cast<size_t>(y) * frame.stride + static_cast<size_t>(x) * 4,
                          frame.stride);
        placeFrame(w);
        SDL_RenderClear(w.renderer);
        SDL_Rect dst{w.place.x, w.place.y, w.place.width, w.place.height};
        SDL_RenderCopy(w.renderer, w.texture, nullptr, &dst);
        SDL_RenderPresent(w.renderer);
        return true;
    }

    bool pollEvent(PlatformEvent& event) override {
        answerBoxRequest();
        for (int i = 0; i < 4; ++i) followWindow(i);
        showPending();
        followDrag();
        if (takePosted(event)) return true;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (translate(e, event)) return true;
        }
        return false;
    }

    bool clipboardText(std::string& utf8) override {
        if (!SDL_HasClipboardText()) return false;
        char* text = SDL_GetClipboardText();
        if (!text) return false;
        utf8 = text;
        SDL_free(text);
        return true;
    }
    bool setClipboardText(std::string_view utf8) override {
        return SDL_SetClipboardText(std::string(utf8).c_str()) == 0;
    }

    // The engine's own box (Japanese texts read on any desktop), drawn on the thread that runs
    // SDL's video: a box asked for on another thread waits there for the main loop to show it.
    // SDL's system box is the fallback when no Japanese font can be found.
    MessageBoxResult messageBox(int owner, std::string_view caption, std::string_view text, MessageBoxButtons buttons,
                                MessageBoxIcon icon) override {
        MessageBoxContent content;
        content.captionUtf8 = caption;
        content.textUtf8 = text;
        const bool yesNo = buttons == MessageBoxButtons::YesNo;
        content.buttonsUtf8 = yesNo ? std::vector<std::string>{"はい", "いいえ"} : std::vector<std::string>{"OK"};
        content.cancelButton = yesNo ? 1 : 0;
        int chosen = std::this_thread::get_id() == mainThread_ ? ownMessageBox(owner, content)
                                                               : askMainThread(owner, content);
        if (chosen < 0) chosen = systemMessageBox(owner, content, icon);
        if (yesNo) return chosen == 0 ? MessageBoxResult::Yes : MessageBoxResult::No;
        return MessageBoxResult::Ok;
    }

private:
    int ownMessageBox(int owner, const MessageBoxContent& content) {
        if (!boxFontTried_) {
            boxFontTried_ = true;
            boxFont_ = MessageBoxFont::Open();
        }
        return boxFont_ ? RunSdlMessageBox(windowAt(owner), *boxFont_, content) : -1;
    }

    int systemMessageBox(int owner, const MessageBoxContent& content, MessageBoxIcon icon) {
        std::vector<SDL_MessageBoxButtonData> buttons;
        for (size_t k = 0; k < content.buttonsUtf8.size(); ++k) {
            Uint32 flags = 0;
            if (static_cast<int>(k) == content.defaultButton) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
            if (static_cast<int>(k) == content.cancelButton) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
            buttons.push_back({flags, static_cast<int>(k), content.buttonsUtf8[k].c_str()});
        }
        SDL_MessageBoxData data{};
        data.flags = icon == MessageBoxIcon::Error     ? SDL_MESSAGEBOX_ERROR
                     : icon == MessageBoxIcon::Warning ? SDL_MESSAGEBOX_WARNING
                                                       : SDL_MESSAGEBOX_INFORMATION;
        data.window = std::this_thread::get_id() == mainThread_ ? windowAt(owner) : nullptr;
        data.title = content.captionUtf8.c_str();
        data.message = content.textUtf8.c_str();
        data.numbuttons = static_cast<int>(buttons.size());
        data.buttons = buttons.data();
        int pressed = content.defaultButton;
        if (SDL_ShowMessageBox(&data, &pressed) != 0) {
            writeStandardError(content.captionUtf8 + ": " + content.textUtf8 + "\n");
            pressed = content.defaultButton;
        }
        return pressed;
    }

    // A box asked for on another thread: the main loop shows it in pollEvent(). When the main
    // loop does not take it within a few seconds, -1 (the caller falls back to SDL's box).
    int askMainThread(int owner, const MessageBoxContent& content) {
        std::unique_lock lock(boxMutex_);
        BoxRequest request{owner, &content};
        boxRequest_ = &request;
        if (!boxDone_.wait_for(lock, std::chrono::seconds(5), [&] { return request.taken; })) {
            boxRequest_ = nullptr;
            return -1;
        }
        boxDone_.wait(lock, [&] { return request.answered; });
        return request.answer;
    }

    void answerBoxRequest() {
        BoxRequest* request = nullptr;
        {
            std::lock_guard lock(boxMutex_);
            request = boxRequest_;
            boxRequest_ = nullptr;
            if (request) request->taken = true;
        }
        if (!request) return;
        boxDone_.notify_all();
        const int answer = ownMessageBox(request->owner, *request->content);
        {
            std::lock_guard lock(boxMutex_);
            request->answer = answer;
            request->answered = true;
        }
        boxDone_.notify_all();
    }

    struct BoxRequest {
        int owner = 0;
        const MessageBoxContent* content = nullptr;
        bool taken = false, answered = false;
        int answer = -1;
    };
    std::mutex boxMutex_;
    std::condition_variable boxDone_;
    BoxRequest* boxRequest_ = nullptr;
    std::unique_ptr<MessageBoxFont> boxFont_;
    bool boxFontTried_ = false;

    struct Win {
        SDL_Window* window = nullptr;
        SDL_Renderer* renderer = nullptr;
        SDL_Texture* texture = nullptr;
        int textureWidth = 0, textureHeight = 0;
        int drawableWidth = 0, drawableHeight = 0;
        ScalingOptions scaling;
        PresentRect place;
        int sizeChecked = 1 << 30;  // turns since the last change of mode (checks done)
        int shownWidth = 0, shownHeight = 0;  // the real size the last frame was drawn for
        int repaintTurns = 0;                 // turns that still draw the kept frame again
        SDL_Rect windowed{0, 0, 0, 0};  // place and size before full screen
    };

    SDL_Window* windowAt(int index) { return index >= 0 && index <= 3 ? windows_[index].window : nullptr; }

    int indexOf(Uint32 windowId) {
        for (int i = 0; i < 4; ++i)
            if (windows_[i].window && SDL_GetWindowID(windows_[i].window) == windowId) return i;
        return -1;
    }

    bool show(int index, const FrameView& frame) {
        Win& w = windows_[index];
        if (!w.renderer) return false;
        if (!w.texture || w.textureWidth != frame.width || w.textureHeight != frame.height) {
            if (w.texture) SDL_DestroyTexture(w.texture);
            w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                          frame.width, frame.height);
            if (!w.texture) return false;
            w.textureWidth = frame.width;
            w.textureHeight = frame.height;
        }
        SDL_SetTextureScaleMode(w.texture, w.scaling.smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
        SDL_UpdateTexture(w.texture, nullptr, frame.pixels, frame.stride);
        placeFrame(w);
        SDL_RenderClear(w.renderer);
        SDL_Rect dst{w.place.x, w.place.y, w.place.width, w.place.height};
        SDL_RenderCopy(w.renderer, w.texture, nullptr, &dst);
        SDL_RenderPresent(w.renderer);
        return true;
    }

    // Where the frame goes in the window's drawable pixels (high-DPI aware), from the size the
    // window has now, whoever changed it: a new size also resets the viewport to all of it.
    void placeFrame(Win& w) {
        if (!RealWindowSize(w.window, w.shownWidth, w.shownHeight)) w.shownWidth = w.shownHeight = 0;
        int dw = 0, dh = 0;
        SDL_GetRendererOutputSize(w.renderer, &dw, &dh);
        if (dw != w.drawableWidth || dh != w.drawableHeight) SDL_RenderSetViewport(w.renderer, nullptr);
        w.drawableWidth = dw;
        w.drawableHeight = dh;
        w.place = ComputePresentRect(w.textureWidth, w.textureHeight, dw, dh, w.scaling);
    }

    // Each turn of the main loop: the window's size on the X server against the one its frame
    // was last drawn for. Whoever changed it, and whenever (a window manager may answer a
    // change of mode late), the frame is drawn again for the size it has now.
    void followWindow(int index) {
        Win& w = windows_[index];
        int rw = 0, rh = 0;
        if (!w.window || !RealWindowSize(w.window, rw, rh)) return;
        if (carryOutModeChange(w, rw, rh)) return;  // drawn again once the new size is seen
        // A renderer may see the new size only from its next frame on: draw a few times.
        if (rw != w.shownWidth || rh != w.shownHeight) w.repaintTurns = 3;
        if (w.repaintTurns > 0) {
            --w.repaintTurns;
            repaint(index);
        }
    }

    // A change of mode that nobody carries out (X11 without a window manager) leaves the window
    // at its old place and size while SDL takes it for the new one: the frame is then drawn for
    // one size and clipped by another. For a while after a change of mode, a window whose real
    // size still differs from SDL's after a grace period is given SDL's place and size here:
    // the desktop's in full screen, the windowed ones otherwise. True when it was moved.
    bool carryOutModeChange(Win& w, int realWidth, int realHeight) {
        constexpr int kChecks = 120, kGrace = 10;
        if (w.sizeChecked >= kChecks) return false;
        ++w.sizeChecked;
        int sw = 0, sh = 0;
        SDL_GetWindowSize(w.window, &sw, &sh);
        if ((realWidth == sw && realHeight == sh) || w.sizeChecked < kGrace) return false;
        if (WindowManagerRuns(w.window)) return false;  // its answer is on the way
        SDL_Rect place{0, 0, sw, sh};
        if (SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) {
            if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(w.window)), &place) != 0) return false;
        } else {
            SDL_GetWindowPosition(w.window, &place.x, &place.y);
        }
        PlaceRealWindow(w.window, place.x, place.y, place.w, place.h);
        return true;
    }

    // Window coordinates of a mouse event to frame coordinates.
    bool mapMouse(int index, int x, int y, int32_t& fx, int32_t& fy) {
        Win& w = windows_[index];
        int ww = 0, wh = 0;
        SDL_GetWindowSize(w.window, &ww, &wh);
        int64_t px = ww > 0 ? int64_t(x) * w.drawableWidth / ww : x;
        int64_t py = wh > 0 ? int64_t(y) * w.drawableHeight / wh : y;
        return MapAreaToFrame(w.place, w.textureWidth, w.textureHeight, static_cast<int32_t>(px),
                              static_cast<int32_t>(py), fx, fy);
    }

    void showPending() {
        std::array<bool, 4> todo{}, doomed{};
        {
            std::lock_guard lock(pendingMutex_);
            todo = pending_;
            doomed = doomed_;
            pending_ = {};
            doomed_ = {};
        }
        for (int i = 0; i < 4; ++i) {
            if (doomed[i]) destroyWindow(i);
            if (!todo[i] || doomed[i]) continue;
            std::vector<uint8_t> pixels;
            int width = 0, height = 0;
            if (captureWindow(i, pixels, width, height))
                show(i, FrameView{pixels.data(), width, height, width * 4});
        }
    }

    bool translate(const SDL_Event& e, PlatformEvent& out) {
        switch (e.type) {
            case SDL_QUIT: out = {EventType::Close, 0, 0, 0, 0}; return true;
            case SDL_WINDOWEVENT: {
                int index = indexOf(e.window.windowID);
                if (index < 0) return false;
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: out = {EventType::Close, index, 0, 0, 0}; return true;
                    case SDL_WINDOWEVENT_FOCUS_GAINED: out = {EventType::Activate, index, 1, 0, 0}; return true;
                    case SDL_WINDOWEVENT_FOCUS_LOST: out = {EventType::Activate, index, 0, 0, 0}; return true;
                    case SDL_WINDOWEVENT_MINIMIZED: out = {EventType::Minimized, index, 0, 0, 0}; return true;
                    case SDL_WINDOWEVENT_MAXIMIZED: out = {EventType::Maximized, index, 0, 0, 0}; return true;
                    case SDL_WINDOWEVENT_RESTORED: out = {EventType::Restored, index, 0, 0, 0}; return true;
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        repaint(index);
                        out = {EventType::Resized, index, 0, e.window.data1, e.window.data2};
                        return true;
                    case SDL_WINDOWEVENT_EXPOSED:
                        repaint(index);
                        return false;
                    default: return false;
                }
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                int index = indexOf(e.key.windowID);
                if (index < 0) index = 0;
                SDL_Scancode sc = e.key.keysym.scancode;
                bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
                if (e.type == SDL_KEYDOWN && !e.key.repeat &&
                    (sc == SDL_SCANCODE_F11 || (alt && (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER)))) {
                    out = {EventType::ToggleFullScreen, index, 0, 0, 0};
                    return true;
                }
                uint8_t vk = sc < SDL_NUM_SCANCODES ? scancodeToVk_[sc] : 0;
                if (vk == 0) return false;
                out = {e.type == SDL_KEYDOWN ? EventType::KeyDown : EventType::KeyUp, index, vk, e.key.repeat ? 1 : 0, 0};
                return true;
            }
            case SDL_MOUSEMOTION: {
                int index = indexOf(e.motion.windowID);
                if (index < 0) return false;
                out = {EventType::MouseMove, index, 0, 0, 0};
                out.code = mapMouse(index, e.motion.x, e.motion.y, out.x, out.y) ? 1 : 0;
                return true;
            }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                int index = indexOf(e.button.windowID);
                if (index < 0) return false;
                int button = e.button.button == SDL_BUTTON_LEFT     ? 0
                             : e.button.button == SDL_BUTTON_RIGHT  ? 1
                             : e.button.button == SDL_BUTTON_MIDDLE ? 2
                             : e.button.button == SDL_BUTTON_X1     ? 3
                                                                    : 4;
                out = {e.type == SDL_MOUSEBUTTONDOWN ? EventType::MouseDown : EventType::MouseUp, index, button, 0, 0};
                mapMouse(index, e.button.x, e.button.y, out.x, out.y);
                return true;
            }
            case SDL_MOUSEWHEEL: {
                int index = indexOf(e.wheel.windowID);
                if (index < 0) return false;
                int steps = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                out = {EventType::MouseWheel, index, steps, 0, 0};
                return steps != 0;
            }
            case SDL_DROPFILE: {
                int index = indexOf(e.drop.windowID);
                out = {EventType::DropFile, index < 0 ? 0 : index, 0, 0, 0};
                if (e.drop.file) {
                    out.text = e.drop.file;
                    SDL_free(e.drop.file);
                }
                return true;
            }
            case SDL_DROPCOMPLETE: {
                int index = indexOf(e.drop.windowID);
                out = {EventType::DropComplete, index < 0 ? 0 : index, 0, 0, 0};
                return true;
            }
            case SDL_JOYDEVICEADDED: {
                std::lock_guard lock(padMutex_);
                if (padsOpened_) openPad(e.jdevice.which);  // before the first count, that count opens it
                return false;
            }
            case SDL_JOYDEVICEREMOVED: {
                std::lock_guard lock(padMutex_);
                for (Pad& pad : pads_)
                    if (pad.joystick && pad.instance == e.jdevice.which) closePad(pad);
                return false;
            }
            default: return false;
        }
    }

    // Shows the last frame again (after the window was uncovered or resized).
    void repaint(int index) {
        std::vector<uint8_t> pixels;
        int width = 0, height = 0;
        if (captureWindow(index, pixels, width, height)) show(index, FrameView{pixels.data(), width, height, width * 4});
    }

    // A joystick slot: a device keeps its slot until it is unplugged; a device plugged in
    // takes the first free slot.
    struct Pad {
        SDL_Joystick* joystick = nullptr;
        SDL_GameController* controller = nullptr;  // also owns `joystick` when set
        SDL_JoystickID instance = -1;
    };

    void openPad(int deviceIndex) {
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
        Pad* slot = nullptr;
        for (Pad& pad : pads_) {
            if (pad.joystick && pad.instance == id) return;  // already open
            if (!slot && !pad.joystick) slot = &pad;
        }
        if (!slot) return;
        if (SDL_IsGameController(deviceIndex)) {
            slot->controller = SDL_GameControllerOpen(deviceIndex);
            if (slot->controller) slot->joystick = SDL_GameControllerGetJoystick(slot->controller);
        }
        if (!slot->joystick) slot->joystick = SDL_JoystickOpen(deviceIndex);
        if (slot->joystick) slot->instance = SDL_JoystickInstanceID(slot->joystick);
    }

    static void closePad(Pad& pad) {
        if (pad.controller) SDL_GameControllerClose(pad.controller);
        else if (pad.joystick) SDL_JoystickClose(pad.joystick);
        pad = Pad{};
    }

    // An axis of -32768..32767 as 0..0xFFFF. Sticks rest near the centre but rarely on it: a
    // dead zone keeps a resting stick from reading as a direction.
    static uint32_t AxisValue(int v) {
        if (v > -8000 && v < 8000) return 0x7FFF;
        return static_cast<uint32_t>(v + 32768);
    }

    static void readRawJoystick(SDL_Joystick* j, uint32_t& x, uint32_t& y, uint32_t& buttons) {
        if (SDL_JoystickNumAxes(j) > 0) x = AxisValue(SDL_JoystickGetAxis(j, 0));
        if (SDL_JoystickNumAxes(j) > 1) y = AxisValue(SDL_JoystickGetAxis(j, 1));
        // The first hat (a digital pad on most devices) counts as the stick pushed fully.
        if (SDL_JoystickNumHats(j) > 0) {
            Uint8 hat = SDL_JoystickGetHat(j, 0);
            if (hat & SDL_HAT_LEFT) x = 0;
            if (hat & SDL_HAT_RIGHT) x = 0xFFFF;
            if (hat & SDL_HAT_UP) y = 0;
            if (hat & SDL_HAT_DOWN) y = 0xFFFF;
        }
        int n = std::min(SDL_JoystickNumButtons(j), 32);
        for (int b = 0; b < n; ++b)
            if (SDL_JoystickGetButton(j, b)) buttons |= 1u << b;
    }

    // A game controller: the left stick and the digital pad give the directions; the buttons
    // are numbered as the system's joystick driver numbers those of the common game pad (A, B,
    // X, Y, the shoulder buttons, back, start, the stick buttons), then the rest.
    static void readController(SDL_GameController* c, uint32_t& x, uint32_t& y, uint32_t& buttons) {
        x = AxisValue(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX));
        y = AxisValue(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
        if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) x = 0;
        if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) x = 0xFFFF;
        if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP)) y = 0;
        if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) y = 0xFFFF;
        static const SDL_GameControllerButton order[] = {
            SDL_CONTROLLER_BUTTON_A,          SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_X,
            SDL_CONTROLLER_BUTTON_Y,          SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
            SDL_CONTROLLER_BUTTON_BACK,       SDL_CONTROLLER_BUTTON_START,      SDL_CONTROLLER_BUTTON_LEFTSTICK,
            SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_GUIDE,      SDL_CONTROLLER_BUTTON_MISC1,
            SDL_CONTROLLER_BUTTON_PADDLE1,    SDL_CONTROLLER_BUTTON_PADDLE2,    SDL_CONTROLLER_BUTTON_PADDLE3,
            SDL_CONTROLLER_BUTTON_PADDLE4,    SDL_CONTROLLER_BUTTON_TOUCHPAD,
        };
        for (size_t b = 0; b < std::size(order); ++b)
            if (SDL_GameControllerGetButton(c, order[b])) buttons |= 1u << b;
    }

    // Moves the dragged window after the cursor until the left button is released.
    void followDrag() {
        Drag d;
        {
            std::lock_guard lock(pendingMutex_);
            d = drag_;
        }
        if (d.window < 0) return;
        SDL_Window* w = windowAt(d.window);
        int gx = 0, gy = 0;
        Uint32 held = SDL_GetGlobalMouseState(&gx, &gy);
        if (!w || !(held & SDL_BUTTON_LMASK)) {
            std::lock_guard lock(pendingMutex_);
            drag_ = Drag{};
            return;
        }
        SDL_SetWindowPosition(w, gx - d.grabX, gy - d.grabY);
    }

    std::thread::id mainThread_;
    uint8_t scancodeToVk_[SDL_NUM_SCANCODES] = {};
    std::mutex padMutex_;  // the frame thread reads the pads while the main thread plugs them
    std::array<Pad, 16> pads_{};
    bool padsOpened_ = false;
    struct Drag {
        int window = -1;
        int grabX = 0, grabY = 0;
    };
    Drag drag_;
    std::array<Win, 4> windows_{};
    std::mutex pendingMutex_;
    std::array<bool, 4> pending_{};  // frames handed over by the frame thread
    std::array<bool, 4> doomed_{};   // windows the frame thread has closed
};

}  // namespace

std::unique_ptr<Platform> CreateSdlPlatform(std::string& error, KeyCodeLookup keyCodeOf) {
    auto p = std::make_unique<SdlPlatform>();
    if (!p->init(error, keyCodeOf)) return nullptr;
    return p;
}

}  // namespace kr
