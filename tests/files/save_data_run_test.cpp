// The save data commands run from compiled scripts: a game saves, ends and a later run loads
// what it saved; the error numbers of every refused step; the file on disk afterwards.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/save_format.h"
#include "graphics/picture_save.h"
#include "krcom/run_game.h"

namespace kr {
namespace {

using test::VarValues;

// One game folder whose save folder lasts across runs of differently compiled scripts.
class SaveGame {
public:
    // Holds the outcome of one compile-and-run: the process result, and the variable dump text,
    // which is empty if the compile failed or no dump was written.
    struct Run {
        test::RunResult result;
        std::string vars;
    };
    Run run(const std::string& script, int frames = 5) {
        Run r;
        r.result = test::CompileGame(dir_.path(), {{"main.krs", script}});
        // A failed compile returns with the compiler's result and no engine run.
        if (r.result.exitCode != 0) return r;
        const auto vars = dir_ / "vars.json";
        // Removes the last run's dump so that a run writing none leaves vars empty instead of
        // stale.
        std::filesystem::remove(vars);
        r.result = test::RunProgram(KR_ENGINE_EXE,
                                    {game().string(), "--headless", "--frames", std::to_string(frames), "--dump-vars",
                                     vars.string()},
                                    {"XDG_RUNTIME_DIR=" + dir_.path().string()});
        if (std::filesystem::exists(vars)) r.vars = test::ReadFile(vars);
        return r;
    }
    std::filesystem::path game() const { return dir_ / "game"; }
    std::vector<uint8_t> saveFile(const std::string& name) const {
        std::string bytes = test::ReadFile(game() / "save" / name);
        return {bytes.begin(), bytes.end()};
    }

private:
    // Lasts as long as the SaveGame object, so the save folder written by one run is still there
    // for the next.
    test::TempDir dir_;
};

bool Reported(const SaveGame::Run& run, int number) {
    // Matches on stderr only, so an error number printed elsewhere does not count.
    return run.result.err.find("error " + std::to_string(number)) != std::string::npos;
}

TEST(SaveDataRun, SavedVariablesAndLayerComeBackAfterARestart) {
    SaveGame game;
    std::vector<uint8_t> bgra = {0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<uint8_t> png;
    // Three by two BGRA pixels with a 12-byte row stride. Pixel (1,0) is B 0x40, G 0x50, R 0x60, A
    // 0x80.
    ASSERT_TRUE(EncodePng(bgra.data(), 3, 2, 12, png));
    test::WriteFile(game.game() / "pic.png", std::string(png.begin(), png.end()));
    auto saved = game.run(R"(
INT n = 7, table[2, 3] = 0
FLOAT f = 2.5
STR names[3] = ""
*SYSTEM_START
table[1, 2] = -9
names[1] = "はな"
names[2] = "b"
LAYER NAME="thumb" FILE="pic.png" ORDER=1
SAVEDATA NO=1 VAR=n
SAVEDATA NO=2 VAR=table[]
SAVEDATA NO=3 VAR=f
SAVEDATA NO=4 VAR=names[]
SAVEDATA NO=5 VAR=names[1]
SAVEDATA NO=6 LAYER="thumb" FILE="Slot1"
END
)");
    ASSERT_EQ(saved.result.exitCode, 0) << saved.result.err;
    ASSERT_TRUE(std::filesystem::exists(game.game() / "save" / "slot1.sd"));
    // No .tmp file is left behind once the write finishes.
    EXPECT_FALSE(std::filesystem::exists(game.game() / "save" / "slot1.sd.tmp"));

    auto loaded = game.run(R"(
INT n = 0, table[2, 3] = 1, w = 0, h = 0, px = 0
FLOAT f = 0
STR names[3] = "x", one[4] = "", empty = ""
*SYSTEM_START
LAYER NAME="thumb" FILE="pic.png" X=5 ORDER=2
LOADDATA FILE="SLOT1.sd" NO=1 VAR=n
LOADDATA FILE="slot1" NO=2 VAR=table[]
LOADDATA FILE="slot1" NO=3 VAR=f
LOADDATA FILE="slot1" NO=4 VAR=names[]
LOADDATA FILE="slot1" NO=5 VAR=one[3]
LOADDATA FILE="slot1" NO=6 LAYER="thumb"
LAYERGET NAME="thumb" WIDTH RESULT=w
LAYERGET NAME="thumb" HEIGHT RESULT=h
LAYERGET NAME="thumb" PIXEL PX=1 PY=0 RESULT=px
; an absent record is reported and the script goes on
LOADDATA FILE="slot1" NO=99 VAR=n
n += 100
END
)");
    ASSERT_EQ(loaded.result.exitCode, 0) << loaded.result.err;
    EXPECT_TRUE(Reported(loaded, 102110));
    EXPECT_EQ(VarValues(loaded.vars, 1000), "107");
    // Variables are numbered from 1000 in declaration order, INT before FLOAT before STR; table[1,
    // 2] is row-major index 5, the last of six.
    EXPECT_EQ(VarValues(loaded.vars, 1001), "0, 0, 0, 0, 0, -9");
    EXPECT_EQ(VarValues(loaded.vars, 1002), "3");  // width and height of the stored picture
    EXPECT_EQ(VarValues(loaded.vars, 1003), "2");
    // The pixel reads as R<<16 | G<<8 | B, which is 0x605040, with alpha left out.
    EXPECT_EQ(VarValues(loaded.vars, 1004), std::to_string(0x605040));
    EXPECT_EQ(VarValues(loaded.vars, 1005), "2.5");
    EXPECT_EQ(VarValues(loaded.vars, 1006), "\"\", \"はな\", \"b\"");
    EXPECT_EQ(VarValues(loaded.vars, 1007), "\"\", \"\", \"\", \"はな\"");
}

TEST(SaveDataRun, AppendAndRewriteOnDisk) {
    SaveGame game;
    auto run = game.run(R"(
INT a = 3, b = 5, c = 7
*SYSTEM_START
SAVEDATA NO=3 VAR=a
SAVEDATA NO=5 VAR=b FILE="f"
SAVEDATA NO=7 VAR=c FILE="f"
a = 33
SAVEDATA NO=3 VAR=a FILE="f"
END
)");
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    std::vector<uint8_t> file = game.saveFile("f.sd");
    SaveIndex index;
    ASSERT_EQ(ParseSaveIndex(file, index), kSaveOk);
    EXPECT_EQ(index.recordCount, 3u);
    // positions is indexed by record number minus one. Rewriting record 3 keeps it at the first
    // record position, right after the index.
    EXPECT_EQ(index.positions[2], kSaveFirstBlock + 4);  // 3 rewritten in place, still first
    // Records 5 and 7 were appended in the order they were saved.
    EXPECT_LT(index.positions[4], index.positions[6]);
}

TEST(SaveDataRun, RefusedStepsReportTheirNumbers) {
    struct Case {
        const char* what;
        const char* script;
        int error;
        int exitCode;
    } cases[] = {
        {"slot already full", "SAVEDATA NO=4 VAR=i\nSAVEDATA NO=4 VAR=i\n", 102170, 2},
        {"separator", "SAVEDATA NO=1 VAR=i FILE=\"a/b\"\n", 102150, 2},
        {"dot dot", "SAVEDATA NO=1 VAR=i FILE=\"..\"\n", 102150, 2},
        {"long name", "SAVEDATA NO=1 VAR=i FILE=\"abcdefghijklmnopqrstuvwxyz0123456\"\n", 102160, 2},
        {"no variable and no layer", "SAVEDATA NO=1 FILE=\"x\"\n", 108010, 2},
        {"missing layer", "SAVEDATA NO=1 LAYER=\"none\" FILE=\"x\"\n", 101250, 2},
        {"missing file", "LOADDATA FILE=\"none\" NO=1 VAR=i\n", 102100, 2},
        {"bad magic", "LOADDATA FILE=\"magic\" NO=1 VAR=i\n", 108030, 2},
        {"bad version", "LOADDATA FILE=\"version\" NO=1 VAR=i\n", 108040, 2},
        {"bad magic on save", "SAVEDATA NO=1 VAR=i FILE=\"magic\"\n", 108030, 2},
        {"type", "SAVEDATA NO=1 VAR=i FILE=\"t\"\nLOADDATA FILE=\"t\" NO=1 VAR=s\n", 102120, 2},
        {"dimension count", "SAVEDATA NO=1 VAR=arr[] FILE=\"t\"\nLOADDATA FILE=\"t\" NO=1 VAR=arr[1]\n", 108080, 2},
        {"dimension size", "SAVEDATA NO=1 VAR=arr[] FILE=\"t\"\nLOADDATA FILE=\"t\" NO=1 VAR=arr4[]\n", 108090, 2},
        {"picture into variable", "SAVEDATA NO=1 LAYER=\"p\" FILE=\"t\"\nLOADDATA FILE=\"t\" NO=1 VAR=i\n", 108050, 2},
        {"variable into layer", "SAVEDATA NO=1 VAR=i FILE=\"t\"\nLOADDATA FILE=\"t\" NO=1 LAYER=\"p\"\n", 108100, 2},
        {"damaged file", "LOADDATA FILE=\"lies\" NO=1 VAR=i\n", 108060, 2},
    };
    for (const Case& c : cases) {
        SaveGame game;
        std::filesystem::create_directories(game.game() / "save");
        std::string header(kSaveFirstBlock, '\0');
        // This header is accepted when loaded. version.sd differs from it only in its fifth byte,
        // and magic.sd only in its first four.
        header.replace(0, 8, std::string("KRSD\x38\x01\0\0", 8));
        test::WriteFile(game.game() / "save" / "version.sd", std::string("KRSD\x37\x01\0\0", 8) + header.substr(8));
        test::WriteFile(game.game() / "save" / "magic.sd", "KRSX" + header.substr(4));
        std::string lies = header;
        lies[16] = 0x20;  // record 1 at position 32, inside the index
        test::WriteFile(game.game() / "save" / "lies.sd", lies);
        std::vector<uint8_t> png;
        const uint8_t pixel[4] = {1, 2, 3, 255};
        ASSERT_TRUE(EncodePng(pixel, 1, 1, 4, png));
        test::WriteFile(game.game() / "p.png", std::string(png.begin(), png.end()));
        auto run = game.run(std::string("INT i = 1, arr[3] = 0, arr4[4] = 0\nSTR s = \"\"\n*SYSTEM_START\n"
                                        "LAYER NAME=\"p\" FILE=\"p.png\" ORDER=1\n") +
                            c.script + "END\n");
        EXPECT_EQ(run.result.exitCode, c.exitCode) << c.what << "\n" << run.result.err;
        EXPECT_TRUE(Reported(run, c.error)) << c.what << "\n" << run.result.err;
    }
}

TEST(SaveDataRun, ClearEmptiesThePendingSlots) {
    SaveGame game;
    auto run = game.run(R"(
INT i = 4
*SYSTEM_START
SAVEDATA NO=2 VAR=i
SAVEDATACLEAR
SAVEDATA NO=2 VAR=i
NOP71
SAVEDATA FILE="c"
END
)");
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    SaveIndex index;
    auto file = game.saveFile("c.sd");
    ASSERT_EQ(ParseSaveIndex(file, index), kSaveOk);
    // Only the second record 2 reaches c.sd.
    EXPECT_EQ(index.recordCount, 1u);
}

TEST(SaveDataRun, FailedSaveReports102140AndKeepsTheOldFile) {
    SaveGame game;
    auto first = game.run("INT i = 1\n*SYSTEM_START\nSAVEDATA NO=1 VAR=i FILE=\"r\"\nEND\n");
    ASSERT_EQ(first.result.exitCode, 0) << first.result.err;
    const auto before = game.saveFile("r.sd");
    // A folder where the temporary file would go makes the write fail, even for root.
    std::filesystem::create_directory(game.game() / "save" / "r.sd.tmp");
    auto second = game.run("INT i = 2\n*SYSTEM_START\nSAVEDATA NO=1 VAR=i FILE=\"r\"\nEND\n");
    EXPECT_EQ(second.result.exitCode, 2);
    EXPECT_TRUE(Reported(second, 102140)) << second.result.err;
    // The failed save leaves the earlier file exactly as it was.
    EXPECT_EQ(game.saveFile("r.sd"), before);
    std::filesystem::remove(game.game() / "save" / "r.sd.tmp");

    auto third = game.run("INT i = 3\n*SYSTEM_START\nSAVEDATA NO=1 VAR=i FILE=\"r\"\nEND\n");
    EXPECT_EQ(third.result.exitCode, 0) << third.result.err;
    EXPECT_NE(game.saveFile("r.sd"), before);
    // Once the folder is gone the save goes through, changes r.sd and leaves no temporary file.
    EXPECT_FALSE(std::filesystem::exists(game.game() / "save" / "r.sd.tmp"));
}

}  // namespace
}  // namespace kr
