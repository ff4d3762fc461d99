#include "window/input.h"

#include <charconv>
#include <chrono>
#include <sstream>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "lang/keys.h"

namespace kr {

namespace {

// Carries out the show or hide asked for during the frame.
void ApplyCursorRequest(Engine& engine) {
    InputState& in = engine.input;
    CursorRequest r = in.cursorRequest;
    in.cursorRequest = CursorRequest::None;
    if (r == CursorRequest::None) return;
    bool show = r == CursorRequest::Show;
    if (in.cursorVisible == show) return;
    in.cursorVisible = show;
    engine.platform.showCursor(show);
}

}  // namespace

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
    in.counter[code] = (held ? value > 0 : value < 0) ? value : 0;
}

void EnumerateJoysticks(Engine& engine) {
    int n = engine.platform.joystickCount();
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
    return !f.frameThread || f.finished == f.published;
}

void InputSnapshot(Engine& engine, bool newFrame) {
    DeviceReadings readings = PollDevices(engine);
    InputFeed& f = engine.inputFeed;
    {
        std::lock_guard lock(f.lock);
        f.readings = readings;
        if (!newFrame) return;
        for (PlatformEvent& e : f.outgoing) f.events.push_back(std::move(e));
        ++f.published;
    }
    f.outgoing.clear();
    f.arrived.notify_one();
}

void ForwardWindowEvent(Engine& engine, PlatformEvent&& event) {
    engine.inputFeed.outgoing.push_back(std::move(event));
}

void TakeStrandedEvents(Engine& engine, std::vector<PlatformEvent>& events) {
    InputFeed& f = engine.inputFeed;
    {
        std::lock_guard lock(f.lock);
        for (PlatformEvent& e : f.events) events.push_back(std::move(e));
        f.events.clear();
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
    if (f.published == f.taken) return false;
    f.taken = f.published;
    engine.input.devices = f.readings;
    events.swap(f.events);
    return true;
}

void ApplyDeviceReadings(Engine& engine) {
    InputState& in = engine.input;
    const DeviceReadings& d = in.devices;
    in.currentWindow = -1;
    for (int i = 0; i < 4; ++i) {
        if (engine.windows.records[i].active) {
            in.currentWindow = i;
            break;
        }
    }
    if (in.currentWindow < 0) {
        in.snapshot.fill(0);
        return;
    }
    std::copy(d.keys.begin(), d.keys.end(), in.snapshot.begin());
    for (int i = 0; i < 4; ++i) {
        WindowRecord& r = engine.windows.records[i];
        const DeviceReadings::Cursor& c = d.cursors[i];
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
            in.snapshot[kCodeMouseMoved] = in.mouseMoved;
        }
        for (int code = 1; code <= 7; ++code) StepInputCode(in, code, (in.snapshot[code] & 0x80) != 0);
    }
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
            if (!ok) x = y = 0x7FFF, buttons = 0;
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
        if (!in.hiddenByKeyboard && in.counter[kCodeAnyKey] > 0) {
            in.hiddenByKeyboard = true;
            in.hiddenSince = now;
        }
        if (in.hiddenByKeyboard) {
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

    for (int i = 0; i < 4; ++i)
        if (engine.windows.records[i].created && in.devices.minimized[i]) engine.windows.records[i].active = false;
    UpdateInactivePause(engine);

    // A click on the draggable part of a window asked for a caption drag: the system moves
    // the window while the button stays down.
    if (in.dragWindow >= 1 && in.dragWindow <= 4 && engine.windows.records[in.dragWindow - 1].created)
        engine.platform.beginWindowDrag(in.dragWindow - 1, in.dragX, in.dragY);
    in.dragWindow = 0;
}

bool ParseInputScript(std::string_view text, std::vector<InputScriptEvent>& events, std::string& error) {
    std::istringstream lines{std::string(text)};
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    auto number = [](const std::string& w, int64_t& out) {
        auto r = std::from_chars(w.data(), w.data() + w.size(), out);
        return r.ec == std::errc() && r.ptr == w.data() + w.size();
    };
    auto button = [](const std::string& w) {
        return w == "left" ? 0 : w == "right" ? 1 : w == "middle" ? 2 : -1;
    };
    while (std::getline(lines, line)) {
        ++lineNo;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            if (word[0] == '#') break;
            w.push_back(word);
        }
        if (w.empty()) continue;
        InputScriptEvent e{};
        int64_t frame = 0;
        if (!number(w[0], frame) || frame < 1) return fail("a line starts with a frame number (1 or more)");
        e.frame = static_cast<uint64_t>(frame);
        if (w.size() == 4 && w[1] == "key" && (w[2] == "down" || w[2] == "up")) {
            e.kind = w[2] == "down" ? InputScriptEvent::Kind::KeyDown : InputScriptEvent::Kind::KeyUp;
            e.a = lang::PressableKeyCode(w[3]);
            if (e.a == 0) return fail("unknown key '" + w[3] + "'");
        } else if (w.size() >= 5 && w[1] == "mouse" && w[2] == "move") {
            int64_t x = 0, y = 0, win = 0;
            if (!number(w[3], x) || !number(w[4], y) || (w.size() == 6 && !number(w[5], win)) || w.size() > 6 ||
                win < 0 || win > 3)
                return fail("mouse move takes X Y [WINDOW]");
            e.kind = InputScriptEvent::Kind::MouseMove;
            e.a = static_cast<int32_t>(x);
            e.b = static_cast<int32_t>(y);
            e.window = static_cast<int>(win);
        } else if (w.size() == 4 && w[1] == "mouse" && (w[2] == "down" || w[2] == "up")) {
            e.kind = w[2] == "down" ? InputScriptEvent::Kind::MouseDown : InputScriptEvent::Kind::MouseUp;
            e.a = button(w[3]);
            if (e.a < 0) return fail("mouse buttons are left, right and middle");
        } else if (w.size() == 3 && w[1] == "wheel" && (w[2] == "up" || w[2] == "down")) {
            e.kind = InputScriptEvent::Kind::Wheel;
            e.a = w[2] == "up" ? 1 : -1;
        } else if (w.size() == 2 && w[1] == "close") {
            e.kind = InputScriptEvent::Kind::Close;
        } else if (w.size() >= 3 && w[1] == "drop") {
            e.kind = InputScriptEvent::Kind::Drop;
            e.files.assign(w.begin() + 2, w.end());
        } else if (w.size() == 6 && w[1] == "joy" && w[3] == "axis") {
            int64_t j = 0, x = 0, y = 0;
            if (!number(w[2], j) || !number(w[4], x) || !number(w[5], y) || j < 0 || j > 15)
                return fail("joy J axis X Y (J 0..15, axes 0..65535)");
            e.kind = InputScriptEvent::Kind::JoyAxis;
            e.window = static_cast<int>(j);
            e.a = static_cast<int32_t>(x);
            e.b = static_cast<int32_t>(y);
        } else if (w.size() == 6 && w[1] == "joy" && w[3] == "button" && (w[5] == "down" || w[5] == "up")) {
            int64_t j = 0, b = 0;
            if (!number(w[2], j) || !number(w[4], b) || j < 0 || j > 15 || b < 1 || b > 32)
                return fail("joy J button B down|up (B 1..32)");
            e.kind = InputScriptEvent::Kind::JoyButton;
            e.window = static_cast<int>(j);
            e.a = static_cast<int32_t>(b);
            e.b = w[5] == "down" ? 1 : 0;
        } else {
            return fail("unknown event '" + line + "'");
        }
        events.push_back(e);
    }
    return true;
}

namespace {

// A window's client size as the frame tick left it: the main thread's own records without a
// frame thread, else the sizes that thread published after its last frame.
std::pair<int32_t, int32_t> ClientSizeForMainThread(Engine& engine, int window) {
    InputFeed& f = engine.inputFeed;
    const WindowRecord& r = engine.windows.records[window];
    if (!f.frameThread) return {r.clientWidth, r.clientHeight};
    std::lock_guard lock(f.lock);
    return f.clientSizes[window];
}

}  // namespace

void PlayInputScript(Engine& engine, uint64_t frame) {
    VirtualInput* vi = engine.platform.virtualInput();
    if (!vi) return;
    for (const InputScriptEvent& e : engine.inputScript) {
        if (e.frame != frame) continue;
        using K = InputScriptEvent::Kind;
        switch (e.kind) {
            case K::KeyDown:
            case K::KeyUp:
                vi->setKey(static_cast<uint8_t>(e.a), e.kind == K::KeyDown);
                if (e.kind == K::KeyDown) engine.platform.postEvent(PlatformEvent(EventType::KeyDown, 0, e.a));
                break;
            case K::MouseMove: {
                auto [width, height] = ClientSizeForMainThread(engine, e.window);
                bool inside = e.a >= 0 && e.b >= 0 && e.a < width && e.b < height;
                vi->setCursor(e.window, e.a, e.b, inside);
                engine.platform.postEvent(PlatformEvent(EventType::MouseMove, e.window, inside ? 1 : 0, e.a, e.b));
                break;
            }
            case K::MouseDown:
            case K::MouseUp: {
                static const uint8_t vk[] = {1, 2, 4};
                vi->setKey(vk[e.a], e.kind == K::MouseDown);
                if (e.kind == K::MouseDown) engine.platform.postEvent(PlatformEvent(EventType::MouseDown, 0, e.a));
                break;
            }
            case K::Wheel: engine.platform.postEvent(PlatformEvent(EventType::MouseWheel, 0, e.a)); break;
            case K::Close: engine.platform.postEvent(PlatformEvent(EventType::Close, 0)); break;
            case K::Drop: {
                for (const std::string& file : e.files) {
                    PlatformEvent drop(EventType::DropFile, 0);
                    drop.text = file;
                    engine.platform.postEvent(drop);
                }
                engine.platform.postEvent(PlatformEvent(EventType::DropComplete, 0));
                break;
            }
            case K::JoyAxis: {
                uint32_t x = 0, y = 0, b = 0;
                engine.platform.readJoystick(e.window, x, y, b);  // keeps the buttons as they are
                vi->setJoystick(e.window, static_cast<uint32_t>(e.a), static_cast<uint32_t>(e.b), b);
                break;
            }
            case K::JoyButton: {
                uint32_t x = 0x7FFF, y = 0x7FFF, b = 0;
                engine.platform.readJoystick(e.window, x, y, b);
                b = e.b ? (b | (1u << (e.a - 1))) : (b & ~(1u << (e.a - 1)));
                vi->setJoystick(e.window, x, y, b);
                break;
            }
        }
    }
}

}  // namespace kr
