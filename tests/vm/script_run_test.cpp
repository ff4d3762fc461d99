// Scripts compiled by krcom and run headless: control flow, calls, tasks and their
// scheduling, waits, task state text, and numbered errors with their script location.
#include <gtest/gtest.h>

#include <regex>

#include "krcom/run_game.h"
#include "test_support.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::GameRun;

// Scripts run headless for 60 frames unless a test asks for more.
GameRun RunScripts(const std::vector<test::ScriptSource>& scripts, int frames = 60) {
    test::GameOptions options;
    options.frames = frames;
    return test::RunGame(scripts, options);
}

// Variables are numbered from 1000 in declaration order, so 1000 is each script's first declared
// variable.
std::string Values(const std::string& json, int number) { return test::VarValues(json, number); }

TEST(ScriptRun, ConditionsLoopsAndBreaks) {
    auto run = RunScripts({{"main.krs", R"(
INT r[8] = 0
INT i = 0
*SYSTEM_START
; counted loop: the body runs with the counter 1, 2, 3
LOOP 3
    r[0] = r[0] * 10 + LOOPCOUNT
NEXT
; LOOP 0 skips its body; the depth is back afterwards
LOOP 0
    r[1] = 99
NEXT
; an endless loop left by LOOPBREAK, with LOOPAGAIN skipping odd passes
LOOP
    i += 1
    IF i % 2 == 1
        LOOPAGAIN
    ENDIF
    r[2] += i
    IF i >= 6
        LOOPBREAK
    ENDIF
NEXT
; ELSEIF chains
LOOP 4
    IF LOOPCOUNT == 1
        r[3] = r[3] * 10 + 1
    ELSEIF LOOPCOUNT == 2
        r[3] = r[3] * 10 + 2
    ELSEIF LOOPCOUNT == 3
        r[3] = r[3] * 10 + 3
    ELSE
        r[3] = r[3] * 10 + 9
    ENDIF
NEXT
; WHILE is a condition block that tests again; BLOCKBREAK 2 leaves two blocks
i = 0
WHILE i < 5
    i += 1
    IF i == 4
        BLOCKBREAK 2
    ENDIF
WEND
r[4] = i
; nested loops
LOOP 3
    LOOP 4
        r[5] += 1
    NEXT
NEXT
END
)"}});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // r[0] builds 1, 12, 123, and r[2] adds only the even passes 2 + 4 + 6 = 12. r[4] is 4 because
    // BLOCKBREAK 2 leaves both the IF and the WHILE. r[5] is 3 × 4 = 12.
    EXPECT_EQ(Values(run.vars, 1000), "123, 0, 12, 1239, 4, 12, 0, 0");
}

TEST(ScriptRun, CallsParametersResultsAndJumps) {
    auto run = RunScripts({{"main.krs", R"(
INT r[6] = 0
STR s = ""
FLOAT f = 0
*SYSTEM_START
GOSUB *ADD(20, 22)
r[0] = RESULTINT[1]
GOSUB *MIX(1, 2.5, "text")
s = RESULTTEXT[3]
f = RESULTFLOAT[2]
r[1] = RESULTSET[1] * 100 + RESULTSET[2] * 10 + RESULTSET[3]
GOSUB *BARE
r[2] = RESULTINT[1]
; recursion: 5! through nested calls
GOSUB *FACT(5)
r[3] = RESULTINT[1]
; a jump out of a call leaves through a label at the routine's base
GOSUB *ESCAPE
r[4] = 7
; a jump into another script loads it
GOTO *ELSEWHERE
*BACK
END
*ADD
RETURN PARAMINT[1] + PARAMINT[2]
*MIX
RETURN PARAMINT[1], PARAMFLOAT[2] * 2, PARAMTEXT[3] + "!"
*BARE
RETURN PARAMSET[1] + PARAMINT[1]
*FACT
IF PARAMINT[1] <= 1
    RETURN 1
ENDIF
GOSUB *FACT(PARAMINT[1] - 1)
RETURN RESULTINT[1] * PARAMINT[1]
*ESCAPE
IF 1
    IF 1
        GOTO *OUT
    ENDIF
ENDIF
*OUT
RETURN
)"},
                           {"other.krs", R"(
*ELSEWHERE
r[5] = 55
GOTO *BACK
)"}});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // RESULTSET gives 1 for each of MIX's three results, so r[1] is 100 + 10 + 1 = 111. BARE got
    // no parameter, so its PARAMSET and PARAMINT are 0. FACT gives 5! = 120, and f is 2.5 × 2 = 5.
    EXPECT_EQ(Values(run.vars, 1000), "42, 111, 0, 120, 7, 55");
    EXPECT_EQ(Values(run.vars, 1001), "\"text!\"");
    EXPECT_EQ(Values(run.vars, 1002), "5");
}

TEST(ScriptRun, TasksRunByOrderKeyAndWait) {
    auto run = RunScripts({{"main.krs", R"(
STR order = ""
INT ticks[3] = 0
INT waited = 0
*SYSTEM_START
TASK NAME="low" LABEL="LOW" ORDER=1
TASK NAME="high" LABEL="HIGH" ORDER=500
WAIT 1
; from now on both run every pass, the higher key first (SYSTEM has 100)
WAIT 1
order += "S"
WAIT 2
; three frames of waiting, then the time wait of 100 ms (6 or 7 frames at 60 per second)
waited = TICKCOUNT
WAIT TIME=100
waited = TICKCOUNT - waited
TASKEND NAME="low"
TASKEND NAME="high"
END
*LOW
LOOP 2
    order += "L"
    WAIT 1
NEXT
LOOP
    WAIT 1
NEXT
*HIGH
LOOP 2
    order += "H"
    WAIT 1
NEXT
LOOP
    WAIT 1
NEXT
)"}});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // Frame 1: SYSTEM starts both; "low" (key 1, placed before it) still runs in that pass.
    // Then every pass runs "high" (500) before SYSTEM (100) before "low" (1).
    EXPECT_EQ(Values(run.vars, 1000), "\"LHLHS\"");
    // The frame count varies with timing, so a range is checked instead of one value.
    int waited = std::stoi(Values(run.vars, 1002));
    EXPECT_GE(waited, 6);
    EXPECT_LE(waited, 7);
}

TEST(ScriptRun, NowGivesAnotherPassInTheSameFrame) {
    auto run = RunScripts({{"main.krs", R"(
INT seen = 0, frame = 0
*SYSTEM_START
frame = TICKCOUNT
TASK NAME="quick" LABEL="QUICK" NOW
WAIT 1
END
*QUICK
seen = TICKCOUNT - frame + 1
RETURN
)"}});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // TICKCOUNT did not advance between starting the task and its run, so seen is 0 + 1.
    EXPECT_EQ(Values(run.vars, 1000), "1") << "the new task ran in the frame that started it";
}

TEST(ScriptRun, TaskStateTextRoundTrips) {
    auto run = RunScripts({{"main.krs", R"(
STR state = ""
INT r[3] = 0
*SYSTEM_START
TASK NAME="saver" LABEL="SAVER"
WAIT 2
TASKINFO NAME="saver" RESULT=state STATE
TASKINFO NAME="saver" RESULT=r[0] LOOPDEPTH
; a fresh task restored from the text resumes inside the loop
TASK NAME="copy" LABEL="IDLE"
TASK NAME="copy" STATE=state
WAIT 3
TASKINFO NAME="copy" RESULT=r[1] LOOPDEPTH
TASKINFO NAME="nobody" RESULT=r[2] EXISTS
END
*SAVER
LOOP 50
    WAIT 1
NEXT
RETURN
*IDLE
LOOP
    WAIT 1
NEXT
)"}});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // The saver sits one loop deep, the copy restored from its text is one loop deep too, and
    // EXISTS on a missing task gives 0.
    EXPECT_EQ(Values(run.vars, 1001), "1, 1, 0");
    std::string state = Values(run.vars, 1000);
    EXPECT_NE(state.find("main.krs"), std::string::npos) << state;
}

TEST(ScriptRun, ErrorsNameTheScriptAndLineAndStopTheGame) {
    struct Case {
        const char* what;
        std::string source;
        std::string error;
        std::string line;
    };
    const Case cases[] = {
        {"subscript out of range", "INT a[3] = 0\n*SYSTEM_START\nWAIT 1\na[5] = 1\nEND\n", "error 107010:", "4 行目"},
        {"system task cannot end", "*SYSTEM_START\nTASKEND\nEND\n", "error 101420:", "2 行目"},
        {"task not found", "*SYSTEM_START\nTASKEND NAME=\"ghost\"\nEND\n", "error 101400:", "2 行目"},
        {"label not found at run time", "STR where = \"NOWHERE\"\n*SYSTEM_START\nGOTO where\nEND\n", "error 108180:",
         "3 行目"},
        {"RETURN outside a call in SYSTEM", "*SYSTEM_START\nRETURN\n", "error 101300:", "2 行目"},
    };
    // A command without an implementation is an engine error: it ends the game, without location.
    auto unimplemented = RunScripts({{"main.krs", "*SYSTEM_START\nWAIT 1\nNOP00\nUNUSED24\nEND\n"}});
    // A run-time stop exits with 2, while a compile refusal (below) exits with 1.
    EXPECT_EQ(unimplemented.result.exitCode, 2);
    EXPECT_NE(unimplemented.result.err.find("error 900050:"), std::string::npos) << unimplemented.result.err;
    // Task state texts from outside are checked whole before anything is taken.
    for (auto [state, error] : {std::pair<std::string, std::string>{"nonsense", "error 900000:"},
                                {"\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08zz", "error 900000:"},
                                {"\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaabgother.krs",
                                 "error 102130:"}}) {
        // Each bad text is given to an existing task "x", and every one must stop the game with
        // its own number.
        auto bad = RunScripts({{"main.krs", "*SYSTEM_START\nTASK NAME=\"x\" LABEL=\"L\"\nTASK NAME=\"x\" STATE=\"" +
                                                state + "\"\nEND\n*L\nLOOP\nWAIT 1\nNEXT\n"}});
        EXPECT_EQ(bad.result.exitCode, 2) << state << ": " << bad.result.err;
        EXPECT_NE(bad.result.err.find(error), std::string::npos) << state << ": " << bad.result.err;
    }
    // Each case must name main.krs and the line of the failing command in the message.
    for (const Case& c : cases) {
        auto run = RunScripts({{"main.krs", c.source}});
        EXPECT_EQ(run.result.exitCode, 2) << c.what << ": " << run.result.err;
        EXPECT_NE(run.result.err.find(c.error), std::string::npos) << c.what << ": " << run.result.err;
        EXPECT_NE(run.result.err.find("main.krs"), std::string::npos) << c.what << ": " << run.result.err;
        EXPECT_NE(run.result.err.find(c.line), std::string::npos) << c.what << ": " << run.result.err;
    }
}

TEST(ScriptRun, NestingLimits) {
    // 63 nested blocks work, the 64th reports 101600; the same for calls.
    auto nested = [](int depth) {
        std::string s = "INT x = 0\n*SYSTEM_START\n";
        for (int i = 0; i < depth; ++i) s += "IF 1\n";
        s += "x = 1\n";
        for (int i = 0; i < depth; ++i) s += "ENDIF\n";
        return s + "END\n";
    };
    // 63 nested IF blocks are the most that compile and run; the innermost sets x.
    auto ok = RunScripts({{"main.krs", nested(63)}});
    EXPECT_EQ(ok.result.exitCode, 0) << ok.result.err;
    EXPECT_EQ(Values(ok.vars, 1000), "1");
    // The compiler already refuses a 64th level.
    auto deep = RunScripts({{"main.krs", nested(64)}});
    // The 64th level never reaches the engine, because krcom refuses it and exits with 1.
    EXPECT_EQ(deep.result.exitCode, 1);
    EXPECT_NE(deep.result.err.find("nested deeper than 63"), std::string::npos) << deep.result.err;

    // DIVE calls itself until PARAMINT[1] reaches 1, so n counts the calls: 63 succeed, and a 64th
    // nested call stops the game with 101600.
    auto calls = [](int depth) {
        return "INT n = 0\n*SYSTEM_START\nGOSUB *DIVE(" + std::to_string(depth) +
               ")\nEND\n*DIVE\nn += 1\nIF PARAMINT[1] > 1\nGOSUB *DIVE(PARAMINT[1] - 1)\nENDIF\nRETURN\n";
    };
    auto callsOk = RunScripts({{"main.krs", calls(63)}});
    EXPECT_EQ(callsOk.result.exitCode, 0) << callsOk.result.err;
    EXPECT_EQ(Values(callsOk.vars, 1000), "63");
    auto callsDeep = RunScripts({{"main.krs", calls(64)}});
    EXPECT_EQ(callsDeep.result.exitCode, 2);
    EXPECT_NE(callsDeep.result.err.find("error 101600:"), std::string::npos) << callsDeep.result.err;
}

}  // namespace
}  // namespace kr
