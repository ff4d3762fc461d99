#pragma once
// Input as scripts see it: one counter per input code, stepped once per frame from polled
// device state, plus the cursor of each window in game coordinates.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Virtual-key code of a key named as scripts name it ("RETURN", "A", "F5", "LALT" ...), for
// --input files; 0 when unknown or not a key a device presses.
uint8_t VirtualKeyByName(std::string_view name);

// Scripted input of a headless run: events applied at exact frame numbers.
struct InputScriptEvent {
    uint64_t frame = 0;
    enum class Kind { KeyDown, KeyUp, MouseMove, MouseDown, MouseUp, Wheel, Close, JoyAxis, JoyButton, Drop } kind;
    int32_t a = 0, b = 0, c = 0;
    int window = 0;
    std::vector<std::string> files;  // Drop: host paths (UTF-8)
};
// Parses an --input file; on failure `error` names the line. One event a line, after its
// frame number (1 and up); '#' starts a comment:
//   key down|up NAME          mouse move X Y [WINDOW]      mouse down|up left|right|middle
//   wheel up|down             close                        drop PATH...  (one drop, paths without spaces)
//   joy J axis X Y            joy J button B down|up       (J 0-15, axes 0-65535 centred at 32767, B 1-32)
bool ParseInputScript(std::string_view text, std::vector<InputScriptEvent>& events, std::string& error);
// Applies the events of frame `frame` (the frame about to run) to the headless devices.
void PlayInputScript(Engine& engine, uint64_t frame);

}  // namespace kr
