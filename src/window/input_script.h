#pragma once
// Scripted input of headless runs (--input files): events parsed from text and applied to the
// headless backend's devices on exact frames.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

struct Engine;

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
[[nodiscard]] bool ParseInputScript(std::string_view text, std::vector<InputScriptEvent>& events, std::string& error);
// Applies the events of frame `frame` (the frame about to run) to the headless devices.
void PlayInputScript(Engine& engine, uint64_t frame);

}  // namespace kr
