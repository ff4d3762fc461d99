// The engine killed in the middle of saving: a game saves two alternating versions of its
// state (variables, a whole array, a picture layer) as fast as it can, and the krengine
// process is killed with SIGKILL at random instants. After every kill the save file must be
// one complete version, and whatever temporary file a kill leaves behind must never be taken
// for a save and must be replaced by the next save.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "files/save_format.h"
#include "graphics/picture_save.h"
#include "krcom/run_game.h"

namespace kr {
namespace {

namespace fs = std::filesystem;

constexpr int kPictureW = 480, kPictureH = 320;  // noise, so that compression takes a while
constexpr int kArrayLength = 20000;

// Each pass of the loop saves version v = n % 2 + 1: the counter n, array ta (all 1) or tb
// (all 2), layer pa or pb (the noise pictures of that version) and the text "one" or "two".
// A run goes on counting from the save it finds.
constexpr const char* kSavingGame = R"(
INT n = 0, v = 0, ta[20000] = 1, tb[20000] = 2, found = 0
STR note = ""
*SYSTEM_START
FILEINFO FILE="save/kill.sd" EXIST VAR=found
IF found
    LOADDATA FILE="kill" NO=1 VAR=n
ENDIF
LAYER NAME="pa" FILE="noise1.png" ORDER=1 VISIBLE=0
LAYER NAME="pb" FILE="noise2.png" ORDER=2 VISIBLE=0
LOOP
    n += 1
    v = n % 2 + 1
    IF v == 1
        note = "one"
        SAVEDATA NO=2 VAR=ta[]
        SAVEDATA NO=3 LAYER="pa"
    ELSE
        note = "two"
        SAVEDATA NO=2 VAR=tb[]
        SAVEDATA NO=3 LAYER="pb"
    ENDIF
    SAVEDATA NO=1 VAR=n
    SAVEDATA NO=4 VAR=note FILE="kill"
    WAIT 1
NEXT
)";

std::vector<uint8_t> NoisePixels(uint32_t seed) {
    std::vector<uint8_t> bgra(size_t(kPictureW) * kPictureH * 4);
    std::mt19937 random(seed);
    for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = (i % 4 == 3) ? 0xFF : static_cast<uint8_t>(random());
    return bgra;
}

// What tells one version of a file from the next: its inode (a save replaces the file by
// another, whose number may be one used before) and its modification time. Zeros when absent.
std::pair<ino_t, int64_t> Version(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {0, 0};
    return {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

int64_t Le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int b = 0; b < 8; ++b) v |= uint64_t(p[b]) << (8 * b);
    return static_cast<int64_t>(v);
}

// The payload of record `number`, or an empty vector with a test failure.
std::vector<uint8_t> Payload(const std::vector<uint8_t>& file, const SaveIndex& index, uint32_t number) {
    SaveRecordView record;
    std::vector<uint8_t> payload;
    EXPECT_EQ(FindSaveRecord(file, index, number, record), kSaveOk) << "record " << number;
    EXPECT_EQ(InflateSaveRecord(record, payload), kSaveOk) << "record " << number;
    return payload;
}

// The counter of the save whose version (1 or 2) every record of the file agrees on, or 0 with
// the failures.
int64_t ConsistentSave(const std::vector<uint8_t>& file, const std::vector<uint8_t> (&pictures)[2]) {
    SaveIndex index;
    if (ParseSaveIndex(file, index) != kSaveOk || index.recordCount != 4) {
        ADD_FAILURE() << "no complete save file";
        return 0;
    }
    StoredVariable counter, array, note;
    StoredPicture picture;
    const auto p1 = Payload(file, index, 1), p2 = Payload(file, index, 2), p3 = Payload(file, index, 3),
               p4 = Payload(file, index, 4);
    if (ParseVariablePayload(p1, counter) != kSaveOk || counter.data.size() != 8 ||
        ParseVariablePayload(p2, array) != kSaveOk || ParsePicturePayload(p3, picture) != kSaveOk ||
        ParseVariablePayload(p4, note) != kSaveOk) {
        ADD_FAILURE() << "a record does not parse";
        return 0;
    }
    const int64_t n = Le64(counter.data.data());
    const int v = static_cast<int>(n % 2 + 1);
    EXPECT_EQ(array.dimCount, 1u);
    EXPECT_EQ(array.dims[0], uint32_t(kArrayLength));
    EXPECT_EQ(array.data.size(), size_t(kArrayLength) * 8);
    bool arrayMatches = array.data.size() == size_t(kArrayLength) * 8;
    for (size_t i = 0; arrayMatches && i < array.data.size(); i += 8) arrayMatches = Le64(&array.data[i]) == v;
    EXPECT_TRUE(arrayMatches) << "the array is not version " << v;
    const auto& expected = pictures[v - 1];
    EXPECT_TRUE(picture.width == kPictureW && picture.height == kPictureH && picture.pixels.size() == expected.size() &&
                std::memcmp(picture.pixels.data(), expected.data(), expected.size()) == 0)
        << "the picture is not version " << v;
    const std::string text(note.data.begin() + std::min<size_t>(4, note.data.size()), note.data.end());
    EXPECT_EQ(text, v == 1 ? "one" : "two");
    return ::testing::Test::HasFailure() ? 0 : n;
}

class SaveKill : public ::testing::Test {
protected:
    void SetUp() override {
        for (int v = 0; v < 2; ++v) {
            pictures_[v] = NoisePixels(100 + v);
            std::vector<uint8_t> png;
            ASSERT_TRUE(EncodePng(pictures_[v].data(), kPictureW, kPictureH, kPictureW * 4, png));
            files_["noise" + std::to_string(v + 1) + ".png"] = std::string(png.begin(), png.end());
        }
        auto compiled = test::CompileGame(dir_.path(), {{"main.krs", kSavingGame}});
        ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
        for (const auto& [name, bytes] : files_) test::WriteFile(game() / name, bytes);
    }
    fs::path game() const { return dir_ / "game"; }
    fs::path saveFile() const { return game() / "save" / "kill.sd"; }
    fs::path temporary() const { return game() / "save" / "kill.sd.tmp"; }
    std::vector<uint8_t> read(const fs::path& path) const {
        std::string bytes = test::ReadFile(path);
        return {bytes.begin(), bytes.end()};
    }
    std::vector<std::string> engineArgs() const { return {game().string(), "--headless", "--frames", "100000000"}; }
    std::vector<std::string> engineEnv() const { return {"XDG_RUNTIME_DIR=" + dir_.path().string()}; }

    test::TempDir dir_;
    std::vector<uint8_t> pictures_[2];
    std::map<std::string, std::string> files_;
};

TEST_F(SaveKill, EngineKilledWhileSavingLeavesOneCompleteVersion) {
    constexpr int kRounds = 250;
    std::mt19937 random(2024);
    int seen[3] = {0, 0, 0};  // kills that found version 1 and 2 (at 1 and 2)
    int temporariesLeft = 0;
    std::set<int64_t> counters;
    for (int round = 0; round < kRounds; ++round) {
        const auto before = Version(saveFile());
        test::BackgroundProcess engine(KR_ENGINE_EXE, engineArgs(), engineEnv());
        ASSERT_TRUE(engine.started());
        // Once this run has replaced the file, it saves every frame: the kill lands anywhere
        // in the saves that follow, however long the start took.
        ASSERT_TRUE(test::WaitFor([&] { return Version(saveFile()) != before || !engine.running(); }, 30000))
            << "the engine saved nothing in round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        ASSERT_TRUE(engine.running()) << "the engine ended by itself in round " << round;
        engine.signal(SIGKILL);
        engine.stop();
        ASSERT_TRUE(fs::exists(saveFile())) << "the save file vanished in round " << round;
        const int64_t n = ConsistentSave(read(saveFile()), pictures_);
        ASSERT_NE(n, 0) << "round " << round;
        ++seen[n % 2 + 1];
        counters.insert(n);
        temporariesLeft += fs::exists(temporary());
    }
    // The kills met both versions, saves at many points of a run, and often a save being
    // written (its temporary file still there): they did land in the middle of saves.
    EXPECT_GT(seen[1], kRounds / 10);
    EXPECT_GT(seen[2], kRounds / 10);
    EXPECT_GT(counters.size(), size_t(kRounds / 5));
    EXPECT_GT(temporariesLeft, kRounds / 25);
    std::cout << "kills: " << seen[1] << " and " << seen[2] << " found versions 1 and 2, " << counters.size() << " different saves, " << temporariesLeft
              << " with a temporary file left\n";
}

// A temporary file left by a kill (here: a cut-off save of other content) is neither loaded
// nor kept: names given to LOADDATA always end in .sd, and the next save replaces it.
TEST_F(SaveKill, ATemporaryLeftByAKillIsNeverLoadedAndTheNextSaveReplacesIt) {
    fs::create_directories(saveFile().parent_path());
    std::vector<uint8_t> stale;
    std::vector<std::vector<uint8_t>> slots(kSaveSlots);
    ASSERT_TRUE(BuildSaveRecord(kSaveVariable, std::vector<uint8_t>(20, 7), slots[0]));
    ASSERT_EQ(ComposeSaveFile({}, slots, stale), kSaveOk);
    stale.resize(stale.size() - 5);
    test::WriteFile(temporary(), std::string(stale.begin(), stale.end()));

    // Loading "kill.sd.tmp" means kill.sd.tmp.sd: the stale temporary is not found.
    test::TempDir other;
    test::GameOptions options;
    options.files["save/kill.sd.tmp"] = std::string(stale.begin(), stale.end());
    auto loaded = test::RunGameIn(
        other, {{"main.krs", "INT n = 0\n*SYSTEM_START\nLOADDATA FILE=\"kill.sd.tmp\" NO=1 VAR=n\nEND\n"}}, options);
    EXPECT_NE(loaded.result.err.find("error 102100"), std::string::npos) << loaded.result.err;
    EXPECT_NE(loaded.result.err.find("kill.sd.tmp.sd"), std::string::npos) << loaded.result.err;

    // The saving game, stopped after its first frames: the temporary is gone, the save complete.
    auto run = test::RunProgram(KR_ENGINE_EXE, {game().string(), "--headless", "--frames", "3"}, engineEnv());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(fs::exists(temporary()));
    EXPECT_NE(ConsistentSave(read(saveFile()), pictures_), 0);
}

}  // namespace
}  // namespace kr
