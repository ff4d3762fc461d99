// Scripts that never yield: --timeout ends them with their place, SIGINT and SIGTERM end them
// through the usual shutdown, and a run that finishes is not disturbed by the watch.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "krcom/run_game.h"
#include "test_support.h"

namespace kr {
namespace {

struct Runaway {
    const char* what;
    const char* script;
    const char* place;  // the expected "task T was running FILE line N"
};

// Each script sets before = 1, then never yields again in frame 1.
const Runaway kRunaways[] = {
    {"endless LOOP", "INT before = 0\n*SYSTEM_START\nbefore = 1\nLOOP\n    before += 0\nNEXT\n",
     "task SYSTEM was running main.krs line [456]"},
    {"WHILE without WAIT", "INT before = 0\n*SYSTEM_START\nbefore = 1\nWHILE 1\n    before += 0\nWEND\n",
     "task SYSTEM was running main.krs line [456]"},
    {"GOTO to itself", "INT before = 0\n*SYSTEM_START\nbefore = 1\n*AGAIN\nGOTO *AGAIN\n",
     "task SYSTEM was running main.krs line 5"},
    {"tasks created in a loop",
     "INT before = 0\nINT n = 0\n*SYSTEM_START\nbefore = 1\nLOOP\n    n += 1\n"
     "    TASK NAME=\"t\" + STR(n % 1000) LABEL=\"IDLE\"\nNEXT\n*IDLE\nWAIT 1000\nEND\n",
     "task SYSTEM was running main.krs line [678]"},
    {"runaway in another task",
     "INT before = 0\n*SYSTEM_START\nbefore = 1\nTASK NAME=\"spin\" LABEL=\"SPIN\"\nWAIT 1000\nEND\n"
     "*SPIN\nLOOP\nNEXT\n",
     "task spin was running main.krs line [89]"},
};

TEST(Runaway, TimeoutEndsEveryKindWithItsPlace) {
    for (const Runaway& r : kRunaways) {
        SCOPED_TRACE(r.what);
        test::GameOptions options;
        options.frames = 5;
        options.args = {"--timeout", "1"};
        options.timeoutMs = 20000;
        auto run = test::RunGame(r.script, options);
        EXPECT_EQ(run.result.exitCode, 3) << run.result.err;
        EXPECT_TRUE(std::regex_search(run.result.err, std::regex("--timeout: .*frame 1\\); " + std::string(r.place))))
            << run.result.err;
        // The usual end: the variables are still written.
        EXPECT_EQ(test::VarValues(run.vars, 1000), "1") << run.vars;
    }
}

TEST(Runaway, TimeoutEndsOnlyARunStillGoing) {
    // Frames that yield: 30 of them finish well within a minute; a hundred million do not
    // finish within 0.3 s.
    struct Case {
        int frames;
        const char* timeout;
        int exitCode;
    } cases[] = {{30, "60", 0}, {100000000, "0.3", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        test::GameOptions options;
        options.frames = c.frames;
        options.args = {"--timeout", c.timeout};
        auto run = test::RunGame("INT n = 0\n*SYSTEM_START\nLOOP\n    n += 1\n    WAIT 1\nNEXT\n", options);
        EXPECT_EQ(run.result.exitCode, c.exitCode) << run.result.err;
        if (c.exitCode == 0) EXPECT_EQ(test::VarInts(run.vars, 1000), std::vector<int64_t>{30});
        else EXPECT_NE(run.result.err.find("did not finish within 0.3 s (frame "), std::string::npos) << run.result.err;
    }
}

TEST(Runaway, BadTimeoutValuesAreRefused) {
    for (const char* value : {"0", "-1", "abc", "1e9", ""}) {
        SCOPED_TRACE(value);
        test::GameOptions options;
        options.args = {"--timeout", value};
        auto run = test::RunGame("*SYSTEM_START\nEND\n", options);
        EXPECT_EQ(run.result.exitCode, 1);
        EXPECT_NE(run.result.err.find("--timeout needs a number of seconds"), std::string::npos) << run.result.err;
    }
}

TEST(Runaway, SignalsEndARunawayScriptThroughTheUsualShutdown) {
    const std::string script = "INT before = 0\n*SYSTEM_START\nbefore = 1\nLOOP\nNEXT\n";
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        test::TempDir dir;
        auto compiled = test::CompileGame(dir.path(), {{"main.krs", script}}, "");
        ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
        auto vars = dir / "vars.json", trace = dir / "trace.txt";
        test::BackgroundProcess engine(
            KR_ENGINE_EXE, {(dir / "game").string(), "--headless", "--dump-vars", vars.string(), "--trace", trace.string()},
            {"XDG_RUNTIME_DIR=" + dir.path().string()});
        ASSERT_TRUE(engine.started());
        // Once started it runs into the loop at once: then ask it to end.
        ASSERT_TRUE(test::WaitFor(
            [&] { return test::ReadFile(trace).find("start-up done") != std::string::npos; }, 20000));
        test::WaitFor([] { return false; }, 100);
        ASSERT_TRUE(engine.running());
        ASSERT_TRUE(engine.signal(sig));
        EXPECT_TRUE(test::WaitFor([&] { return !engine.running(); }, 5000));
        EXPECT_EQ(engine.stop(), 128 + sig);
        EXPECT_EQ(test::VarValues(test::ReadFile(vars), 1000), "1");
    }
}

}  // namespace
}  // namespace kr
