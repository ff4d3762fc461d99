#pragma once
// Process entry, start-up, the main loop, the frame tick, frame pacing and shutdown.
#include <cstdint>
#include <string>
#include <vector>

namespace kr {

struct Engine;

enum class StartupResult {
    Run,           // start-up done: run the main loop
    ScriptFailed,  // the script system could not start (quitRequested is set)
    Failed,        // start-up failed (reported)
    Auxiliary,     // an auxiliary call (/krcfg, /info) that is complete
};

[[nodiscard]] StartupResult EngineStartup(Engine& engine);
// Runs until the quit message; returns its code.
[[nodiscard]] int RunMainLoop(Engine& engine);
[[nodiscard]] int FrameTick(Engine& engine);    // 0 go on, non-zero: the engine must close
int FramePacing(Engine& engine);  // 1 when the next frame's drawing is to be skipped
void RequestClose(Engine& engine);
void SetFrameRate(Engine& engine, int32_t framesPerSecond);
// Sets quitRequested and waits, pumping messages so that a question a thread shows can end,
// until the frame and sound threads have finished.
void StopEngineThreads(Engine& engine);
void EngineShutdown(Engine& engine);

// The engine's side of a host window event (close modes, activation, raise requests).
struct PlatformEvent;
void DispatchWindowEvent(Engine& engine, const PlatformEvent& event);

// Screen-saver command line; true when it was handled and the process should end.
[[nodiscard]] bool HandleScreenSaverCommandLine(Engine& engine, const std::vector<std::string>& words);

// Window 0's pixel buffer size for a screen, or false when it cannot be held.
[[nodiscard]] bool ScreenBufferSize(int64_t width, int64_t height, size_t& bytes);

// The whole process: command line, single-instance guard, start-up, loop, shutdown,
// restart. Returns the exit code (0 normal, 1 start-up failed, 2 numbered error with stop).
[[nodiscard]] int RunEngineProcess(int argc, const char* const* argv);

}  // namespace kr
