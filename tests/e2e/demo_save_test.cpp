// The demo's save point: S saves the scene, the clock and a thumbnail into save/demo.sd, and a
// later run loads them back with L.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/save_format.h"
#include "test_support.h"

namespace kr {
namespace {

namespace fs = std::filesystem;

test::RunResult RunDemo(const test::TempDir& dir, const std::string& input) {
    test::WriteFile(dir / "input.txt", input);
    return test::RunProgram(KR_ENGINE_EXE,
                            {(dir / "demo").string(), "--headless", "--frames", "20", "--input",
                             (dir / "input.txt").string()},
                            {"XDG_RUNTIME_DIR=" + dir.path().string()});
}

TEST(DemoSave, SavesAndLoadsAfterARestart) {
    test::TempDir dir;
    fs::copy(fs::path(KR_BINARY_DIR) / "demo", dir / "demo", fs::copy_options::recursive);
    fs::remove_all(dir / "demo" / "save");
    auto saved = RunDemo(dir, "10 key down S\n11 key up S\n");
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    const std::string bytes = test::ReadFile(dir / "demo" / "save" / "demo.sd");
    const std::vector<uint8_t> file(bytes.begin(), bytes.end());
    SaveIndex index;
    ASSERT_EQ(ParseSaveIndex(file, index), kSaveOk);
    for (uint32_t k : {1u, 2u, 3u, 9u}) EXPECT_NE(index.positions[k - 1], 0u) << k;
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
    EXPECT_EQ(again.recordCount, 4u);
}

}  // namespace
}  // namespace kr
