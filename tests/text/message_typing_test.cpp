// Typing the message on the virtual clock: delays, the carried due time, click waits and the
// advance and skip keys, mode 0, and the line-breaking rules. Texts are Shift-JIS; the face
// is the default fixed-pitch one, so a two-byte character advances by the cell width.
#include <gtest/gtest.h>

#include "graphics/layer_fixture.h"
#include "platform/system.h"
#include "text/glyph.h"
#include "text/message_text.h"
#include "text/text_state.h"
#include "vm/script_task.h"

namespace kr {
namespace {

struct TypingFixture : test::LayerFixture {
    ScriptTask task;
    MessageText& m;
    TreeItem* layer;

    explicit TypingFixture(int width = 200, int height = 100) : LayerFixture(320, 240), m(*engine.text.message) {
        InitMessageText(engine);
        InitFonts(engine);
        layer = solid("msg", 1, width, height, 0);
        m.layer = layer;
    }
    void text(const char* utf8) { ASSERT_EQ(AppendMessageText(engine, Utf8ToCp932(utf8)), 0); }
    void end() { ASSERT_EQ(EndMessage(engine, task), 0); }
    // One frame: the key states, then the message step; the clock moves on by `ms` afterwards.
    void frame(uint32_t ms = 16, int64_t advance = 0, int64_t skip = 0) {
        engine.input.counter[1] = advance;
        engine.input.counter[17] = skip;
        if (task.waitingForMessage) MessageStep(engine, task);
        engine.platform.sleep(ms);
    }
    int typedBytes() const { return m.bytePosition; }
};

TEST(MessageTyping, SpeedZeroTypesTheWholeMessageAtOnce) {
    TypingFixture f;
    f.text("あいうえお");
    f.end();
    f.frame();
    EXPECT_EQ(f.typedBytes(), 10);
    EXPECT_EQ(f.m.x, 100);
    EXPECT_TRUE(f.m.waiting);
    EXPECT_TRUE(f.task.waitingForMessage);
}

TEST(MessageTyping, FirstCharacterAtOnceThenEachAfterItsDelayWithTheDueTimeCarried) {
    TypingFixture f;
    f.m.speed = 100;
    f.text("あいうえおA");
    f.end();
    // Step table: clock before the step -> typed bytes after it.
    struct Step {
        uint32_t advanceClock;
        int bytes;
    } steps[] = {
        {0, 2},    // t=0: the first character at once
        {50, 2},   // t=50: the second is due at 100
        {50, 4},   // t=100
        {250, 8},  // t=350: a slow frame; due at 200 and 300, the next at 400
        {50, 10},  // t=400
        {40, 10},  // t=440: the one-byte 'A' waits half the speed, due at 450
        {10, 11},  // t=450
    };
    for (const Step& s : steps) {
        f.engine.platform.sleep(s.advanceClock);
        f.frame(0);
        EXPECT_EQ(f.typedBytes(), s.bytes) << "at t=" << f.engine.platform.ticks();
    }
    EXPECT_TRUE(f.m.waiting);
}

TEST(MessageTyping, ClickWaitAdvanceAndResume) {
    TypingFixture f;
    f.text("あい");
    f.end();
    f.frame();
    ASSERT_TRUE(f.m.waiting);
    f.frame(16, 2);  // held, not pressed this frame: nothing
    EXPECT_TRUE(f.m.waiting);
    f.frame(16, 1);  // pressed: past the click wait
    EXPECT_FALSE(f.m.waiting);
    EXPECT_TRUE(f.task.waitingForMessage) << "the new line, the page and the end follow next frame";
    f.frame();
    EXPECT_FALSE(f.task.waitingForMessage);
    EXPECT_EQ(f.m.entryCount, 0) << "cleared for the next message";
    EXPECT_EQ(f.m.x, 0);
    EXPECT_EQ(f.m.y, 0) << "the new page resets the cursor";
}

TEST(MessageTyping, ClickDuringTypingShowsTheRestAndSkipPassesWaits) {
    TypingFixture f;
    f.m.speed = 1000;
    f.text("あいうえお");
    f.end();
    f.frame();
    EXPECT_EQ(f.typedBytes(), 2);
    f.frame(16, 1);  // a click while typing: the rest appears in the next step
    f.frame();
    EXPECT_EQ(f.typedBytes(), 10);
    EXPECT_TRUE(f.m.waiting);

    TypingFixture g;
    g.m.speed = 1000;
    g.text("あいうえお");
    ASSERT_EQ(AppendMessageCode(g.engine, msg::kClickWait, true), 0);
    g.text("かき");
    g.end();
    // The skip key held: each frame shows a page at once and passes its click wait.
    g.frame(16, 0, 1);
    EXPECT_EQ(g.typedBytes(), 10);
    EXPECT_FALSE(g.m.waiting);
    g.frame(16, 0, 2);
    EXPECT_EQ(g.typedBytes(), 14);
    g.frame(16, 0, 3);
    EXPECT_FALSE(g.task.waitingForMessage);
}

TEST(MessageTyping, ModeZeroDiscardsTheMessage) {
    TypingFixture f;
    f.m.mode = 0;
    f.text("あい");
    f.end();
    f.frame();
    EXPECT_FALSE(f.task.waitingForMessage);
    EXPECT_EQ(f.typedBytes(), 0);
    EXPECT_EQ(f.m.entryCount, 0);
}

// Where the characters of a line land: a layer 10 cells of 20 wide (x + 2 + w >= 200 wraps).
struct Layout {
    const char* text;
    int expectX, expectY;  // the cursor after typing
    const char* why;
};

TEST(MessageTyping, LineEndRulesBracketsAndExclamationQuestion) {
    const Layout cases[] = {
        {"あいうえおかきく", 160, 0, "eight cells leave room for two more"},
        {"あいうえおかきくけ", 20, 20, "room for one only (x + 2 + 2w >= W): an ordinary character wraps"},
        {"あいうえおかきく。", 180, 0, "a closing mark stays in that last cell"},
        {"あいうえおかきく」", 180, 0, "so does a closing bracket"},
        {"あいうえおか「", 20, 20, "an opening bracket with less than four cells of room starts a line"},
        {"あいうえお「", 120, 0, "with four cells of room it stays"},
        {"あいうえおかき！？", 180, 0, "！？ stay together near the line end"},
        {"あいうえおかきく！？", 40, 20, "in the last cell ！ wraps and ？ follows it"},
    };
    for (const Layout& c : cases) {
        TypingFixture f;
        f.text(c.text);
        f.end();
        f.frame();
        EXPECT_EQ(f.m.x, c.expectX) << c.why;
        EXPECT_EQ(f.m.y, c.expectY) << c.why;
    }
}

TEST(MessageTyping, AFullPageDropsTheRestButKeepsItsCodes) {
    TypingFixture f(200, 50);  // two lines: y + 20 + 2 >= 50 from the third
    f.text("あいうえおかきくけこさしすせそたちつてとなにぬねの");
    f.end();
    f.frame();
    EXPECT_EQ(f.m.y, 40) << "the wrap to the third line found the page full";
    EXPECT_EQ(f.m.x, 0);
    EXPECT_EQ(f.typedBytes(), f.m.textLength) << "the rest is dropped";
    EXPECT_TRUE(f.m.waiting) << "the click wait after it still applies";
}

TEST(MessageTyping, AnUnknownCodeWrittenByAScriptStopsTyping) {
    TypingFixture f;
    f.text("あい");
    f.end();
    f.engine.core.messageCodes[1] = 'X';  // as MESSAGETEXT2 = ... could leave it
    f.frame();
    EXPECT_EQ(f.engine.errors.firstStopNumber, 900010);
    EXPECT_EQ(f.m.entryIndex, 1);
    EXPECT_EQ(f.typedBytes(), 2);
}

TEST(MessageTyping, EntriesAreRefusedWhenFull) {
    TypingFixture f;
    for (int k = 0; k < msg::kCapacity - 1; ++k) ASSERT_EQ(AppendMessageCode(f.engine, msg::kNewLine, true), 0);
    EXPECT_EQ(AppendMessageCode(f.engine, msg::kNewLine, true), -1);
    EXPECT_EQ(f.engine.errors.firstStopNumber, 102000);
    EXPECT_EQ(f.m.entryCount, msg::kCapacity - 1);
}

}  // namespace
}  // namespace kr
