#include "engine/watchdog.h"

#include <string>

#include "engine/engine.h"
#include "engine/engine_loop.h"
#include "platform/system.h"
#include "vm/script_task.h"
#include "core/forbidden.h"

namespace kr {

namespace {

constexpr int kExitTimeout = 3;
// A pass that runs this long is a script that does not yield: the window's events are taken
// inside it, at most every kPumpEveryMs, so that a close request is not ignored.
constexpr uint32_t kLongPassMs = 50;
constexpr uint32_t kPumpEveryMs = 10;

void EndRun(Engine& engine, int exitCode) {
    if (engine.watchdog.exitCode == 0) engine.watchdog.exitCode = exitCode;
    RequestClose(engine);
}

std::string TaskPath(const TreeItem* node) {
    std::string path = node->name;
    for (const TreeItem* p = node->parent; p && p->parent; p = p->parent) path = p->name + "/" + path;
    return path;
}

// Where the scripts were when the run was ended: the task, its script file and line.
std::string RunningPlace(Engine& engine) {
    const ExecState& x = engine.vm.exec;
    const ScriptTask* task = x.currentTask;
    if (!task || !x.currentTaskNode) return "no task was running (between frames)";
    const auto& names = engine.vm.scriptList.names;
    std::string file = task->scriptNumber < names.size() ? Cp932ToUtf8(names[task->scriptNumber]) : "?";
    return FormatText("task %s was running %s line %u",
                      {FormatArg(Cp932ToUtf8(TaskPath(x.currentTaskNode))), FormatArg(file),
                       FormatArg(TaskLine(*task, x.currentIp))});
}

// Window events inside a long pass, handled as the main loop would (close modes included).
// The quit message stays queued for the main loop, which takes its exit code. With a frame
// thread, the main thread keeps the events and hands over only close requests.
void TakeWindowEvents(Engine& engine) {
    if (engine.inputFeed.frameThread) {
        std::vector<PlatformEvent> closes;
        TakeCloseRequests(engine, closes);
        for (const PlatformEvent& e : closes) DispatchWindowEvent(engine, e);
        return;
    }
    PlatformEvent event;
    while (!engine.core.quitRequested && engine.platform.pollEvent(event)) {
        if (event.type == EventType::Quit) {
            engine.platform.postEvent(event);
            engine.core.quitRequested.set();
            return;
        }
        DispatchWindowEvent(engine, event);
    }
}

}  // namespace

void StartWatchdog(Engine& engine) {
    Watchdog& w = engine.watchdog;
    w.startMs = engine.platform.realTicks();
    w.countdown = Watchdog::kInterval;
    w.exitCode = 0;
}

void WatchdogCheck(Engine& engine) {
    Watchdog& w = engine.watchdog;
    w.countdown = Watchdog::kInterval;
    if (engine.core.quitRequested) return;
    if (int sig = engine.platform.quitSignal()) {
        engine.platform.writeStandardError(
            FormatText("krengine: %s received; ending the game\n", {FormatArg(sig == 2 ? "SIGINT" : "SIGTERM")}));
        EndRun(engine, 128 + sig);
        return;
    }
    uint32_t now = engine.platform.realTicks();
    uint32_t limit = engine.options.timeoutMs;
    if (limit != 0 && now - w.startMs >= limit) {
        engine.platform.writeStandardError(FormatText(
            "krengine: --timeout: the run did not finish within %g s (frame %u); %s\n",
            {FormatArg(limit / 1000.0), FormatArg(engine.core.tickCounter), FormatArg(RunningPlace(engine))}));
        EndRun(engine, kExitTimeout);
        return;
    }
    // Only a window has events to take.
    if (engine.platform.headless() || !engine.vm.exec.currentTask) return;
    if (w.pass != engine.core.passCounter) {
        w.pass = engine.core.passCounter;
        w.passStartMs = now;
        return;
    }
    if (now - w.passStartMs < kLongPassMs || now - w.lastPumpMs < kPumpEveryMs) return;
    w.lastPumpMs = now;
    TakeWindowEvents(engine);
}

}  // namespace kr
