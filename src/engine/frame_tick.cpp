#include <thread>

#include "engine/engine.h"
#include "engine/engine_loop.h"
#include "engine/screenshots.h"
#include "engine/subsystems.h"
#include "platform/system.h"
#include "window/input_script.h"
#include "window/window_modes.h"
#include "core/forbidden.h"

namespace kr {

namespace {

void FramesDone(Engine& engine) {
    // --frames N: a normal end after N frames.
    if (engine.options.frames >= 0 && engine.core.tickCounter >= static_cast<uint64_t>(engine.options.frames))
        engine.core.quitRequested.set();
}

bool FrameThreadRunning(Engine& engine) {
    if (!engine.inputFeed.frameThread) return false;
    std::lock_guard lock(engine.core.globalLock);
    return engine.core.frameThreadMark == 1;
}

// While the frame thread runs, the engine's state is its own: the main thread forwards the
// window events to it. Once it has stopped, the main thread handles them itself, starting with
// any the thread did not take.
void DrainMessages(Engine& engine, int& exitCode) {
    bool forward = FrameThreadRunning(engine);
    if (engine.inputFeed.frameThread && !forward) {
        std::vector<PlatformEvent> stranded;
        TakeStrandedEvents(engine, stranded);
        for (const PlatformEvent& e : stranded) DispatchWindowEvent(engine, e);
    }
    PlatformEvent event;
    while (engine.platform.pollEvent(event)) {
        if (event.type == EventType::Quit) {
            engine.core.messageLoopAlive = false;
            exitCode = event.code;
            return;
        }
        // A raise request touches only the host window.
        if (forward && event.type == EventType::Close) {
            ForwardCloseRequest(engine, std::move(event));
            event = PlatformEvent{};
        } else if (forward && event.type != EventType::RaiseRequest) {
            ForwardWindowEvent(engine, std::move(event));
            event = PlatformEvent{};
        } else {
            DispatchWindowEvent(engine, event);
        }
    }
    if (engine.core.instanceChannel && engine.core.instanceChannel->takeRaiseRequest())
        DispatchWindowEvent(engine, PlatformEvent{EventType::RaiseRequest, 0, 0, 0, 0});
}

// The input of this frame from the main thread: its forwarded window events first (as the
// main loop would have handled them before the frame), then the device readings.
void TakeFrameInput(Engine& engine) {
    std::vector<PlatformEvent>& events = engine.inputFeed.takenEvents;
    if (!TakeInput(engine, events)) return;
    for (const PlatformEvent& e : events) DispatchWindowEvent(engine, e);
    events.clear();
    ApplyDeviceReadings(engine);
}

}  // namespace

FrameSteps DefaultFrameSteps() {
    return FrameSteps{UpdateInput, RunTaskTree, UpdateLayerTree, RenderWindow, PresentWindow, ClearLayerChangeMarks};
}

int FramePacing(Engine& engine) {
    CoreState& c = engine.core;
    Platform& p = engine.platform;
    // A rate below 1 would divide by zero; it runs as 1 frame per second.
    uint32_t fps = static_cast<uint32_t>(c.framesPerSecond < 1 ? 1 : c.framesPerSecond);
    uint32_t period16 = (1000u * 65536u) / fps;
    c.frameFraction = (c.frameFraction & 0xFFFFu) + period16;
    uint32_t periodMs = c.frameFraction / 65536u;

    uint32_t now = p.ticks();
    uint32_t elapsed = now - c.frameDeadline;
    if (elapsed < periodMs) {
        p.sleep(periodMs - elapsed);
        c.frameDeadline += periodMs;
        c.lastFrameTime = p.ticks();
        return 0;
    }
    uint32_t lag = elapsed - periodMs;
    if (lag >= 250) lag = 0;
    bool late = lag >= 3 * periodMs && c.frameSkipEnabled != 0;
    // The next period began `lag` ms ago, when this one should have ended: keeping that
    // start lets the following frames catch up. A lag of 250 ms or more restarts the
    // schedule from now.
    c.frameDeadline = now - lag;
    c.lastFrameTime = now;
    return late ? 1 : 0;
}

int FrameTick(Engine& engine) {
    CoreState& c = engine.core;
    ++c.tickCounter;
    if (c.tickSuspended) return 0;
    WatchdogCheck(engine);
    if (c.quitRequested) return 1;

    TakeFrameInput(engine);
    if (c.quitRequested) return 1;
    WindowMaintenance(engine);
    engine.frameSteps.updateInput(engine);

    do {
        c.rerunTaskTree = 0;
        ++c.passCounter;
        if (engine.frameSteps.runTaskTree(engine) != 0) c.quitRequested.set();
        if (c.quitRequested) return 1;
    } while (c.rerunTaskTree != 0);
    SoundFrame(engine);

    engine.frameSteps.updateLayerTree(engine);

    // The movie's clock, end and next picture; while it plays, the engine's drawing is shut.
    MovieTick(engine);
    bool suppressed = MovieSuppressesDrawing(engine);
    if (!c.skipDrawing && !suppressed) {
        for (int w = 0; w < 4; ++w)
            if (engine.frameSteps.renderWindow(engine, w) != 0) return 1;
    }

    if (!c.firstFrameDone) {
        c.firstFrameDone = true;
        if (engine.windows.records[0].showOnFirstFrame == 1) engine.platform.showWindow(0, true);
    }

    bool nextSkip = FramePacing(engine) != 0;
    MenuBarCheck(engine);

    if (!c.skipDrawing && !suppressed) {
        for (int w = 0; w < 4; ++w)
            if (engine.frameSteps.presentWindow(engine, w) != 0) return 1;
        engine.frameSteps.clearLayerChangeMarks(engine);
    } else if (!c.skipDrawing && PresentMovie(engine) != 0) {
        return 1;  // the layers keep their change marks for the frame that draws them
    }

    if (c.popupRequest.menuTable != 0) {
        int command = TrackPopupMenu(engine, c.popupRequest.menuTable, c.popupRequest.x, c.popupRequest.y);
        c.popupRequest.menuTable = 0;
        (void)command;  // menu commands reach the window procedure with the menu subsystem
    }

    c.skipDrawing = nextSkip;
    WriteScheduledScreenshots(engine);
    FramesDone(engine);
    return c.quitRequested ? 1 : 0;
}

void RequestClose(Engine& engine) {
    engine.core.quitRequested.set();
    engine.windows.records[0].closeMode = 2;
    engine.platform.postEvent(PlatformEvent{EventType::Close, 0, 0, 0, 0});
}

void SetFrameRate(Engine& engine, int32_t framesPerSecond) { engine.core.framesPerSecond = framesPerSecond; }

void DispatchWindowEvent(Engine& engine, const PlatformEvent& event) {
    if (event.window < 0 || event.window > 3) return;
    WindowRecord& w = engine.windows.records[event.window];
    switch (event.type) {
        case EventType::Close: {
            uint8_t mode = w.closeMode;
            if (mode == 0) {
                engine.windows.closeClicked = 1;  // scripts see the request; nothing closes
                return;
            }
            if (mode == 1) {
                engine.core.tickSuspended = true;
                MessageBoxResult answer = engine.platform.messageBox(
                    event.window, Cp932ToUtf8(engine.config.title), "終了します。よろしいですか？",
                    MessageBoxButtons::YesNo, MessageBoxIcon::Information);
                engine.core.tickSuspended = false;
                if (answer != MessageBoxResult::Yes) return;
                mode = 2;
            }
            if (mode == 2) engine.core.quitRequested.set();
            // The window closes; any window but one in close mode 3 ends the message loop.
            engine.platform.destroyWindow(event.window);
            w.created = false;
            if (mode != 3) engine.platform.postEvent(PlatformEvent{EventType::Quit, event.window, 0, 0, 0});
            return;
        }
        case EventType::Activate:
            w.active = event.code != 0;
            Trace(engine, "window %d %s", event.window, w.active ? "active" : "inactive");
            return;
        case EventType::Resized: OnWindowResized(engine, event.window, event.x, event.y); return;
        case EventType::Maximized:
            engine.windows.maxClicked = static_cast<uint8_t>(event.window + 1);  // scripts see the request
            if (event.window == 0) engine.windows.maximised = true;
            return;
        case EventType::Minimized: engine.windows.minClicked = static_cast<uint8_t>(event.window + 1); return;
        case EventType::Restored:
            if (event.window == 0) engine.windows.maximised = false;
            return;
        case EventType::ToggleFullScreen: SetFullScreen(engine, !engine.windows.fullScreen); return;
        case EventType::MouseMove: engine.input.mouseMoved = 128; return;
        case EventType::MouseDown: {
            static const int32_t codes[] = {1, 2, 4};
            if (event.code >= 0 && event.code <= 2) engine.input.lastMouseButton = codes[event.code];
            return;
        }
        case EventType::MouseWheel: engine.input.wheelDelta = static_cast<int16_t>(event.code); return;
        case EventType::KeyDown: engine.input.lastKeyDown = event.code; return;
        case EventType::DropFile:
            if (engine.windows.dropPending.size() < 65536) engine.windows.dropPending.push_back(Utf8ToCp932(event.text));
            return;
        case EventType::DropComplete:
            // A new drop replaces the previous list entirely.
            engine.windows.dropFiles = std::move(engine.windows.dropPending);
            engine.windows.dropPending.clear();
            engine.windows.dropCount = static_cast<int32_t>(engine.windows.dropFiles.size());
            return;
        case EventType::RaiseRequest:
            Trace(engine, "raise request from another copy of this game");
            engine.platform.raiseWindow(0);
            return;
        default: return;
    }
}

int RunMainLoop(Engine& engine) {
    CoreState& c = engine.core;
    int exitCode = 0;
    bool frameThread = engine.inputFeed.frameThread;
    DrainMessages(engine, exitCode);
    while (c.messageLoopAlive) {
        if (c.quitRequested) {
            engine.platform.idle(1);
        } else {
            uint64_t frame = 0;
            bool newFrame = NextInputFrame(engine, frame);
            if (newFrame && !engine.inputScript.empty()) PlayInputScript(engine, frame);
            InputSnapshot(engine, newFrame);
            if (frameThread) {
                engine.platform.idle(1);
            } else if (FrameTick(engine) != 0) {
                RequestClose(engine);
            }
        }
        DrainMessages(engine, exitCode);
    }
    // What follows the loop (variables dump, screenshot, shutdown) reads the engine's state:
    // the frame thread must be done with it.
    if (frameThread) StopEngineThreads(engine);
    return exitCode;
}

}  // namespace kr
