// The demo's save point: S saves the scene, the line of dialogue, the clock and a thumbnail into
// save/demo.sd, and a later run loads them back with L and goes back to the saved scene.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "files/save_format.h"
#include "test_support.h"

namespace kr {
namespace {

namespace fs = std::filesystem;

test::RunResult RunDemo(const test::TempDir& dir, const std::string& input, int frames = 20,
                        const std::string& vars = {}) {
    test::WriteFile(dir / "input.txt", input);
    std::vector<std::string> args = {(dir / "demo").string(), "--headless", "--frames", std::to_string(frames),
                                     "--input", (dir / "input.txt").string()};
    if (!vars.empty()) args.insert(args.end(), {"--dump-vars", vars});
    return test::RunProgram(KR_ENGINE_EXE, args, {"XDG_RUNTIME_DIR=" + dir.path().string()});
}

// The value of the one-element variable `name` in a --dump-vars file.
std::string Var(const fs::path& vars, const std::string& name) {
    const std::string json = test::ReadFile(vars);
    std::smatch m;
    std::regex re("\"name\": \"" + name + "\"[^}]*\"values\": \\[([^\\]]*)\\]");
    return std::regex_search(json, m, re) ? m[1].str() : "<missing>";
}

TEST(DemoSave, SavesAndLoadsAfterARestart) {
    test::TempDir dir;
    test::CopyDemo(dir);
    auto saved = RunDemo(dir, "10 key down S\n11 key up S\n");
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    const std::string bytes = test::ReadFile(dir / "demo" / "save" / "demo.sd");
    const std::vector<uint8_t> file(bytes.begin(), bytes.end());
    SaveIndex index;
    ASSERT_EQ(ParseSaveIndex(file, index), kSaveOk);
    for (uint32_t k : {1u, 2u, 3u, 4u, 9u}) EXPECT_NE(index.positions[k - 1], 0u) << k;
    SaveRecordView record;
    std::vector<uint8_t> payload;
    StoredPicture thumbnail;
    ASSERT_EQ(FindSaveRecord(file, index, 3, record), kSaveOk);
    ASSERT_EQ(InflateSaveRecord(record, payload), kSaveOk);
    ASSERT_EQ(ParsePicturePayload(payload, thumbnail), kSaveOk);
    EXPECT_EQ(thumbnail.width, 160);
    EXPECT_EQ(thumbnail.height, 120);

    auto loaded = RunDemo(dir, "10 key down L\n11 key up L\n");
    EXPECT_EQ(loaded.exitCode, 0) << loaded.err;
    EXPECT_EQ(loaded.err.find("error"), std::string::npos) << loaded.err;
    // The restart wrote its own record and kept the player's.
    const std::string after = test::ReadFile(dir / "demo" / "save" / "demo.sd");
    SaveIndex again;
    ASSERT_EQ(ParseSaveIndex(std::vector<uint8_t>(after.begin(), after.end()), again), kSaveOk);
    EXPECT_EQ(again.recordCount, 5u);
}

// Saved in the room at the second line of dialogue; after a restart, L on the title goes back
// into the room, where the second line types itself and waits for its click.
TEST(DemoSave, LoadOnTheTitleReturnsToTheSavedSceneAndLine) {
    test::TempDir dir;
    test::CopyDemo(dir);
    // A click that skips the opening movie, START, a click that shows the rest of the first
    // line, one that goes on to the second, S.
    auto saved = RunDemo(dir,
                         "2 mouse down left\n3 mouse up left\n10 mouse move 320 385\n20 mouse down left\n22 mouse up left\n100 mouse down left\n"
                         "101 mouse up left\n120 mouse down left\n121 mouse up left\n200 key down S\n201 key up S\n",
                         220, (dir / "saved.json").string());
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    ASSERT_EQ(Var(dir / "saved.json", "scene"), "1");
    ASSERT_EQ(Var(dir / "saved.json", "storyLine"), "2");

    // Without L the restarted demo stays on the title.
    auto idle = RunDemo(dir, "", 250, (dir / "idle.json").string());
    ASSERT_EQ(idle.exitCode, 0) << idle.err;
    EXPECT_EQ(Var(dir / "idle.json", "scene"), "0");

    auto loaded = RunDemo(dir, "2 mouse down left\n3 mouse up left\n10 key down L\n11 key up L\n", 250,
                          (dir / "loaded.json").string());
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    EXPECT_EQ(loaded.err.find("error"), std::string::npos) << loaded.err;
    EXPECT_EQ(Var(dir / "loaded.json", "scene"), "1");
    EXPECT_EQ(Var(dir / "loaded.json", "storyLine"), "2");
    EXPECT_EQ(Var(dir / "loaded.json", "waiting"), "1");  // the line is shown whole
}

}  // namespace
}  // namespace kr
