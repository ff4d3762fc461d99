/*
 * Turns polled device state into per-code input counters and carries each frame's input from the
 * main thread to the frame tick. On the main thread, NextInputFrame decides whether a turn starts
 * a new frame, and InputSnapshot polls the devices and publishes their readings together with the
 * forwarded window events. TakeInput hands these to the frame tick, where ApplyDeviceReadings
 * fills the snapshot and cursors and UpdateInput steps the counters, cursor auto-hide and window
 * drags. FinishInputFrame then lets the main thread publish the next frame. The published, taken
 * and finished counts, read under the feed's lock, keep both sides in step.
 */
#include "window/input.h"

#include <chrono>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "lang/keys.h"

namespace kr {

namespace {

// Carries out the show or hide asked for during the frame.
void ApplyCursorRequest(Engine& engine) {
    InputState& in = engine.input;
    CursorRequest r = in.cursorRequest;
    // The request is cleared before it is checked, so each one acts at most once, and the platform
    // is called only when visibility really changes.
    in.cursorRequest = CursorRequest::None;
    if (r == CursorRequest::None) return;
    bool show = r == CursorRequest::Show;
    if (in.cursorVisible == show) return;
    in.cursorVisible = show;
    engine.platform.showCursor(show);
}

}  // namespace

// A held code counts frames upward from 1 and a released one counts downward from -1. A key
// pressed for three frames and then released gives 1, 2, 3, -1, -2, and pressCount grows once per
// press.
void StepInputCode(InputState& in, int code, bool down) {
    int64_t& c = in.counter[code];
    if (in.phase[code] == 0) {
        if (down) {
            c = 1;
            in.phase[code] = 2;
            ++in.pressCount[code];
        } else {
            --c;
        }
    } else if (down) {
        ++c;
    } else {
        c = -1;
        in.phase[code] = 0;
    }
}

void GuardedCounterWrite(InputState& in, int code, int64_t value) {
    if (code < 0 || code >= kInputCodes) return;
    bool held = in.phase[code] == 2;
    // Codes outside 0 to kInputCodes-1 are ignored. A held code keeps only a positive value and a
    // released one only a negative value: writing -5 to a held key leaves 0, while writing 7
    // leaves 7.
    in.counter[code] = (held ? value > 0 : value < 0) ? value : 0;
}

void EnumerateJoysticks(Engine& engine) {
    int n = engine.platform.joystickCount();
    // A count of zero or less means no joysticks, and the count is capped at kJoystickSlots so
    // that polling stays inside the readings array.
    engine.input.joystickCount = n <= 0 ? 0 : std::min(n, kJoystickSlots);
}

namespace {

DeviceReadings PollDevices(Engine& engine) {
    Platform& p = engine.platform;
    DeviceReadings d;
    uint8_t keys[256];
    p.readKeyboard(keys);
    std::copy(std::begin(keys), std::end(keys), d.keys.begin());
    for (int i = 0; i < 4; ++i) {
        DeviceReadings::Cursor& c = d.cursors[i];
        c.read = p.readCursor(i, c.x, c.y, c.inside);
        d.minimized[i] = p.isMinimized(i);
    }
    // The count is fixed at start-up; every joystick is read, whether or not scripts poll them.
    for (int j = 0; j < engine.input.joystickCount; ++j) {
        DeviceReadings::Joystick& s = d.joysticks[j];
        s.read = p.readJoystick(j, s.x, s.y, s.buttons);
    }
    return d;
}

}  // namespace

bool NextInputFrame(Engine& engine, uint64_t& frame) {
    InputFeed& f = engine.inputFeed;
    std::lock_guard lock(f.lock);
    frame = f.published + 1;
    // Without a frame thread every turn publishes. With one, publishing waits until the frame
    // thread has finished the latest published frame.
    return !f.frameThread || f.finished == f.published;
}

void InputSnapshot(Engine& engine, bool newFrame) {
    DeviceReadings readings = PollDevices(engine);
    InputFeed& f = engine.inputFeed;
    {
        std::lock_guard lock(f.lock);
        f.readings = readings;
        // Without a new frame only the readings change, and forwarded events stay in outgoing for
        // the next publication.
        if (!newFrame) return;
        for (PlatformEvent& e : f.outgoing) f.events.push_back(std::move(e));
        // Closes not yet taken inside a pass go with this frame's input, as other events do.
        for (PlatformEvent& e : f.closes) f.events.push_back(std::move(e));
        f.closes.clear();
        ++f.published;
    }
    // Only the main thread touches outgoing, so it is cleared outside the lock once its events
    // have been moved into the feed.
    f.outgoing.clear();
    f.arrived.notify_one();
}

void ForwardWindowEvent(Engine& engine, PlatformEvent&& event) {
    engine.inputFeed.outgoing.push_back(std::move(event));
}

void ForwardCloseRequest(Engine& engine, PlatformEvent&& event) {
    std::lock_guard lock(engine.inputFeed.lock);
    engine.inputFeed.closes.push_back(std::move(event));
}

void TakeCloseRequests(Engine& engine, std::vector<PlatformEvent>& events) {
    InputFeed& f = engine.inputFeed;
    std::lock_guard lock(f.lock);
    for (PlatformEvent& e : f.closes) events.push_back(std::move(e));
    f.closes.clear();
}

void TakeStrandedEvents(Engine& engine, std::vector<PlatformEvent>& events) {
    InputFeed& f = engine.inputFeed;
    {
        std::lock_guard lock(f.lock);
        for (PlatformEvent& e : f.events) events.push_back(std::move(e));
        f.events.clear();
        for (PlatformEvent& e : f.closes) events.push_back(std::move(e));
        f.closes.clear();
    }
    for (PlatformEvent& e : f.outgoing) events.push_back(std::move(e));
    f.outgoing.clear();
}

bool TakeInput(Engine& engine, std::vector<PlatformEvent>& events) {
    InputFeed& f = engine.inputFeed;
    std::unique_lock lock(f.lock);
    // A short timed wait, so that a quit requested from anywhere ends it.
    while (f.frameThread && f.published == f.taken && !engine.core.quitRequested)
        f.arrived.wait_for(lock, std::chrono::milliseconds(1));
    // Nothing newly published, after a quit or straight away without a frame thread, means no
    // input for this frame.
    if (f.published == f.taken) return false;
    f.taken = f.published;
    engine.input.devices = f.readings;
    // The caller receives the published events, and the feed gets back the vector's earlier
    // contents.
    events.swap(f.events);
    return true;
}

void ApplyDeviceReadings(Engine& engine) {
    InputState& in = engine.input;
    const DeviceReadings& d = in.devices;
    // The input window is the first active one of the four, in number order.
    in.currentWindow = -1;
    for (int i = 0; i < 4; ++i) {
        if (engine.windows.records[i].active) {
            in.currentWindow = i;
            break;
        }
    }
    if (in.currentWindow < 0) {
        // With no active window every snapshot byte is 0, so UpdateInput releases every tracked
        // code. The cursors keep their last values.
        in.snapshot.fill(0);
        return;
    }
    // Only the first 256 snapshot bytes come from the keyboard.
    std::copy(d.keys.begin(), d.keys.end(), in.snapshot.begin());
    for (int i = 0; i < 4; ++i) {
        WindowRecord& r = engine.windows.records[i];
        const DeviceReadings::Cursor& c = d.cursors[i];
        // A window that has not been created, or whose cursor could not be read, reports 0,0 and
        // counts as outside.
        if (!r.created || !c.read) {
            r.cursorX = r.cursorY = 0;
            in.outside[i] = true;
            continue;
        }
        r.cursorX = c.x;
        r.cursorY = c.y;
        in.outside[i] = !c.inside;
    }
}

void FinishInputFrame(Engine& engine) {
    InputFeed& f = engine.inputFeed;
    std::lock_guard lock(f.lock);
    // Setting finished to taken lets NextInputFrame report a new frame again.
    f.finished = f.taken;
    for (int i = 0; i < 4; ++i)
        f.clientSizes[i] = {engine.windows.records[i].clientWidth, engine.windows.records[i].clientHeight};
}

void UpdateInput(Engine& engine) {
    InputState& in = engine.input;
    if (in.mouseOn) {
        bool hasWindow = in.currentWindow >= 0;
        if (hasWindow && in.outside[in.currentWindow]) {
            // Outside the window nothing new is pressed; a button held from inside stays held.
            for (int code : {1, 2, 4, 5, 6, 7})
                if (in.counter[code] <= 0) in.snapshot[code] = 0;
        } else if (hasWindow) {
            if (in.wheelDelta > 0) in.snapshot[kCodeWheelForward] = 0x80;
            if (in.wheelDelta < 0) in.snapshot[kCodeWheelBackward] = 0x80;
            // Only bit 7 of a snapshot byte counts as down.
            in.snapshot[kCodeMouseMoved] = in.mouseMoved;
        }
        for (int code = 1; code <= 7; ++code) StepInputCode(in, code, (in.snapshot[code] & 0x80) != 0);
    }
    // The wheel and movement amounts are reset every frame, even with the mouse off, so they never
    // build up.
    in.wheelDelta = 0;
    in.mouseMoved = 0;

    if (in.keyboardOn) {
        bool any = false;
        for (uint8_t vk : lang::kTrackedKeyCodes) {
            bool down = (in.snapshot[vk] & 0x80) != 0;
            any |= down;
            StepInputCode(in, vk, down);
        }
        StepInputCode(in, kCodeAnyKey, any);
    }

    if (in.joystickOn && in.joystickCount > 0) {
        in.joystickConnected.fill(false);
        for (int j = 0; j < in.joystickCount; ++j) {
            const DeviceReadings::Joystick& s = in.devices.joysticks[j];
            uint32_t x = s.x, y = s.y, buttons = s.buttons;
            bool ok = s.read;
            in.joystickConnected[j] = ok;
            // An unread joystick counts as centred with no buttons, so all of its codes release.
            if (!ok) x = y = 0x7FFF, buttons = 0;
            // Each joystick owns 36 codes, four directions and 32 buttons: joystick 2 starts at
            // 384 + 72 = 456, and its first button is 460.
            int base = kCodeJoystickBase + 36 * j;
            StepInputCode(in, base + 0, y < 0x7FFF);
            StepInputCode(in, base + 1, y > 0x7FFF);
            StepInputCode(in, base + 2, x < 0x7FFF);
            StepInputCode(in, base + 3, x > 0x7FFF);
            for (int b = 0; b < kJoystickButtons; ++b) StepInputCode(in, base + 4 + b, (buttons >> b) & 1);
        }
    }

    if (in.autoHide) {
        uint32_t now = engine.core.lastFrameTime;
        // The hide timer starts on the first frame that any tracked key is held.
        if (!in.hiddenByKeyboard && in.counter[kCodeAnyKey] > 0) {
            in.hiddenByKeyboard = true;
            in.hiddenSince = now;
        }
        if (in.hiddenByKeyboard) {
            // Unsigned subtraction still gives the elapsed time when lastFrameTime wraps around.
            if (now - in.hiddenSince >= in.autoHideDelay && in.cursorVisible) RequestCursor(in, false);
            // Mouse use brings the cursor back (the menu bar of full screen will too, once
            // there is one).
            bool show = in.alwaysShow || (in.showOnMove && in.counter[kCodeMouseMoved] > 0) ||
                        (in.showOnButton && (in.counter[1] > 0 || in.counter[2] > 0 || in.counter[4] > 0)) ||
                        (in.showOnWheel && (in.counter[5] > 0 || in.counter[6] > 0));
            if (show) {
                in.hiddenByKeyboard = false;
                RequestCursor(in, true);
            }
        }
    }
    ApplyCursorRequest(engine);

    // Minimized windows are made inactive before UpdateInactivePause runs, so that step sees them.
    for (int i = 0; i < 4; ++i)
        if (engine.windows.records[i].created && in.devices.minimized[i]) engine.windows.records[i].active = false;
    UpdateInactivePause(engine);

    // A click on the draggable part of a window asked for a caption drag: the system moves
    // the window while the button stays down.
    if (in.dragWindow >= 1 && in.dragWindow <= 4 && engine.windows.records[in.dragWindow - 1].created)
        engine.platform.beginWindowDrag(in.dragWindow - 1, in.dragX, in.dragY);
    // The drag request is dropped every frame, whether or not a drag started.
    in.dragWindow = 0;
}

}  // namespace kr
