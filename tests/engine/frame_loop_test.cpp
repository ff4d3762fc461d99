// Frame pacing on the virtual clock, and the order of the frame tick's steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_loop.h"

namespace kr {
namespace {

// Holds a headless platform and an engine built on it. The platform member is declared first, so
// it is constructed before the engine that takes a reference to it. The constructor puts the frame
// deadline at the current tick so that the first FramePacing call measures from now.
struct Fixture {
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};
    Fixture() { engine.core.frameDeadline = platform->ticks(); }
    uint32_t now() { return platform->ticks(); }
};

// At 60 frames a second a period is 16.67 ms. Each second of 60 frames must total 1000 ms, which
// takes 40 frames of 17 ms (680) and 20 of 16 ms (320). Over 6000 frames that is 4000 of 17 ms and
// 2000 of 16 ms.
TEST(FramePacing, SixtyFramesPerSecondAlternateSixteenAndSeventeenMilliseconds) {
    Fixture f;
    uint32_t start = f.now();
    uint32_t previous = start;
    int sixteen = 0, seventeen = 0;
    for (int frame = 1; frame <= 6000; ++frame) {
        // The clock advances only through the platform's sleep, so FramePacing's wait is exactly
        // the frame period. A return of 0 means the frame was not judged late.
        EXPECT_EQ(FramePacing(f.engine), 0);
        // Unsigned subtraction gives the period even if the tick counter wraps.
        uint32_t period = f.now() - previous;
        previous = f.now();
        ASSERT_TRUE(period == 16 || period == 17) << "frame " << frame << " took " << period;
        (period == 16 ? sixteen : seventeen)++;
        if (frame % 60 == 0) {
            // The fraction carry keeps a second of frames at a second, within 1 ms.
            uint32_t elapsed = f.now() - start;
            // frame / 60 is integer division, and this runs only on multiples of 60. For example,
            // frame 120 expects 2000 ms.
            EXPECT_NEAR(static_cast<double>(elapsed), frame / 60 * 1000.0, 1.0) << "after " << frame;
        }
    }
    EXPECT_NEAR(sixteen, 2000, 1);
    EXPECT_NEAR(seventeen, 4000, 1);
}

// Each case first primes one frame, then spends workMs of virtual time past the deadline before
// pacing again. "three periods late" is 68 ms, which ends 51 ms past a 17 ms period and is
// reported late only when skipping is on. The 267 ms and 5017 ms cases pass the 250 ms lag and
// reset the deadline to now rather than counting as late.
TEST(FramePacing, LateFramesAndLagRules) {
    struct Case {
        const char* what;
        uint32_t workMs;  // time spent before pacing, from the deadline
        int32_t skipEnabled;
        int expectLate;
        bool expectDeadlineIsNow;  // a lag of 250 ms or more restarts the schedule
    };
    const Case cases[] = {
        {"on time", 10, 1, 0, false},
        {"just late", 18, 1, 0, false},
        {"three periods late", 17 + 3 * 17, 1, 1, false},
        {"three periods late, skipping off", 17 + 3 * 17, 0, 0, false},
        {"250 ms late counts as on time", 17 + 250, 1, 0, true},
        {"far late counts as on time", 17 + 5000, 1, 0, true},
    };
    // A fresh fixture per case keeps the clock, the deadline and the period fraction from carrying
    // over between cases.
    for (const Case& c : cases) {
        Fixture f;
        f.engine.core.frameSkipEnabled = c.skipEnabled;
        // Prime the fraction so the first period is 16 ms; from then on 17 ms periods follow.
        FramePacing(f.engine);
        // The deadline is read after priming, so the expected next deadline is this value plus one
        // 17 ms period.
        uint32_t deadline = f.engine.core.frameDeadline;
        // Sleeping stands in for the frame's work and moves the virtual clock forward by exactly
        // workMs.
        f.platform->sleep(c.workMs);
        EXPECT_EQ(FramePacing(f.engine), c.expectLate) << c.what;
        if (c.expectDeadlineIsNow) {
            EXPECT_EQ(f.engine.core.frameDeadline, f.now()) << c.what;
        } else if (c.workMs >= 17) {
            // Late but under 250 ms: the schedule keeps its phase so later frames catch up.
            EXPECT_EQ(f.engine.core.frameDeadline, deadline + 17) << c.what;
        }
        // Whatever the lag, the time of the last frame is the moment pacing returned.
        EXPECT_EQ(f.engine.core.lastFrameTime, f.now()) << c.what;
    }
}

// The first part starts 100 ms before the 32-bit tick counter wraps. Thirty frames take about 500
// ms, so the clock passes zero partway through and must end below 1000.
TEST(FramePacing, ClockWrapAndLowRates) {
    Fixture f;
    f.platform->sleep(0xFFFFFFFFu - 100);  // 100 ms before the 32-bit clock wraps
    // The deadline is moved to the new time so that the first period is not the 4-billion-ms jump
    // made by the sleep.
    f.engine.core.frameDeadline = f.now();
    uint32_t previous = f.now();
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(FramePacing(f.engine), 0);
        uint32_t period = f.now() - previous;
        previous = f.now();
        EXPECT_TRUE(period == 16 || period == 17) << "frame " << i << " took " << period;
    }
    EXPECT_LT(f.now(), 1000u) << "the clock wrapped";

    // A rate of 0, a negative rate and a rate of 1 must each produce a single paced frame of
    // exactly 1000 ms.
    for (int32_t rate : {0, -5, 1}) {
        Fixture g;
        g.engine.core.framesPerSecond = rate;  // below 1 runs as 1 frame a second
        uint32_t before = g.now();
        EXPECT_EQ(FramePacing(g.engine), 0);
        EXPECT_EQ(g.now() - before, 1000u) << rate;
    }
}

// Records the order in which the frame tick calls its steps.
std::vector<std::string>* gLog = nullptr;
// Counts how many more times the recording task step asks FrameTick to run the task tree again.
int gExtraPasses = 0;
// Virtual milliseconds that every task pass sleeps, used to make a frame late.
uint32_t gScriptWorkMs = 0;
// The step lambdas capture nothing, so the platform to sleep on is reached through this global.
Platform* gPlatform = nullptr;

// Builds steps that append their names to *gLog, with the window index appended for render and
// present. gLog, and gPlatform when gScriptWorkMs is non-zero, must be set before FrameTick runs
// these steps.
FrameSteps RecordingSteps() {
    FrameSteps s;
    s.updateInput = [](Engine&) { gLog->push_back("input"); };
    s.runTaskTree = [](Engine& e) {
        gLog->push_back("tasks");
        // Each pass while gExtraPasses is positive sets rerunTaskTree, so FrameTick runs the task
        // tree once more. A starting value of 2 gives three passes in all.
        if (gExtraPasses > 0) {
            --gExtraPasses;
            e.core.rerunTaskTree = 1;
        }
        if (gScriptWorkMs) gPlatform->sleep(gScriptWorkMs);
        return 0;
    };
    s.updateLayerTree = [](Engine&) { gLog->push_back("layers"); };
    s.renderWindow = [](Engine&, int w) {
        gLog->push_back("render" + std::to_string(w));
        return 0;
    };
    s.presentWindow = [](Engine&, int w) {
        gLog->push_back("present" + std::to_string(w));
        return 0;
    };
    s.clearLayerChangeMarks = [](Engine&) { gLog->push_back("marks"); };
    return s;
}

TEST(FrameTick, RunsStepsInOrderWithExtraTaskPasses) {
    Fixture f;
    std::vector<std::string> log;
    gLog = &log;
    gPlatform = f.platform.get();
    gScriptWorkMs = 0;
    f.engine.frameSteps = RecordingSteps();
    // Two extra passes make three task passes, and passCounter counts all three within the single
    // tick.
    gExtraPasses = 2;
    EXPECT_EQ(FrameTick(f.engine), 0);
    // Layers update once after the last task pass. Every window is rendered before any is
    // presented, then the change marks are cleared last.
    const std::vector<std::string> expected = {"input",    "tasks",    "tasks",    "tasks",    "layers",
                                               "render0",  "render1",  "render2",  "render3",  "present0",
                                               "present1", "present2", "present3", "marks"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(f.engine.core.passCounter, 3u);
    EXPECT_EQ(f.engine.core.tickCounter, 1u);
}

TEST(FrameTick, LateFrameSkipsNextDrawingButNotScripts) {
    Fixture f;
    std::vector<std::string> log;
    gLog = &log;
    gPlatform = f.platform.get();
    gExtraPasses = 0;
    f.engine.frameSteps = RecordingSteps();
    // 80 ms is more than three 17 ms periods past the deadline, so pacing at the end of this tick
    // reports the frame as late.
    gScriptWorkMs = 80;  // scripts overrun this frame by more than three periods
    EXPECT_EQ(FrameTick(f.engine), 0);
    EXPECT_TRUE(f.engine.core.skipDrawing);
    gScriptWorkMs = 0;
    log.clear();
    // The tick after a late one still runs input, tasks and layers but skips render, present and
    // marks.
    EXPECT_EQ(FrameTick(f.engine), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"input", "tasks", "layers"})) << "scripts run, drawing skipped";
    log.clear();
    EXPECT_EQ(FrameTick(f.engine), 0);
    // Twelve entries are input, tasks, layers, four renders, four presents and marks.
    EXPECT_EQ(log.size(), 12u) << "drawing is back once the frame is on time";
}

// While suspended, a tick runs no steps but still counts. Once quit has been requested, a tick
// returns 1 before running any step.
TEST(FrameTick, SuspendedAndQuitting) {
    Fixture f;
    std::vector<std::string> log;
    gLog = &log;
    gExtraPasses = 0;
    gScriptWorkMs = 0;
    f.engine.frameSteps = RecordingSteps();
    f.engine.core.tickSuspended = true;
    EXPECT_EQ(FrameTick(f.engine), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(f.engine.core.tickCounter, 1u) << "suspended ticks still count";
    f.engine.core.tickSuspended = false;
    f.engine.core.quitRequested.set();
    EXPECT_EQ(FrameTick(f.engine), 1);
    EXPECT_TRUE(log.empty());
}

// When any step returns non-zero, FrameTick returns 1. A failing task step also sets
// quitRequested. In the second engine only window 2's render fails, and that alone ends the tick
// with 1.
TEST(FrameTick, FailingStepEndsTheEngine) {
    Fixture f;
    f.engine.frameSteps = DefaultFrameSteps();
    f.engine.frameSteps.runTaskTree = [](Engine&) { return 1; };
    EXPECT_EQ(FrameTick(f.engine), 1);
    EXPECT_TRUE(f.engine.core.quitRequested.get());
    Fixture g;
    g.engine.frameSteps = DefaultFrameSteps();
    g.engine.frameSteps.renderWindow = [](Engine&, int w) { return w == 2 ? 1 : 0; };
    EXPECT_EQ(FrameTick(g.engine), 1);
}

TEST(MainLoop, RequestCloseEndsTheLoopWithoutBlocking) {
    Fixture f;
    f.engine.frameSteps = DefaultFrameSteps();
    // The loop is limited to three frames, and the close mode below decides how the close is
    // handled.
    f.engine.options.frames = 3;
    f.engine.windows.records[0].closeMode = 1;  // RequestClose overrides the question
    // The loop returns 0 after exactly three ticks, with quit requested and the message loop no
    // longer marked alive.
    EXPECT_EQ(RunMainLoop(f.engine), 0);
    EXPECT_EQ(f.engine.core.tickCounter, 3u);
    EXPECT_TRUE(f.engine.core.quitRequested.get());
    EXPECT_FALSE(f.engine.core.messageLoopAlive.load());
}

// Mode 0 only marks the close as clicked. Modes 1 and 2 request quit and post a Quit event that
// ends the loop. Mode 3 does neither. Every mode leaves the tick unsuspended.
TEST(WindowEvents, CloseModes) {
    struct Case {
        uint8_t mode;
        bool quitRequested, loopEnds, closeClicked;
    };
    for (const Case& c : {Case{0, false, false, true}, Case{1, true, true, false}, Case{2, true, true, false},
                          Case{3, false, false, false}}) {
        Fixture f;
        f.engine.windows.records[0].closeMode = c.mode;
        // Each case dispatches a Close event for window 0.
        DispatchWindowEvent(f.engine, PlatformEvent{EventType::Close, 0, 0, 0, 0});
        EXPECT_EQ(f.engine.core.quitRequested.get(), c.quitRequested) << int(c.mode);
        EXPECT_EQ(f.engine.windows.closeClicked, c.closeClicked) << int(c.mode);
        PlatformEvent e;
        bool quitPosted = false;
        while (f.platform->pollEvent(e)) quitPosted |= e.type == EventType::Quit;
        EXPECT_EQ(quitPosted, c.loopEnds) << int(c.mode);
        EXPECT_FALSE(f.engine.core.tickSuspended.load()) << "the question resumes the tick";
    }
}

TEST(StartupHelpers, ScreenBufferSizeRefusesWhatCannotBeHeld) {
    size_t bytes = 0;
    ASSERT_TRUE(ScreenBufferSize(640, 480, bytes));
    // The size is one row more than the height, plus 4 bytes. For 640x480 that is 640·481·4+4 =
    // 1,231,364 bytes.
    EXPECT_EQ(bytes, 640u * 481u * 4u + 4u);
    ASSERT_TRUE(ScreenBufferSize(8192, 8192, bytes));
    EXPECT_EQ(bytes, 8192ull * 8193ull * 4ull + 4ull);
    // Sizes of 0, negative sizes and either side above 8192 are refused. So are sides of
    // INT64_MAX, whose product would overflow.
    for (auto [w, h] : {std::pair<int64_t, int64_t>{0, 480}, {640, 0}, {8193, 16}, {640, 8193}, {-1, 10},
                        {INT64_MAX, 2}, {2, INT64_MAX}})
        EXPECT_FALSE(ScreenBufferSize(w, h, bytes)) << w << "x" << h;
}

TEST(StartupHelpers, ScreenSaverCommandLine) {
    struct Case {
        std::vector<std::string> words;
        bool handled;
    };
    const Case cases[] = {
        {{"game"}, true},                   // no argument: the information box
        {{"game", "/c"}, true},             // configure
        {{"game", "-C"}, true},             // either case, either prefix
        {{"game", "/c:1234"}, true},        // only the second character counts
        {{"game", "/p", "1234"}, true},     // preview
        {{"game", "/a", "1234"}, true},     // password: nothing to do
        {{"game", "/s"}, false},            // run the saver: the engine starts
        {{"game", "/p"}, false},            // preview without a window handle
        {{"game", "p", "1"}, false},        // not a switch
        {{"game", "/x", "1", "2"}, false},  // anything else
    };
    for (const Case& c : cases) {
        Fixture f;
        // true means the command line was handled and the engine does not start. The message names
        // the word count and the last word.
        EXPECT_EQ(HandleScreenSaverCommandLine(f.engine, c.words), c.handled) << c.words.size() << " " << c.words.back();
    }
}

}  // namespace
}  // namespace kr
