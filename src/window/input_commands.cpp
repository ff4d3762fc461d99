// INPUTSET: the keyboard, joystick and mouse input switches.
#include "engine/engine.h"
#include "vm/binding.h"
#include "window/input.h"
#include "core/forbidden.h"

namespace kr {

namespace {
using lang::kCmdInputSet;
constexpr int kArgKeyboard = lang::ArgId("INPUTSET", "KEYBOARD");
constexpr int kArgJoystick = lang::ArgId("INPUTSET", "JOYSTICK");
constexpr int kArgMouse = lang::ArgId("INPUTSET", "MOUSE");
}  // namespace

int InputSetHandler(Engine& engine) {
    if (BindArguments(engine, kCmdInputSet) != 0) return -1;
    InputState& in = engine.input;
    if (ArgGiven(engine, kArgKeyboard)) in.keyboardOn = static_cast<uint8_t>(ArgValue(engine, kArgKeyboard));
    if (ArgGiven(engine, kArgJoystick)) in.joystickOn = static_cast<uint8_t>(ArgValue(engine, kArgJoystick));
    if (ArgGiven(engine, kArgMouse)) {
        // Switching the mouse off hides the cursor, switching it on shows it again.
        const int64_t value = ArgValue(engine, kArgMouse);
        if (in.mouseOn == 1 && value == 0) RequestCursor(in, false);
        if (in.mouseOn == 0 && value == 1) RequestCursor(in, true);
        in.mouseOn = static_cast<uint8_t>(value);
    }
    return 0;
}

}  // namespace kr
