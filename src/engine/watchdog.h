#pragma once
// The way out of a script that never yields: every few thousand instructions the task runner
// asks the watchdog whether the run must end (SIGINT, SIGTERM, --timeout) and, once a pass
// has run long, lets the window's close request through.
#include <cstdint>

namespace kr {

struct Engine;

struct Watchdog {
    // Instructions until the next check; the task runner counts it down.
    static constexpr uint32_t kInterval = 4096;
    uint32_t countdown = kInterval;
    uint32_t startMs = 0;       // realTicks() when the run started
    uint64_t pass = 0;          // the pass under watch and when it was first seen running
    uint32_t passStartMs = 0;
    uint32_t lastPumpMs = 0;    // when window events were last taken inside a long pass
    int exitCode = 0;           // the exit code of the end it caused; 0: none
};

// Starts the watch at the beginning of the run (the --timeout clock starts here).
void StartWatchdog(Engine& engine);
// The check: ends the run (quitRequested, and a close that ends the main loop) on a
// termination signal or when --timeout has passed, and handles window events once a pass has
// run for a while. Cheap: one clock read unless something is due.
void WatchdogCheck(Engine& engine);

}  // namespace kr
