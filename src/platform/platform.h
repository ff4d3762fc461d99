#pragma once
// The one interface between the engine and the host system: the host services (host.h) and
// the window services. Two backends implement it: SDL2 (a real window, events, message
// boxes) and headless (in-memory window buffers, and a virtual clock and date that only
// sleeps advance). Engine code never includes SDL or OS headers.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace kr {

enum class EventType : uint8_t {
    None,
    Quit,             // the quit message: ends the message loop; `code` is the exit code
    Close,            // a window's close box, or a close posted by the engine
    Activate,         // `code` 1: the window became active, 0: it lost activation
    RaiseRequest,     // another copy of this game asked the running copy to come forward
    Resized,          // client area resized to x by y (window coordinates)
    Minimized,
    Maximized,
    Restored,
    ToggleFullScreen, // the player asked for full screen or back (Alt+Enter, F11)
    MouseMove,        // x, y in game coordinates; code 1 inside the picture, 0 outside
    MouseDown,        // code: 0 left, 1 right, 2 middle, 3 and 4 extra buttons; x, y as MouseMove
    MouseUp,
    MouseWheel,       // code: steps, positive away from the player
    KeyDown,          // code: the virtual-key code (1-255); x: 1 when it repeats
    KeyUp,
    DropFile,         // text: the dropped file's path (UTF-8)
    DropComplete,     // the end of one drop of one or more files
};

struct PlatformEvent {
    PlatformEvent() = default;
    PlatformEvent(EventType type, int window, int32_t code = 0, int32_t x = 0, int32_t y = 0)
        : type(type), window(window), code(code), x(x), y(y) {}
    EventType type = EventType::None;
    int window = 0;
    int32_t code = 0;
    int32_t x = 0, y = 0;
    std::string text;
};

// How a window shows its frame when the window's pixel area and the frame differ in size.
enum class ScalingMode : uint8_t {
    None,     // centred, unscaled (cropped when larger)
    Fit,      // as large as fits, aspect kept, letterboxed
    Fill,     // covers the area, aspect kept, cropped
    Stretch,  // covers the area exactly, aspect ignored
};

struct ScalingOptions {
    ScalingMode mode = ScalingMode::Fit;
    bool integerScale = false;  // Fit/Fill in whole multiples only (when the area holds one)
    bool smooth = true;         // bilinear filtering; false: nearest neighbour
};

// Where a frame of `frameWidth` by `frameHeight` lands in an area of `areaWidth` by
// `areaHeight` pixels: x, y, width, height (x and y are negative when the frame is cropped).
struct PresentRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};
PresentRect ComputePresentRect(int32_t frameWidth, int32_t frameHeight, int32_t areaWidth, int32_t areaHeight,
                               const ScalingOptions& options);
// Maps a point of the area back to the frame's pixel grid exactly as ComputePresentRect placed
// it; false when the point lies outside the frame (the coordinates are still given).
bool MapAreaToFrame(const PresentRect& rect, int32_t frameWidth, int32_t frameHeight, int32_t areaX, int32_t areaY,
                    int32_t& frameX, int32_t& frameY);

struct DesktopInfo {
    int width = 0, height = 0, depth = 32, refreshRate = 60;
};

struct WindowSpec {
    int width = 0, height = 0;
    std::string titleUtf8;
    bool visible = true;
    bool resizable = false;
};

// One frame handed to the presenter: 32-bit pixels, bytes blue, green, red, alpha.
struct FrameView {
    const uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    int stride = 0;  // bytes per row
};

// Scripted devices of the headless backend: what a test or an --input file sets is what the
// engine's polling reads.
class VirtualInput {
public:
    virtual ~VirtualInput() = default;
    virtual void setKey(uint8_t virtualKey, bool down) = 0;
    virtual void setCursor(int window, int32_t x, int32_t y, bool insideClient) = 0;
    virtual void setJoystick(int index, uint32_t x, uint32_t y, uint32_t buttons) = 0;
};

// What feeds the sound output: the engine's mixer.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Fills `frames` stereo frames (left then right, 16-bit signed, 44,100 Hz). A real device
    // calls it on its own thread while the device is open; it must return quickly.
    virtual void renderAudio(int16_t* out, size_t frames) = 0;
};

// An open sound output; destroying it closes it, after which the source is not called again.
class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // True for the virtual device of a headless run, which plays only what advance() asks.
    virtual bool lockstep() const = 0;
    // Virtual device: takes `frames` frames from the source now, on the caller's thread.
    // A real device pulls on its own and ignores this.
    virtual void advance(size_t frames) = 0;
};

enum class MessageBoxButtons : uint8_t { Ok, YesNo };
enum class MessageBoxIcon : uint8_t { None, Information, Warning, Error };
enum class MessageBoxResult : uint8_t { Ok, Yes, No };

class Platform : public virtual HostServices {
public:
    ~Platform() override = default;

    virtual bool headless() const = 0;

    virtual DesktopInfo desktop() = 0;

    // Windows 0 to 3. createWindow makes the window with the given client size; present()
    // shows a frame scaled to the client area with the aspect ratio kept (letterboxed).
    // present() may be called from the frame thread; the backend then hands the frame to
    // the main thread, which shows it at its next pollEvent(). destroyWindow() from the frame
    // thread likewise leaves the window to the main thread's next pollEvent().
    [[nodiscard]] virtual bool createWindow(int index, const WindowSpec& spec) = 0;
    virtual void destroyWindow(int index) = 0;
    virtual void showWindow(int index, bool show) = 0;
    virtual void raiseWindow(int index) = 0;  // restore when minimised, bring to the front
    virtual void setWindowTitle(int index, std::string_view utf8) = 0;
    [[nodiscard]] virtual bool present(int index, const FrameView& frame) = 0;
    // As present(), when only the area (x, y, width, height) of the frame differs from the
    // frame last presented in this window at the same size. A backend may upload just that
    // area; the default presents the whole frame.
    [[nodiscard]] virtual bool presentArea(int index, const FrameView& frame, int /*x*/, int /*y*/, int /*width*/,
                             int /*height*/) {
        return present(index, frame);
    }

    // Scaling of window `index` (the frame size is the one last presented). Mouse positions of
    // events are mapped back to frame coordinates with the same placement.
    virtual void setScaling(int index, const ScalingOptions& options) = 0;
    // Full screen on the desktop's own mode (no mode change), or back to the window.
    [[nodiscard]] virtual bool setFullScreen(int index, bool on) = 0;
    virtual bool isFullScreen(int index) = 0;
    // The client area in window coordinates; resizing keeps the window where it is.
    virtual void setWindowSize(int index, int width, int height) = 0;
    [[nodiscard]] virtual bool windowSize(int index, int& width, int& height) = 0;
    virtual void setResizable(int index, bool resizable) = 0;
    virtual void showCursor(bool show) = 0;
    // Moves window `index` with the mouse as a drag of its caption does, for as long as the
    // left button stays down; (x, y) is the client point that was clicked. The default does
    // nothing (a backend whose windows cannot be moved).
    virtual void beginWindowDrag(int /*index*/, int32_t /*x*/, int32_t /*y*/) {}

    // Keep a copy of every presented frame so that captureWindow() can return it.
    virtual void setKeepFrames(bool keep) = 0;
    // The last frame presented in window `index` (32-bit BGRA, stride width * 4).
    [[nodiscard]] virtual bool captureWindow(int index, std::vector<uint8_t>& pixels, int& width, int& height) = 0;

    // Input devices, polled. The keyboard state is indexed by virtual-key code (bit 7 set =
    // down) and includes the mouse buttons (1 left, 2 right, 4 middle, 5 and 6 extra).
    virtual void readKeyboard(uint8_t (&state)[256]) = 0;
    // The cursor in window `index`'s game coordinates; `insideClient` is false when it lies
    // outside the window's client area. False when the window does not exist.
    [[nodiscard]] virtual bool readCursor(int index, int32_t& x, int32_t& y, bool& insideClient) = 0;
    // The cursor in desktop coordinates.
    [[nodiscard]] virtual bool readScreenCursor(int32_t& x, int32_t& y) = 0;
    // The number of joystick slots (at most 16). Devices come and go in their slots; reading
    // a slot without a device fails.
    virtual int joystickCount() = 0;
    // Axes 0..0xFFFF with the centre at 0x7FFF; bit k of buttons is button k + 1.
    [[nodiscard]] virtual bool readJoystick(int index, uint32_t& x, uint32_t& y, uint32_t& buttons) = 0;
    virtual bool isMinimized(int index) = 0;
    // The headless backend's scripted devices; null elsewhere.
    virtual VirtualInput* virtualInput() { return nullptr; }

    // Events: never blocks. postEvent() may be called from any thread.
    virtual bool pollEvent(PlatformEvent& event) = 0;
    virtual void postEvent(const PlatformEvent& event) = 0;

    // The sound output: one 44,100 Hz stereo 16-bit stream fed by `source`, which must
    // outlive the device. Null, with `error` filled, when no device can be opened. Headless:
    // the virtual device (lockstep() true), which always opens.
    virtual std::unique_ptr<AudioDevice> openAudio(AudioSource& source, std::string& error) = 0;

    // The desktop clipboard's text, UTF-8. False (text untouched) when the clipboard holds no
    // text. Headless: the text setClipboardText() last put there; empty at the start of a run.
    [[nodiscard]] virtual bool clipboardText(std::string& utf8) = 0;
    // Replaces the clipboard's content with `utf8` as plain text; false when that fails.
    [[nodiscard]] virtual bool setClipboardText(std::string_view utf8) = 0;

    // A modal message box. Texts are UTF-8. Headless: written to standard error, the
    // answer is Ok or Yes.
    virtual MessageBoxResult messageBox(int ownerWindow, std::string_view captionUtf8, std::string_view textUtf8,
                                        MessageBoxButtons buttons, MessageBoxIcon icon) = 0;
};

// The date a headless run starts at unless it is given one: 2000-01-01 00:00:00.000, a Saturday.
constexpr LocalTime kHeadlessStartDate{2000, 1, 6, 1, 0, 0, 0, 0};
// Headless backend: no display, no device; frames kept in memory; a virtual clock from 0 and
// a virtual date from `startDate`, both moved only by sleep().
std::unique_ptr<Platform> CreateHeadlessPlatform(const LocalTime& startDate = kHeadlessStartDate);
// SDL2 backend; null with `error` filled when no display can be opened.
// The virtual-key code of a key named as scripts name it ("RETURN", "A", "F5"), 0 when the
// name is unknown: the engine's key table, handed to the SDL backend for its key map.
using KeyCodeLookup = uint8_t (*)(std::string_view name);
std::unique_ptr<Platform> CreateSdlPlatform(std::string& error, KeyCodeLookup keyCodeOf);

}  // namespace kr
