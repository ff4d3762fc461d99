#pragma once
// The engine context: one plain struct per subsystem, gathered so that a test can build a
// fresh engine in-process and every handler reaches the state through it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/errors.h"
#include "core/format.h"
#include "core/object_tree.h"
#include "core/trace.h"
#include "engine/core_state.h"
#include "engine/options.h"
#include "engine/watchdog.h"
#include "files/file_state.h"
#include "graphics/graphics_state.h"
#include "media/media_state.h"
#include "media/movie_state.h"
#include "platform/platform.h"
#include "text/text_state.h"
#include "vm/config.h"
#include "vm/vm_state.h"
#include "window/input.h"
#include "window/input_script.h"
#include "window/window.h"

namespace kr {

// The subsystem calls of the frame tick, as a table so that a test can watch or replace a
// step. Start-up leaves them pointing at the subsystems.
struct FrameSteps {
    void (*updateInput)(Engine&);
    int (*runTaskTree)(Engine&);
    void (*updateLayerTree)(Engine&);
    int (*renderWindow)(Engine&, int);
    int (*presentWindow)(Engine&, int);
    void (*clearLayerChangeMarks)(Engine&);
};
FrameSteps DefaultFrameSteps();

struct Engine {
    // Installs the error hooks (stop, delivery to the host) and the built-in error texts.
    explicit Engine(Platform& platform);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Platform& platform;
    EngineOptions options;
    CoreState core;
    ErrorState errors;
    EngineConfig config;
    WindowState windows;
    ObjectTrees trees;
    FileState files;
    VmState vm;
    InputState input;
    InputFeed inputFeed;  // input handed from the main thread to the frame tick
    std::vector<InputScriptEvent> inputScript;  // --input events (headless)
    GraphicsState graphics;
    TextState text;
    SoundSystemPtr sound;  // made by the sound probe
    MovieState movie;
    MoviePlaybackPtr moviePlayback;  // the player and its picture over the screen, made at the first movie
    FlashState flash;
    TraceSink trace;
    FrameSteps frameSteps = DefaultFrameSteps();
    Watchdog watchdog;
};

// Numbered errors reported through the engine's error state (see core/errors.h).
inline int EngineError(Engine& engine, int number, bool stop, std::initializer_list<FormatArg> args = {}) {
    return ReportError(engine.errors, number, stop, false, {args.begin(), args.size()});
}
inline int ScriptError(Engine& engine, int number, bool stop, std::initializer_list<FormatArg> args = {}) {
    return ReportError(engine.errors, number, stop, true, {args.begin(), args.size()});
}

// A message box (UTF-8 texts) that ends the run as a stopping error does, for the few failures
// that the engine reports with a plain message instead of a numbered error.
void ShowStopMessage(Engine& engine, std::string_view captionUtf8, std::string_view textUtf8);

// Builds the four object trees with their base groups (start-up).
[[nodiscard]] int BuildObjectTrees(Engine& engine);

// A trace line from a printf-style format and typed arguments (Shift-JIS texts are
// written as they are; callers convert what a person must read).
inline void TraceText(Engine& engine, std::string_view text) {
    engine.trace.text(text);
}
template <typename... A>
void Trace(Engine& engine, std::string_view format, A&&... args) {
    engine.trace.format(format, std::forward<A>(args)...);
}

// Starts the trace into the file at host path `path` (created or emptied); false when it
// cannot be written.
[[nodiscard]] bool OpenTraceFile(Engine& engine, const std::string& path);

}  // namespace kr
