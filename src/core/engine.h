#pragma once
// The engine context: one plain struct per subsystem, gathered so that a test can build a
// fresh engine in-process and every handler reaches the state through it.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "core/core_state.h"
#include "core/format.h"
#include "core/object_tree.h"
#include "core/options.h"
#include "files/file_state.h"
#include "graphics/graphics_state.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "vm/config.h"
#include "vm/errors.h"
#include "vm/vm_state.h"

namespace kr {

// The diagnostic trace: written only when a trace file was asked for.
class TraceSink {
public:
    bool open(const std::string& path);
    bool enabled() const { return out_.is_open(); }
    void write(std::string_view utf8Line);

private:
    std::mutex mutex_;
    std::ofstream out_;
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
    explicit Engine(Platform& platform) : platform(platform) {}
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
    std::vector<InputScriptEvent> inputScript;  // --input events (headless)
    GraphicsState graphics;
    TraceSink trace;
    FrameSteps frameSteps = DefaultFrameSteps();
};

// A trace line from a printf-style format and typed arguments (Shift-JIS texts are
// written as they are; callers convert what a person must read).
void TraceText(Engine& engine, std::string_view text);
template <typename... A>
void Trace(Engine& engine, std::string_view format, A&&... args) {
    if (!engine.trace.enabled()) return;
    TraceText(engine, FormatText(format, {FormatArg(args)...}));
}

}  // namespace kr
