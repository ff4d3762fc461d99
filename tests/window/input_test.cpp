// Input counters, the outside-window rule, wheel and movement pseudo-keys, joysticks, cursor
// auto-hide, and scripted input files.
#include <gtest/gtest.h>

#include <map>
#include <string_view>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "lang/keys.h"
#include "window/input.h"
#include "window/input_script.h"

namespace kr {
namespace {

// Builds a headless platform and an engine over it, then makes window 0 a created, active 640x480
// window with the cursor at (10,10). A counter that is up counts down from -1 and a held one
// counts up from 1.
struct InputFixture {
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    // Members are initialized in declaration order, so platform must stay declared above engine,
    // which takes a reference to it.
    Engine engine{*platform};
    VirtualInput& devices = *platform->virtualInput();

    InputFixture() {
        WindowRecord& w0 = engine.windows.records[0];
        w0.created = true;
        w0.active = true;
        w0.clientWidth = 640;
        w0.clientHeight = 480;
        // The cursor starts inside the client area so mouse buttons can register. In every call
        // here the last argument is true for points inside the window and false for points
        // outside.
        devices.setCursor(0, 10, 10, true);
    }
    // One main-loop turn and one frame tick's input steps.
    void frame() {
        // Drains queued platform events first. A move sets mouseMoved to 128 and a wheel event
        // overwrites wheelDelta, so only the last wheel event of a turn survives.
        PlatformEvent e;
        while (platform->pollEvent(e)) {
            if (e.type == EventType::MouseMove) engine.input.mouseMoved = 128;
            if (e.type == EventType::MouseWheel) engine.input.wheelDelta = static_cast<int16_t>(e.code);
        }
        // Device readings are applied only when TakeInput hands over a frame, and counters are
        // stepped after that, so each frame() call steps every enabled counter once.
        InputSnapshot(engine);
        std::vector<PlatformEvent> forwarded;  // none: no frame thread
        if (TakeInput(engine, forwarded)) ApplyDeviceReadings(engine);
        UpdateInput(engine);
    }
    int64_t counter(int code) const { return engine.input.counter[code]; }
};

// Trace: two up frames give -1 and -2; three held frames give 1, 2 and 3; the release restarts at
// -1. The two transitions to down give pressCount 2.
TEST(Input, CountersStepThroughPressHoldAndRelease) {
    InputFixture f;
    std::vector<int64_t> seen;
    const bool pattern[] = {false, false, true, true, true, false, false, true, false};
    for (bool down : pattern) {
        f.devices.setKey(0x0D, down);
        f.frame();
        seen.push_back(f.counter(0x0D));
    }
    EXPECT_EQ(seen, (std::vector<int64_t>{-1, -2, 1, 2, 3, -1, -2, 1, -1}));
    EXPECT_EQ(f.engine.input.pressCount[0x0D], 2);
    // The last frame released Return, so the any-key counter restarts at -1 with it.
    EXPECT_EQ(f.counter(kCodeAnyKey), -1) << "the any-key code follows the tracked keys";
    EXPECT_EQ(f.counter(0x0E), 0) << "codes that are not tracked are never stepped";
}

// Only the state at each snapshot is read, so a press and release between two frames leaves 'A' up
// for both, at -2, and adds no press.
TEST(Input, ATapBetweenTwoFramesIsNotSeen) {
    InputFixture f;
    f.frame();
    f.devices.setKey('A', true);
    f.devices.setKey('A', false);
    f.frame();
    EXPECT_EQ(f.counter('A'), -2);
    EXPECT_EQ(f.engine.input.pressCount['A'], 0);
}

// With no active window the held space bar reads up on both frames, and currentWindow is -1.
TEST(Input, NoActiveWindowReadsEverythingUp) {
    InputFixture f;
    f.engine.windows.records[0].active = false;
    f.devices.setKey(' ', true);
    f.frame();
    f.frame();
    EXPECT_EQ(f.counter(' '), -2);
    EXPECT_EQ(f.engine.input.currentWindow, -1);
}

// At x = -5 the cursor is outside, so the button press is ignored and the counter cannot go above
// 0.
TEST(Input, OutsideTheWindowNothingNewIsPressed) {
    InputFixture f;
    f.devices.setCursor(0, -5, 20, false);
    f.devices.setKey(1, true);
    f.frame();
    EXPECT_LE(f.counter(1), 0) << "a press outside registers nothing";
    f.devices.setKey(1, false);
    f.frame();

    f.devices.setCursor(0, 100, 100, true);
    f.devices.setKey(1, true);
    f.frame();
    EXPECT_EQ(f.counter(1), 1);
    // x = 700 lies past the 640-wide client area. The held button keeps counting anyway, and
    // cursorX still records the outside position.
    f.devices.setCursor(0, 700, 100, false);
    f.frame();
    EXPECT_EQ(f.counter(1), 2) << "a button pressed inside stays held outside";
    EXPECT_EQ(f.engine.windows.records[0].cursorX, 700);
}

// The two wheel events leave wheelDelta at -1, so the backward pseudo-key reads pressed (1) and
// forward reads up from its first frame (-1).
TEST(Input, WheelAndMovementPseudoKeys) {
    InputFixture f;
    f.platform->postEvent(PlatformEvent(EventType::MouseWheel, 0, 1));
    f.platform->postEvent(PlatformEvent(EventType::MouseWheel, 0, -1));  // the last message wins
    f.frame();
    EXPECT_EQ(f.counter(kCodeWheelForward), -1);
    EXPECT_EQ(f.counter(kCodeWheelBackward), 1);
    f.frame();
    EXPECT_EQ(f.counter(kCodeWheelBackward), -1) << "the wheel lasts one frame";
    f.platform->postEvent(PlatformEvent(EventType::MouseMove, 0, 1, 5, 5));
    f.frame();
    // The move sets mouseMoved for this turn only, so the pseudo-key is 1 now and back to -1 on
    // the next frame.
    EXPECT_EQ(f.counter(kCodeMouseMoved), 1);
    f.frame();
    EXPECT_EQ(f.counter(kCodeMouseMoved), -1);
}

TEST(Input, JoystickDirectionsAndButtons) {
    InputFixture f;
    f.engine.input.joystickOn = 1;
    EnumerateJoysticks(f.engine);
    // joystickOn must be set before enumeration. The count covers every slot, so a device arriving
    // later is picked up without enumerating again.
    ASSERT_EQ(f.engine.input.joystickCount, kJoystickSlots) << "every slot is polled, plugged or not";
    f.frame();
    EXPECT_FALSE(f.engine.input.joystickConnected[1]);
    f.devices.setJoystick(1, 0x7FFF, 0x7FFF, 0);  // a device arrives in slot 1
    f.frame();
    EXPECT_TRUE(f.engine.input.joystickConnected[1]);
    EXPECT_FALSE(f.engine.input.joystickConnected[0]);
    // Slot 1's codes start 36 past the joystick base. Its four directions come first, and base + 4
    // + 31 below is button 31.
    int base = kCodeJoystickBase + 36;
    // Frame one saw no device and frame two saw the centred stick, so all four directions read up
    // twice: -2.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f.counter(base + k), -2) << "the centre is no direction: " << k;
    f.devices.setJoystick(1, 0x8000, 0, 1u << 31);
    f.frame();
    // With these readings up and right read pressed, while down and left take a third up frame:
    // -3. Only bit 31 is set, so button 0 stays up.
    EXPECT_EQ(f.counter(base + 0), 1);   // up
    EXPECT_EQ(f.counter(base + 1), -3);  // down
    EXPECT_EQ(f.counter(base + 2), -3);  // left
    EXPECT_EQ(f.counter(base + 3), 1);   // right
    EXPECT_EQ(f.counter(base + 4 + 31), 1);
    EXPECT_EQ(f.counter(base + 4), -3);
    // Polling off: the counters stand still.
    f.engine.input.joystickOn = 0;
    f.frame();
    EXPECT_EQ(f.counter(base + 0), 1);
}

// The key press marks the cursor for hiding but leaves it visible. It hides only once
// lastFrameTime has advanced by 2500 in total; 2499 is not enough.
TEST(Input, CursorHidesAfterKeysAndComesBackWithTheMouse) {
    InputFixture f;
    f.devices.setKey('Z', true);
    f.frame();
    EXPECT_TRUE(f.engine.input.hiddenByKeyboard);
    EXPECT_TRUE(f.engine.input.cursorVisible);
    f.engine.core.lastFrameTime += 2499;
    f.frame();
    EXPECT_TRUE(f.engine.input.cursorVisible);
    f.engine.core.lastFrameTime += 1;
    f.frame();
    EXPECT_FALSE(f.engine.input.cursorVisible);
    f.platform->postEvent(PlatformEvent(EventType::MouseMove, 0, 1, 5, 5));
    f.frame();
    // A mouse move shows the cursor again and clears the keyboard mark.
    EXPECT_TRUE(f.engine.input.cursorVisible);
    EXPECT_FALSE(f.engine.input.hiddenByKeyboard);
}

TEST(Input, SwitchedOffDevicesStandStill) {
    InputFixture f;
    f.devices.setKey('K', true);
    f.devices.setKey(1, true);
    f.frame();
    f.engine.input.keyboardOn = 0;
    f.engine.input.mouseOn = 0;
    // With both devices off, two frames pass without stepping: 'K', the any-key code and the left
    // button all stay at 1.
    f.frame();
    f.frame();
    EXPECT_EQ(f.counter('K'), 1);
    EXPECT_EQ(f.counter(kCodeAnyKey), 1);
    EXPECT_EQ(f.counter(1), 1);
    f.engine.input.keyboardOn = 1;
    f.devices.setKey('K', false);
    f.frame();
    // Re-enabling the keyboard steps 'K' from its new up state to -1, while the mouse counter is
    // still frozen.
    EXPECT_EQ(f.counter('K'), -1);
    EXPECT_EQ(f.counter(1), 1) << "the mouse is still off";
}

TEST(Input, CursorRequestsTakeEffectAtTheNextFrame) {
    InputFixture f;
    // Auto-hide is off so only the requests below change visibility.
    f.engine.input.autoHide = false;
    RequestCursor(f.engine.input, false);
    EXPECT_TRUE(f.engine.input.cursorVisible);
    f.frame();
    EXPECT_FALSE(f.engine.input.cursorVisible);
    RequestCursor(f.engine.input, false);
    RequestCursor(f.engine.input, true);  // the last request of the frame counts
    f.frame();
    EXPECT_TRUE(f.engine.input.cursorVisible);
    // Applying a request resets it to None, so it is used once.
    EXPECT_EQ(f.engine.input.cursorRequest, CursorRequest::None);
}

// A write is kept only if its sign matches the key's state; otherwise the counter becomes 0. Held
// 'Q' accepts 50 but not -3, and released 'W' accepts -9 but not 9.
TEST(Input, GuardedCounterWrites) {
    InputFixture f;
    f.devices.setKey('Q', true);
    f.frame();
    GuardedCounterWrite(f.engine.input, 'Q', 50);
    EXPECT_EQ(f.counter('Q'), 50);
    GuardedCounterWrite(f.engine.input, 'Q', -3);
    EXPECT_EQ(f.counter('Q'), 0) << "a negative value does not fit a held key";
    GuardedCounterWrite(f.engine.input, 'W', -9);
    EXPECT_EQ(f.counter('W'), -9);
    GuardedCounterWrite(f.engine.input, 'W', 9);
    EXPECT_EQ(f.counter('W'), 0);
}

// The handover to a frame thread, driven from one thread: a frame's input is published only
// after the previous frame has finished; until then the readings are only refreshed; events
// arrive once, in order; what the thread never took goes back to the main thread.
TEST(InputFeed, FramesAlternateWithTheFrameThread) {
    // InputSnapshot is passed true right after NextInputFrame grants a frame and false while the
    // last frame is still pending.
    InputFixture f;
    f.engine.inputFeed.frameThread = true;
    // Reduces events to their codes so order and contents compare directly.
    auto codes = [](const std::vector<PlatformEvent>& events) {
        std::vector<int32_t> out;
        for (const PlatformEvent& e : events) out.push_back(e.code);
        return out;
    };
    uint64_t frame = 0;
    ASSERT_TRUE(NextInputFrame(f.engine, frame));
    EXPECT_EQ(frame, 1u);
    ForwardWindowEvent(f.engine, PlatformEvent(EventType::KeyDown, 0, 13));
    f.devices.setKey('A', true);
    InputSnapshot(f.engine, true);
    EXPECT_FALSE(NextInputFrame(f.engine, frame)) << "frame 1 has not run";

    ForwardWindowEvent(f.engine, PlatformEvent(EventType::KeyDown, 0, 14));
    f.devices.setKey('B', true);
    InputSnapshot(f.engine, false);
    std::vector<PlatformEvent> taken;
    ASSERT_TRUE(TakeInput(f.engine, taken));
    EXPECT_EQ(codes(taken), (std::vector<int32_t>{13})) << "an event forwarded later waits for the next frame";
    // 0x80 is the key-array reading of a held key; 'B' was set after the frame was published and
    // still arrives through the refresh.
    EXPECT_EQ(f.engine.input.devices.keys['B'], 0x80) << "the frame takes the latest readings";
    EXPECT_FALSE(NextInputFrame(f.engine, frame)) << "frame 1 is taken but not finished";
    FinishInputFrame(f.engine);
    ASSERT_TRUE(NextInputFrame(f.engine, frame));
    EXPECT_EQ(frame, 2u);

    InputSnapshot(f.engine, true);
    ForwardWindowEvent(f.engine, PlatformEvent(EventType::KeyDown, 0, 15));
    std::vector<PlatformEvent> stranded;
    // Event 14 arrived after frame 1's handover and 15 after frame 2's; neither was taken, so both
    // come back in forwarding order.
    TakeStrandedEvents(f.engine, stranded);
    EXPECT_EQ(codes(stranded), (std::vector<int32_t>{14, 15}));
    taken.clear();
    ASSERT_TRUE(TakeInput(f.engine, taken));
    EXPECT_TRUE(taken.empty()) << "events are handed over once";
}

// A line is a frame number, an event kind and its arguments. '#' starts a comment and blank lines
// are skipped, so the eleven event lines give eleven events.
TEST(InputScript, ParsesEventsAndRefusesBadLines) {
    std::vector<InputScriptEvent> events;
    std::string error;
    ASSERT_TRUE(ParseInputScript("# a comment\n"
                                 "30 key down RETURN\n31 key up RETURN\n\n"
                                 "40 mouse move 120 80\n41 mouse down left   # click\n42 mouse up left\n"
                                 "43 wheel up\n44 key down F12\n45 joy 2 axis 0 65535\n46 joy 2 button 3 down\n"
                                 "50 close\n51 drop /tmp/a.txt /tmp/ファイル.png\n",
                                 events, error))
        << error;
    ASSERT_EQ(events.size(), 11u);
    EXPECT_EQ(events[10].kind, InputScriptEvent::Kind::Drop);
    EXPECT_EQ(events[10].files, (std::vector<std::string>{"/tmp/a.txt", "/tmp/ファイル.png"}));
    EXPECT_EQ(events[0].frame, 30u);
    // RETURN maps to 0x0D here, F12 to 0x7B in events[6], and the joystick button number 3 lands
    // in a.
    EXPECT_EQ(events[0].a, 0x0D);
    EXPECT_EQ(events[2].kind, InputScriptEvent::Kind::MouseMove);
    EXPECT_EQ(events[2].a, 120);
    EXPECT_EQ(events[6].a, 0x7B);
    EXPECT_EQ(events[8].a, 3);
    for (const char* bad : {"x key down A", "0 key down A", "5 key down NOSUCHKEY", "5 mouse move 1", "5 mouse down thumb",
                            "5 jump", "5 joy 16 axis 0 0", "5 joy 0 button 33 down", "5 drop"}) {
        std::vector<InputScriptEvent> none;
        EXPECT_FALSE(ParseInputScript(bad, none, error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    }
}

// Input files name keys as scripts do (KEY_LALT and "key down LALT" press the same key); the
// any-key code and the mouse pseudo-keys cannot be pressed, and no second spelling exists.
TEST(InputScript, KeysAreNamedAsScriptsNameThem) {
    // A code of 0 means the name is not pressable. Aliases, lower-case spellings and the
    // pseudo-keys all give 0.
    const std::map<std::string_view, int> cases = {
        {"LALT", 0xA4}, {"RALT", 0xA5}, {"ALT", 0x12}, {"RETURN", 0x0D}, {"BACK", 0x08}, {"ESCAPE", 0x1B},
        {"PAGEUP", 0x21}, {"A", 'A'}, {"0", '0'}, {"F24", 0x87}, {"NUMPAD9", 0x69}, {"COLON", 0xBA},
        {"KANJI", 0x19}, {"LBUTTON", 0x01}, {"MBUTTON", 0x04},
        {"ANYKEY", 0}, {"WHEELUP", 0}, {"MOUSEMOVE", 0}, {"LMENU", 0}, {"MENU", 0}, {"ENTER", 0},
        {"ESC", 0}, {"lalt", 0}, {"", 0},
    };
    for (const auto& [name, code] : cases) EXPECT_EQ(lang::PressableKeyCode(name), code) << name;
    // Every pressable row of the key table must resolve back to its own code.
    for (const lang::KeyRow& key : lang::kKeys) {
        if (!lang::IsPressable(key)) continue;
        EXPECT_EQ(lang::PressableKeyCode(key.name), key.code) << key.name;
    }
}

TEST(InputScript, DrivesTheHeadlessDevicesOnExactFrames) {
    InputFixture f;
    std::string error;
    ASSERT_TRUE(ParseInputScript("2 key down SPACE\n4 key up SPACE\n3 mouse move 600 400\n3 mouse down left\n",
                                 f.engine.inputScript, error));
    std::vector<int64_t> space, left;
    // Each frame's script events are played before the frame is stepped, so they show up in that
    // frame's counters. The file lists frame 4 before frame 3, and both still fire on their own
    // frames.
    for (uint64_t frame = 1; frame <= 5; ++frame) {
        PlayInputScript(f.engine, frame);
        f.frame();
        space.push_back(f.counter(' '));
        left.push_back(f.counter(1));
    }
    EXPECT_EQ(space, (std::vector<int64_t>{-1, 1, 2, -1, -2}));
    // The move and the click both land on frame 3 at (600,400), inside the window, so the button
    // counts 1, 2, 3 from there.
    EXPECT_EQ(left, (std::vector<int64_t>{-1, -2, 1, 2, 3}));
    EXPECT_EQ(f.engine.windows.records[0].cursorX, 600);
    EXPECT_EQ(f.engine.windows.records[0].cursorY, 400);
}

}  // namespace
}  // namespace kr
