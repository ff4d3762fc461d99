#pragma once
// The one interface between the engine and the host system. Two backends implement it:
// SDL2 (a real window, events, message boxes) and headless (in-memory window buffers and a
// virtual clock that only sleeps advance). Engine code never includes SDL or OS headers.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

enum class EventType : uint8_t {
    None,
    Quit,             // the quit message: ends the message loop; `code` is the exit code
    Close,            // a window's close box, or a close posted by the engine
    Activate,         // `code` 1: the window became active, 0: it lost activation
    RaiseRequest,     // another copy of this game asked the running copy to come forward
    Resized,          // client area resized to x by y
    Minimized,
    Restored,
};

struct PlatformEvent {
    EventType type = EventType::None;
    int window = 0;
    int32_t code = 0;
    int32_t x = 0, y = 0;
};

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

enum class MessageBoxButtons : uint8_t { Ok, YesNo };
enum class MessageBoxIcon : uint8_t { None, Information, Warning, Error };
enum class MessageBoxResult : uint8_t { Ok, Yes, No };

class Platform {
public:
    virtual ~Platform() = default;

    virtual bool headless() const = 0;

    // Milliseconds from an arbitrary origin, wrapping at 32 bits. Monotonic for the real
    // clock; the headless clock moves only when sleep() is called.
    virtual uint32_t ticks() = 0;
    virtual void sleep(uint32_t ms) = 0;
    // A short real wait of an idle loop; it is not frame time, so the headless clock stays.
    virtual void idle(uint32_t ms) = 0;

    virtual DesktopInfo desktop() = 0;

    // Windows 0 to 3. createWindow makes the window with the given client size; present()
    // shows a frame scaled to the client area with the aspect ratio kept (letterboxed).
    // present() may be called from the frame thread; the backend then hands the frame to
    // the main thread, which shows it at its next pumpEvents().
    virtual bool createWindow(int index, const WindowSpec& spec) = 0;
    virtual void destroyWindow(int index) = 0;
    virtual void showWindow(int index, bool show) = 0;
    virtual void raiseWindow(int index) = 0;  // restore when minimised, bring to the front
    virtual void setWindowTitle(int index, std::string_view utf8) = 0;
    virtual bool present(int index, const FrameView& frame) = 0;

    // Keep a copy of every presented frame so that captureWindow() can return it.
    virtual void setKeepFrames(bool keep) = 0;
    // The last frame presented in window `index` (32-bit BGRA, stride width * 4).
    virtual bool captureWindow(int index, std::vector<uint8_t>& pixels, int& width, int& height) = 0;

    // Events: never blocks. postEvent() may be called from any thread.
    virtual bool pollEvent(PlatformEvent& event) = 0;
    virtual void postEvent(const PlatformEvent& event) = 0;

    // A modal message box. Texts are UTF-8. Headless: written to standard error, the
    // answer is Ok or Yes.
    virtual MessageBoxResult messageBox(int ownerWindow, std::string_view captionUtf8, std::string_view textUtf8,
                                        MessageBoxButtons buttons, MessageBoxIcon icon) = 0;
};

// Headless backend: no display, no device; frames kept in memory; virtual clock.
std::unique_ptr<Platform> CreateHeadlessPlatform();
// SDL2 backend; null with `error` filled when no display can be opened.
std::unique_ptr<Platform> CreateSdlPlatform(std::string& error);

}  // namespace kr
