#pragma once
// The engine context: one plain struct per subsystem, gathered so that a test can build a
// fresh engine in-process and every handler reaches the state through it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core_state.h"
#include "core/format.h"
#include "core/object_tree.h"
#include "engine/options.h"
#include "files/file_state.h"
#include "graphics/graphics_state.h"
#include "window/input.h"
#include "platform/platform.h"
#include "window/window.h"
#include "vm/config.h"
#include "core/errors.h"
#include "vm/vm_state.h"

namespace kr {

// The diagnostic trace: written only when a trace file was asked for.
class TraceSink {
public:
    // Creates or empties the trace file at host path `path`; false when it cannot be written.
    [[nodiscard]] bool open(HostServices& host, const std::string& path);
    bool enabled() const { return out_ != nullptr; }
    void write(std::string_view utf8Line);

private:
    std::mutex mutex_;
    std::unique_ptr<FileWriter> out_;
};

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
    TraceSink trace;
    FrameSteps frameSteps = DefaultFrameSteps();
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
void TraceText(Engine& engine, std::string_view text);
template <typename... A>
void Trace(Engine& engine, std::string_view format, A&&... args) {
    if (!engine.trace.enabled()) return;
    TraceText(engine, FormatText(format, {FormatArg(args)...}));
}

}  // namespace kr
