/*
 * Turns the text of an --input script into InputScriptEvent records and replays them, frame by
 * frame, on the platform's virtual input device. ParseInputScript fills a vector line by line.
 * PlayInputScript applies the events in engine.inputScript whose frame matches the frame it is
 * given. Presses change device state and also post a PlatformEvent, while releases only change
 * state. Mouse moves are judged against the client size the frame tick last left, which is read
 * under the feed lock when a frame thread runs.
 */
#include "window/input_script.h"

#include <charconv>
#include <sstream>

#include "engine/engine.h"
#include "lang/keys.h"
#include "core/forbidden.h"

namespace kr {

// Each line is split into whitespace-separated words: word 0 is the frame, and word 1 together
// with the word count picks the kind. The first bad line makes it return false, but events from
// earlier lines stay appended, because `events` is never cleared. An empty or comment-only script
// returns true and adds nothing.
bool ParseInputScript(std::string_view text, std::vector<InputScriptEvent>& events, std::string& error) {
    std::istringstream lines{std::string(text)};
    std::string line;
    int lineNo = 0;
    // lineNo counts every line read, blank and comment lines included, so the message names the
    // line as it appears in the file.
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    // A word counts as a number only when from_chars consumes all of it, so '12x' fails, and so
    // does a value too large for int64_t.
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
            // Only a word that begins with '#' ends the line, so in '5 key down A#x' the word
            // 'A#x' is kept as the key name.
            if (word[0] == '#') break;
            w.push_back(word);
        }
        if (w.empty()) continue;
        InputScriptEvent e{};
        int64_t frame = 0;
        // The frame is checked before the kind, so a line such as 'key down A' fails here, and so
        // does frame 0.
        if (!number(w[0], frame) || frame < 1) return fail("a line starts with a frame number (1 or more)");
        e.frame = static_cast<uint64_t>(frame);
        if (w.size() == 4 && w[1] == "key" && (w[2] == "down" || w[2] == "up")) {
            e.kind = w[2] == "down" ? InputScriptEvent::Kind::KeyDown : InputScriptEvent::Kind::KeyUp;
            e.a = lang::PressableKeyCode(w[3]);
            if (e.a == 0) return fail("unknown key '" + w[3] + "'");
        } else if (w.size() >= 5 && w[1] == "mouse" && w[2] == "move") {
            int64_t x = 0, y = 0, win = 0;
            // An optional sixth word is the window number, 0 to 3 for the four window records.
            // With five words the window stays 0, and seven or more words get the same message.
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
            // Every word after 'drop' is one path, so '3 drop a b' makes a single event with two
            // files.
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
            // Button B is 1-based, and PlayInputScript turns it into bit B-1 of the button mask.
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
    // The frame thread publishes clientSizes under this lock, so the pair is copied while holding
    // it.
    std::lock_guard lock(f.lock);
    return f.clientSizes[window];
}

}  // namespace

// Returns at once when the platform has no virtual input device. Otherwise it scans the whole list
// on every call and applies each matching event in script order.
void PlayInputScript(Engine& engine, uint64_t frame) {
    VirtualInput* vi = engine.platform.virtualInput();
    if (!vi) return;
    for (const InputScriptEvent& e : engine.inputScript) {
        if (e.frame != frame) continue;
        using K = InputScriptEvent::Kind;
        switch (e.kind) {
            case K::KeyDown:
            case K::KeyUp:
                // The key state changes on both press and release, but only a press posts a
                // KeyDown event carrying the key code.
                vi->setKey(static_cast<uint8_t>(e.a), e.kind == K::KeyDown);
                if (e.kind == K::KeyDown) engine.platform.postEvent(PlatformEvent(EventType::KeyDown, 0, e.a));
                break;
            case K::MouseMove: {
                auto [width, height] = ClientSizeForMainThread(engine, e.window);
                // Inside means within [0, width) x [0, height). With a 640x480 client, (640, 10)
                // is outside. The same flag goes to the cursor state and to the posted event.
                bool inside = e.a >= 0 && e.b >= 0 && e.a < width && e.b < height;
                vi->setCursor(e.window, e.a, e.b, inside);
                engine.platform.postEvent(PlatformEvent(EventType::MouseMove, e.window, inside ? 1 : 0, e.a, e.b));
                break;
            }
            case K::MouseDown:
            case K::MouseUp: {
                // Maps the parsed button index (always 0, 1 or 2 after parsing) to the code given
                // to setKey. A release posts no event.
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
                // Posts one DropFile event per path, then a single DropComplete, even for a single
                // path.
                engine.platform.postEvent(PlatformEvent(EventType::DropComplete, 0));
                break;
            }
            case K::JoyAxis: {
                uint32_t x = 0, y = 0, b = 0;
                // Only the buttons read here are kept; the axes that were read are replaced by the
                // scripted ones.
                engine.platform.readJoystick(e.window, x, y, b);  // keeps the buttons as they are
                vi->setJoystick(e.window, static_cast<uint32_t>(e.a), static_cast<uint32_t>(e.b), b);
                break;
            }
            case K::JoyButton: {
                // The axes start at 0x7FFF, the centre of the range, before readJoystick fills in
                // the current state.
                uint32_t x = 0x7FFF, y = 0x7FFF, b = 0;
                engine.platform.readJoystick(e.window, x, y, b);
                // Sets or clears bit B-1 only. For example, button 3 down ORs in 4 and button 3 up
                // masks out 4.
                b = e.b ? (b | (1u << (e.a - 1))) : (b & ~(1u << (e.a - 1)));
                vi->setJoystick(e.window, x, y, b);
                break;
            }
        }
    }
}

}  // namespace kr
