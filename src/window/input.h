#pragma once
// Input as scripts see it: one counter per input code, stepped once per frame from polled
// device state, plus the cursor of each window in game coordinates.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kr {

struct Engine;

constexpr int kInputCodes = 1024;
constexpr int kCodeAnyKey = 0;
constexpr int kCodeWheelForward = 5;
constexpr int kCodeWheelBackward = 6;
constexpr int kCodeMouseMoved = 7;
constexpr int kCodeJoystickBase = 384;  // + 36 * joystick + k: 0 up, 1 down, 2 left, 3 right, 4.. buttons
constexpr int kCodeNever = 1023;
constexpr int kJoystickSlots = 16;
constexpr int kJoystickButtons = 32;

enum class CursorRequest : uint8_t { None, Show, Hide };

// What the main thread polled of the devices in one main-loop turn.
struct DeviceReadings {
    std::array<uint8_t, 256> keys{};  // bit 7: down
    struct Cursor {
        int32_t x = 0, y = 0;
        bool read = false;  // false: the window has no host window
        bool inside = false;
    };
    std::array<Cursor, 4> cursors{};
    std::array<bool, 4> minimized{};
    struct Joystick {
        uint32_t x = 0x7FFF, y = 0x7FFF, buttons = 0;
        bool read = false;
    };
    std::array<Joystick, kJoystickSlots> joysticks{};
};

// The one place where input crosses from the main thread (device polling, host window
// events) to the frame tick. The main thread publishes the readings of a frame together
// with the window events it forwarded since the last publication; the frame tick takes both
// under `lock`. With the frame tick on its own thread the two run in lockstep: the next
// frame's input (and its scripted events) is published only once the frame tick has finished
// the previous frame, so a scripted run sees the same input on the same frames as a run
// without the thread.
struct InputFeed {
    std::mutex lock;
    std::condition_variable arrived;
    bool frameThread = false;  // set before the frame thread starts, never changed while it runs
    DeviceReadings readings;
    std::vector<PlatformEvent> events;
    uint64_t published = 0;  // publications so far: the number of the frame the latest is for
    uint64_t taken = 0;      // publications the frame tick has taken
    uint64_t finished = 0;   // frame thread only: the frames it has finished
    // Client sizes of the windows as the frame thread left them after its last frame.
    std::array<std::pair<int32_t, int32_t>, 4> clientSizes{};
    // Main thread only: window events drained since the last publication.
    std::vector<PlatformEvent> outgoing;
    // Close requests, handed over at once (under `lock`): published with the next frame's input
    // like other events, unless a script that runs away takes them inside its pass first.
    std::vector<PlatformEvent> closes;
    // Frame tick only: the events of the publication it took, while it applies them.
    std::vector<PlatformEvent> takenEvents;
};

struct InputState {
    std::array<int64_t, kInputCodes> counter{};
    std::array<int64_t, kInputCodes> pressCount{};
    std::array<uint8_t, kInputCodes> phase{};     // 0 up, 2 held
    std::array<uint8_t, kInputCodes> snapshot{};  // bit 7: down
    int currentWindow = -1;
    std::array<bool, 4> outside{};
    int16_t wheelDelta = 0;
    uint8_t mouseMoved = 0;
    int32_t lastKeyDown = 0;
    int32_t lastMouseButton = 0;
    // Switches of INPUTSET, bytes as scripts set them: keyboard tracking, mouse input,
    // joystick polling.
    uint8_t keyboardOn = 1, mouseOn = 1, joystickOn = 0;
    int joystickCount = 0;
    std::array<bool, kJoystickSlots> joystickConnected{};
    // The readings of the frame, taken from the feed; the frame tick reads devices only here.
    DeviceReadings devices;
    // Cursor auto-hide of the main window.
    bool autoHide = true;
    bool hiddenByKeyboard = false;
    uint32_t hiddenSince = 0;
    uint32_t autoHideDelay = 2500;
    bool showOnMove = true, showOnButton = true, showOnWheel = true, alwaysShow = false;
    bool cursorVisible = true;
    // A show or hide of the cursor asked for during the frame, applied once per frame.
    CursorRequest cursorRequest = CursorRequest::None;
    // A pending window-drag request: window number + 1 (0: none) and the click position.
    int dragWindow = 0;
    int32_t dragX = 0, dragY = 0;
};

void StepInputCode(InputState& input, int code, bool down);
// Asks for the cursor to be shown or hidden at the next frame's input step.
inline void RequestCursor(InputState& input, bool show) {
    input.cursorRequest = show ? CursorRequest::Show : CursorRequest::Hide;
}
// A script's write to a counter: kept only when its sign fits the key's phase, else 0.
void GuardedCounterWrite(InputState& input, int code, int64_t value);

// Main thread, once per main-loop turn. Tells whether this turn starts the input of a new
// frame (always, unless the frame thread has not finished the previous one) and its number.
[[nodiscard]] bool NextInputFrame(Engine& engine, uint64_t& frame);
// Main thread: polls the devices into the feed; with `newFrame` it publishes them, and the
// forwarded window events, as the next frame's input. Otherwise only the readings are
// refreshed, so the frame thread still takes the latest state.
void InputSnapshot(Engine& engine, bool newFrame = true);
// Main thread: hands a host window event to the frame thread, with the next publication.
void ForwardWindowEvent(Engine& engine, PlatformEvent&& event);
// Main thread: hands a close request to the frame thread at once, so that a script that never
// yields still sees it.
void ForwardCloseRequest(Engine& engine, PlatformEvent&& event);
// Frame thread, inside a long pass: the close requests handed over since the last frame.
void TakeCloseRequests(Engine& engine, std::vector<PlatformEvent>& events);
// Main thread, once the frame thread has stopped: the forwarded events it did not take.
void TakeStrandedEvents(Engine& engine, std::vector<PlatformEvent>& events);
// Frame tick: takes the input published for this frame, waiting for it when the frame thread
// runs (until it arrives or a quit is requested). The readings go to engine.input.devices and
// the forwarded events into `events`. False when nothing new was published.
[[nodiscard]] bool TakeInput(Engine& engine, std::vector<PlatformEvent>& events);
// Frame tick: the current input window, the snapshot bytes and each window's cursor from the
// readings taken.
void ApplyDeviceReadings(Engine& engine);
// Frame thread, after each frame: marks it finished and leaves the window sizes that scripted
// cursor moves on the main thread need.
void FinishInputFrame(Engine& engine);

}  // namespace kr
