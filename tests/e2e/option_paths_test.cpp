// Files named on the command line are checked before the run: an output that cannot be
// created and an input that cannot be read are refused with exit code 1, and an output that
// fails to be written at the end does not end the run as a success.
#include <gtest/gtest.h>
#include <unistd.h>

#include "krcom/run_game.h"
#include "test_support.h"

namespace kr {
namespace {

namespace fs = std::filesystem;

const char* const kGame = "INT a = 7\n*SYSTEM_START\nWAIT 1\nEND\n";

test::GameRun RunWith(std::vector<std::string> args) {
    test::GameOptions options;
    options.frames = 3;
    options.args = std::move(args);
    return test::RunGame(kGame, options);
}

// Paths no output can be created at, each with the reason the message gives.
std::vector<std::pair<std::string, std::string>> UnusableOutputs(const test::TempDir& dir) {
    test::WriteFile(dir / "plain", "x");
    std::vector<std::pair<std::string, std::string>> paths = {
        {dir.path().string(), "it is a folder"},
        {(dir / "missing/out.bin").string(), "does not exist"},
        {(dir / "plain/out.bin").string(), "does not exist"},
    };
    // A file no one may write, not even root.
    if (fs::exists("/sys/kernel/notes")) paths.emplace_back("/sys/kernel/notes", "no right to write");
    if (geteuid() != 0) {
        fs::create_directories(dir / "locked");
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        paths.emplace_back((dir / "locked/out.bin").string(), "no right to write");
    }
    return paths;
}

TEST(OptionPaths, UnusableOutputsAreRefusedBeforeTheRun) {
    test::TempDir dir;
    for (const char* option : {"--screenshot", "--dump-vars", "--trace", "--audio-out"}) {
        for (const auto& [path, reason] : UnusableOutputs(dir)) {
            SCOPED_TRACE(std::string(option) + " " + path);
            auto run = RunWith({option, path});
            EXPECT_EQ(run.result.exitCode, 1) << run.result.err;
            EXPECT_NE(run.result.err.find(std::string(option) + ": cannot write " + path + ": "), std::string::npos)
                << run.result.err;
            EXPECT_NE(run.result.err.find(reason), std::string::npos) << run.result.err;
        }
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "plain"));
}

TEST(OptionPaths, UnreadableInputIsRefused) {
    test::TempDir dir;
    std::vector<std::pair<std::string, std::string>> cases = {
        {dir.path().string(), "it is a folder"},
        {(dir / "none.txt").string(), "there is no such file"},
    };
    if (geteuid() != 0) {
        test::WriteFile(dir / "secret.txt", "1 key down RETURN\n");
        fs::permissions(dir / "secret.txt", fs::perms::none);
        cases.emplace_back((dir / "secret.txt").string(), "no right to read it");
    }
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        auto run = RunWith({"--input", path});
        EXPECT_EQ(run.result.exitCode, 1) << run.result.err;
        EXPECT_NE(run.result.err.find("--input: cannot read " + path + ": " + reason), std::string::npos)
            << run.result.err;
    }
}

TEST(OptionPaths, UsableOutputsAreWrittenAndExistingFilesReplaced) {
    test::TempDir dir;
    test::WriteFile(dir / "old.json", std::string(100000, 'x'));
    auto run = RunWith({"--dump-vars", (dir / "old.json").string(), "--trace", (dir / "trace.txt").string()});
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(test::VarValues(test::ReadFile(dir / "old.json"), 1000), "7");
    EXPECT_NE(test::ReadFile(dir / "trace.txt").find("game folder"), std::string::npos);
}

TEST(OptionPaths, AWriteThatFailsAtTheEndIsNotASuccess) {
    // /dev/full opens for writing, then every write fails.
    ASSERT_TRUE(fs::exists("/dev/full"));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--dump-vars", "/dev/full"}, "cannot write the variables to /dev/full"},
        {{"--screenshot", "/dev/full"}, "cannot write the screenshot /dev/full"},
        {{"--trace", "/dev/full"}, "the trace file /dev/full is incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto run = RunWith(c.args);
        EXPECT_EQ(run.result.exitCode, 1) << run.result.err;
        EXPECT_NE(run.result.err.find(c.message), std::string::npos) << run.result.err;
    }
}

}  // namespace
}  // namespace kr
