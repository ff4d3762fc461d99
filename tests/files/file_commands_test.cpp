// The file, registry and clipboard commands run from compiled scripts in headless games: text
// tables, FILEOP's steps and their order, FILEINFO, REGREAD, the clipboard, OPEN/RUN in the
// trace, and the path rule that keeps every command inside the game's folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/virtual_display.h"
#include "files/pack_writer.h"
#include "graphics/picture_decode.h"
#include "graphics/picture_save.h"
#include "krcom/run_game.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::GameOptions;
using test::RunGame;
using test::RunGameIn;
using test::TempDir;
using test::VarInts;
using test::VarValues;

// A PNG of width x height, every pixel `argb`.
std::string Png(int width, int height, uint32_t argb) {
    // Expands one ARGB value into BGRA bytes for every pixel. For example, 0xFF2040C0 becomes C0
    // 40 20 FF, and the rows are packed with a stride of width*4.
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = argb & 0xFF;
        bgra[i + 1] = (argb >> 8) & 0xFF;
        bgra[i + 2] = (argb >> 16) & 0xFF;
        bgra[i + 3] = argb >> 24;
    }
    std::vector<uint8_t> out;
    EXPECT_TRUE(EncodePng(bgra.data(), width, height, width * 4, out));
    return std::string(out.begin(), out.end());
}

// Builds a pack image in memory from name and content pairs so a test can write it as a .kpf file.
std::string PackOf(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<PackImageFile> entries;
    for (const auto& [name, bytes] : files)
        entries.push_back(PackImageFile{name, std::vector<uint8_t>(bytes.begin(), bytes.end()), false});
    std::vector<uint8_t> image = BuildPackImage(entries);
    return std::string(image.begin(), image.end());
}

// Reads a whole file as bytes so saved pictures can be compared or decoded.
std::vector<uint8_t> Bytes(const fs::path& path) {
    std::string s = test::ReadFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(FileCommands, TextLoadAndCountReadLooseAndPackedTables) {
    GameOptions options;
    options.frames = 2;
    // The table has CRLF line ends, a space after a comma and a quoted field that holds a comma.
    // One table is loose under data/, and one sits in a pack.
    options.files["data/table.csv"] = "name, hp\r\n\"Slime, blue\",3\r\n";
    options.files["data.kpf"] = PackOf({{"packed.csv", "x,y,z"}});
    auto run = RunGame(R"(
STR t[6] = "-", p[2] = "-"
INT n[3] = -1
*SYSTEM_START
TEXTLOAD FILE="DATA/Table.CSV" VAR=t[3]
TEXTCOUNT FILE="data\\table.csv" COUNT VAR=n[0]
TEXTLOAD FILE="packed.csv" VAR=p[]
TEXTCOUNT FILE="packed.csv" COUNT VAR=n[1]
TEXTCOUNT FILE="packed.csv" VAR=n[2]
END
)",
                       options);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // From element 0 whatever element is named; the final line end leaves one empty line.
    EXPECT_EQ(VarValues(run.vars, 1000), R"("name", "hp", "\"Slime, blue\"", "3", "", "-")");
    EXPECT_EQ(VarValues(run.vars, 1001), R"("x", "y")");  // the third field is dropped
    // With COUNT the loose table gives 4 and the packed one 3. Without COUNT, n[2] keeps its
    // initial -1.
    EXPECT_EQ(VarInts(run.vars, 1002), (std::vector<int64_t>{4, 3, -1}));
}

TEST(FileCommands, TextLoadErrors) {
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"STR t[2]\n*SYSTEM_START\nTEXTLOAD FILE=\"missing.csv\" VAR=t[]\n", "error 104060"},
        {"INT t[2]\n*SYSTEM_START\nTEXTLOAD FILE=\"a.csv\" VAR=t[]\n", "error 101140"},
        {"STR t[2]\n*SYSTEM_START\nTEXTLOAD FILE=\"..\\\\game\\\\a.csv\" VAR=t[]\n", "error 104010"},
        {"INT n\n*SYSTEM_START\nTEXTCOUNT FILE=\"/etc/passwd\" COUNT VAR=n\n", "error 104010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        GameOptions options;
        options.frames = 2;
        options.files["a.csv"] = "a,b";
        auto run = RunGame(c.script, options);
        EXPECT_EQ(run.result.exitCode, 2) << run.result.err;
        EXPECT_NE(run.result.err.find(c.error), std::string::npos) << run.result.err;
    }
}

// A 3x2 layer whose pixels differ, saved as BMP, PNG and JPEG with the extension and quality rules.
TEST(FileCommands, SaveLayerAsBmpPngAndJpeg) {
    TempDir dir;
    GameOptions options;
    options.frames = 2;
    // All six pixels share one colour, so the BMP row order and the JPEG block layout do not
    // affect the byte checks.
    options.files["pic.png"] = Png(3, 2, 0xFF2040C0);
    auto run = RunGameIn(dir, {{"main.krs", R"(
*SYSTEM_START
LAYER NAME="a" FILE="pic" ORDER=1
FILEOP FOLDER="Shots" MAKEFOLDER
FILEOP LAYER="a" FILE="Shots/A" BMP=1
FILEOP LAYER="a" FILE="shots/b.PNG"
FILEOP LAYER="a" FILE="shots/c.png" JPG=1 BMP=1
FILEOP LAYER="a" FILE="shots/q0" JPG=1 QUALITY=0
FILEOP LAYER="a" FILE="shots/q1" JPG=1 QUALITY=1
FILEOP LAYER="a" FILE="shots/q90" JPG=1
FILEOP LAYER="a" FILE="shots/l20" QUALITY=20
FILEOP LAYER="a" FILE="shots/l9" PNG=1 QUALITY=9
END
)"}},
                         options);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    const fs::path shots = dir / "game/shots";
    // The folder was requested as "Shots" but is checked as "shots".
    ASSERT_TRUE(fs::is_directory(shots));  // created in lower case

    std::vector<uint8_t> bmp = Bytes(shots / "a.bmp");
    // Each 3-pixel row of 24-bit pixels takes 9 bytes, padded to 12. Two rows plus the 54-byte
    // header make 78 bytes, the file size checked next.
    ASSERT_EQ(bmp.size(), 54u + 2 * 12);  // rows of 9 bytes padded to 12
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(bmp[2], 78);   // file size
    EXPECT_EQ(bmp[10], 54);  // pixel offset
    EXPECT_EQ(bmp[14], 40);
    EXPECT_EQ(bmp[18], 3);   // width
    EXPECT_EQ(bmp[22], 2);   // height
    EXPECT_EQ(bmp[28], 24);  // bits per pixel
    // The first row holds three BGR pixels C0 40 20 followed by three zero bytes of padding.
    EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 54, bmp.begin() + 66),
              (std::vector<uint8_t>{0xC0, 0x40, 0x20, 0xC0, 0x40, 0x20, 0xC0, 0x40, 0x20, 0, 0, 0}));

    DecodedPicture png;
    // "shots/b.PNG" saves as b.png: a matching extension is lower-cased and not doubled.
    ASSERT_EQ(DecodePng(Bytes(shots / "b.png"), png), 0);  // not "b.png.png"
    EXPECT_EQ(png.width, 3);
    EXPECT_EQ(png.height, 2);
    EXPECT_EQ(png.row(1)[0], 0xC0);
    EXPECT_EQ(png.row(1)[2], 0x20);
    EXPECT_FALSE(fs::exists(shots / "b.png.png"));

    DecodedPicture jpeg;
    // When JPG=1 is given, the existing ".png" does not match the output kind, so ".jpg" is
    // appended.
    ASSERT_EQ(DecodeJpeg(Bytes(shots / "c.png.jpg"), jpeg), 0);  // JPG=1 wins over BMP=1
    EXPECT_EQ(jpeg.width, 3);
    // JPEG is lossy, so channel values are allowed within 12 of the source.
    EXPECT_NEAR(jpeg.row(0)[0], 0xC0, 12);
    EXPECT_NEAR(jpeg.row(0)[2], 0x20, 12);
    EXPECT_EQ(Bytes(shots / "q0.jpg"), Bytes(shots / "q1.jpg"));  // quality 0 is 1
    EXPECT_NE(Bytes(shots / "q1.jpg"), Bytes(shots / "q90.jpg"));
    // Without a format switch the layer saves as PNG. Any QUALITY above 9 saves the same as level
    // 9.
    EXPECT_EQ(Bytes(shots / "l20.png"), Bytes(shots / "l9.png"));  // level 20 is 9
}

TEST(FileCommands, FileCreateErrorIsPrintedAndTheGameGoesOn) {
    GameOptions options;
    options.frames = 5;
    options.files["pic.png"] = Png(2, 2, 0xFFFFFFFF);
    auto run = RunGame(R"(
INT after = 0
*SYSTEM_START
LAYER NAME="a" FILE="pic" ORDER=1
FILEOP LAYER="a" FILE="no-such-folder/x"
after = 1
END
)",
                       options);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // The failed save prints this message, and the script continues to the next line instead of
    // ending with an error.
    EXPECT_NE(run.result.err.find("File Create Error."), std::string::npos) << run.result.err;
    EXPECT_EQ(VarInts(run.vars, 1000), std::vector<int64_t>{1});
}

// Within one command: folders are made, then the copy is made, then deleting runs.
TEST(FileCommands, FolderCopyAndDeleteStepsInOrder) {
    TempDir dir;
    GameOptions options;
    options.frames = 2;
    options.files["src.txt"] = "payload";
    options.files["keep/inner.txt"] = "x";
    options.files["empty/.placeholder"] = "";
    auto run = RunGameIn(dir, {{"main.krs", R"(
*SYSTEM_START
FILEOP FILE="SRC.txt" COPYTO="New/Dir/Copy.TXT" FOLDER="New/Dir" MAKEFOLDER COPY DELETE
FILEOP FILE="keep" DELETE
FILEOP FOLDER="keep" DELETE
FILEOP FILE="empty/.placeholder" DELETE
FILEOP FOLDER="empty" DELETE
FILEOP FILE="new/dir/copy.txt" COPYTO="new/dir/copy.txt" COPY
END
)"}},
                         options);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    const fs::path game = dir / "game";
    // Copying a file onto its own name keeps its contents.
    EXPECT_EQ(test::ReadFile(game / "new/dir/copy.txt"), "payload");  // a copy onto itself keeps it
    EXPECT_FALSE(fs::exists(game / "src.txt"));
    EXPECT_TRUE(fs::is_directory(game / "new/dir"));  // not empty: it stays
    // The later FOLDER="keep" DELETE also leaves the folder, because inner.txt is still in it.
    EXPECT_TRUE(fs::exists(game / "keep/inner.txt"));  // FILE never removes a folder
    // Once its only file is deleted, the empty folder is removed by FOLDER DELETE.
    EXPECT_FALSE(fs::exists(game / "empty"));
}

TEST(FileCommands, CacheHidesDeletedAndReplacedLooseFiles) {
    GameOptions options;
    options.frames = 2;
    options.files["p.png"] = Png(4, 3, 0xFFFF0000);
    options.files["q.png"] = Png(4, 3, 0xFF00FF00);
    options.files["small.png"] = Png(2, 2, 0xFF0000FF);
    auto run = RunGame(R"(
INT r[6] = -1
*SYSTEM_START
FILEOP FILE="p" CACHECG=1
FILEOP FILE="q.png" CACHECG=4
FILEOP FILE="p.png" DELETE
FILEOP FILE="small.png" COPYTO="q.png" COPY
FILEINFO CG="p" EXIST VAR=r[0]
FILEINFO FILE="p.png" EXIST VAR=r[1]
LAYER NAME="a" FILE="p" ORDER=1
LAYERGET NAME="a" WIDTH RESULT=r[2]
LAYER NAME="b" FILE="q" ORDER=2
LAYERGET NAME="b" WIDTH RESULT=r[3]
FILEINFO FILE="p.png" SIZE VAR=r[4]
END
)",
                       options);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // The cache still reports p as existing and gives p and q their cached 4-pixel width, even
    // after p.png is deleted and q.png is overwritten by a 2-pixel picture. FILEINFO SIZE reports
    // 0 for the deleted p.png, and r[5] is never written.
    EXPECT_EQ(VarInts(run.vars, 1000), (std::vector<int64_t>{1, 1, 4, 4, 0, -1}));
}

TEST(FileCommands, CacheGroupsOutsideOneToFourAreRefused) {
    // Script cache groups run from 1 to 4. Groups 0, 5 and -1 each end the run with 101000.
    for (const char* group : {"0", "5", "-1"}) {
        SCOPED_TRACE(group);
        GameOptions options;
        options.frames = 2;
        options.files["p.png"] = Png(1, 1, 0xFFFFFFFF);
        auto run = RunGame(std::string("*SYSTEM_START\nFILEOP FILE=\"p\" CACHECG=") + group + "\n", options);
        EXPECT_EQ(run.result.exitCode, 2);
        EXPECT_NE(run.result.err.find("error 101000"), std::string::npos) << run.result.err;
    }
}

TEST(FileCommands, FileInfoPrecedenceExistenceAndSizes) {
    TempDir dir;
    ASSERT_EQ(test::CompileGame(dir.path(), {{"main.krs", R"(
INT r[12] = -1
FLOAT f = -1.0
STR program = "-"
*SYSTEM_START
FILEINFO FOLDER="sub" EXIST VAR=r[0]
FILEINFO FOLDER="sub" FILE="nothing.txt" EXIST VAR=r[1]
FILEINFO FILE="sub" CG="pic" EXIST VAR=r[2]
FILEINFO SOUND="pic" EXIST VAR=r[3]
FILEINFO FILE="packed.txt" EXIST VAR=r[4]
FILEINFO CG="packedpic" EXIST VAR=r[5]
FILEINFO FILE="Sub/Five.txt" SIZE VAR=r[6]
FILEINFO FILE="huge.bin" SIZE VAR=r[7]
FILEINFO FOLDER="sub" SIZE VAR=r[8]
FILEINFO CG="pic" SIZE VAR=r[9]
FILEINFO FILE="missing" SIZE VAR=r[10]
FILEINFO FILE="pic.png" EXIST VAR=f
FILEINFO FILE="pic.png" PROGRAM VAR=program
FILEINFO FILE="pic.png" PROGRAM VAR=r[11]
END
)"}}).exitCode,
              0);
    // These files are written after compiling, so at run time they exist only in the game folder
    // and its pack.
    const fs::path game = dir / "game";
    test::WriteFile(game / "sub/five.txt", "12345");
    test::WriteFile(game / "pic.png", Png(1, 1, 0xFFFFFFFF));
    test::WriteFile(game / "data.kpf", PackOf({{"packed.txt", "p"}, {"packedpic.png", Png(1, 1, 0xFF000000)}}));
    {
        test::WriteFile(game / "huge.bin", "");
        // Five GiB plus 7 bytes is a size that does not fit in 32 bits.
        fs::resize_file(game / "huge.bin", (uint64_t{5} << 30) + 7);  // sparse: no space is used
    }
    // The engine is run directly, headless for two frames, and dumps its variables to a JSON file.
    // XDG_RUNTIME_DIR points into the temporary folder.
    auto result = test::RunProgram(KR_ENGINE_EXE, {game.string(), "--headless", "--frames", "2", "--dump-vars",
                                                   (dir / "vars.json").string()},
                                   {"XDG_RUNTIME_DIR=" + dir.path().string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::string vars = test::ReadFile(dir / "vars.json");
    EXPECT_EQ(VarInts(vars, 1000),
              (std::vector<int64_t>{1, 0, 1, 0, 1, 1, 5, (int64_t{5} << 30) + 7, 0, 0, 0, 0}));
    // EXIST also writes into a FLOAT variable, which then reads 1.
    EXPECT_EQ(VarValues(vars, 1001), "1");
    EXPECT_EQ(VarValues(vars, 1002), "\"\"");  // a headless run asks no desktop database
}

TEST(FileCommands, FileInfoExistIntoATextVariableIsRefused) {
    auto run = RunGame("STR s\n*SYSTEM_START\nFILEINFO FOLDER=\"krbin\" EXIST VAR=s\n");
    EXPECT_EQ(run.result.exitCode, 2);
    // EXIST into a STR variable ends the run with 101140 even though the folder exists.
    EXPECT_NE(run.result.err.find("error 101140"), std::string::npos) << run.result.err;
}

// Paths that leave the game folder are refused before any step runs: nothing outside (and
// nothing inside) changes.
TEST(FileCommands, PathsOutsideTheGameFolderAreRefused) {
    // Every command names a path outside the game folder except COPYTO="VICTIM-DIR", which is
    // relative and so stays inside. One command makes a folder before a refused DELETE, to show
    // that nothing runs once any path is refused.
    const char* commands[] = {
        R"(FILEOP FILE="..\\victim.txt" DELETE)",
        R"(FILEOP FILE="sub/../../victim.txt" DELETE)",
        R"(FILEOP FOLDER="made" MAKEFOLDER FILE="../victim.txt" DELETE)",
        R"(FILEOP FILE="own.txt" COPYTO="../victim.txt" COPY)",
        R"(FILEOP FILE="own.txt" COPYTO="VICTIM-DIR" COPY)",
        R"(FILEOP FILE="C:\\victim.txt" DELETE)",
        R"(FILEOP FOLDER="..\\victim-dir" DELETE)",
        R"(FILEOP FOLDER="/tmp/kr-made-by-a-game" MAKEFOLDER)",
        R"(FILEOP FILE="../victim.txt" OPEN)",
        R"(LAYER NAME="a" FILE="own" ORDER=1
FILEOP LAYER="a" FILE="../victim" BMP=1)",
        R"(INT n
FILEINFO FILE="../victim.txt" SIZE VAR=n)",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        TempDir dir;
        test::WriteFile(dir / "victim.txt", "precious");
        fs::create_directories(dir / "victim-dir");
        GameOptions options;
        options.frames = 2;
        options.files["own.txt"] = "own";
        auto run = RunGameIn(dir, {{"main.krs", std::string("*SYSTEM_START\n") + command + "\nEND\n"}}, options);
        // The copy's target resolves inside the game folder, so the run succeeds.
        if (std::string(command).find("VICTIM-DIR") != std::string::npos) {
            // Inside the game folder: allowed, and the folder outside is not touched.
            EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
        } else {
            EXPECT_EQ(run.result.exitCode, 2) << run.result.err;
            EXPECT_NE(run.result.err.find("error 104010"), std::string::npos) << run.result.err;
        }
        // These checks run after every command, whether it was refused or allowed.
        EXPECT_EQ(test::ReadFile(dir / "victim.txt"), "precious");
        EXPECT_TRUE(fs::is_empty(dir / "victim-dir"));
        EXPECT_FALSE(fs::exists(dir / "victim.bmp"));
        // "made" must be absent: the refusal comes before MAKEFOLDER's step.
        EXPECT_FALSE(fs::exists(dir / "game/made"));
        EXPECT_FALSE(fs::exists("/tmp/kr-made-by-a-game"));
    }
}

TEST(FileCommands, OpenAndRunAreTracedInAHeadlessRun) {
    TempDir dir;
    GameOptions options;
    options.frames = 2;
    // The script would create "started" if it were executed. Its absence at the end shows a
    // headless RUN only traces.
    options.files["tools/tool.sh"] = "#!/bin/sh\ntouch started\n";
    options.args = {"--trace", (dir / "trace.txt").string()};
    auto run = RunGameIn(dir, {{"main.krs", R"(
INT after = 0
*SYSTEM_START
FILEOP FILE="tools/tool.sh" PARAM="-x \"two words\"" RUN
FILEOP FILE="https://example.org/ページ" OPEN
FILEOP FILE="" OPEN
after = 1
END
)"}},
                         options);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(VarInts(run.vars, 1000), std::vector<int64_t>{1});
    std::string trace = test::ReadFile(dir / "trace.txt");
    // The trace gives the program and its parameters exactly as written, inner quotes included.
    // Non-ASCII text in a URL is kept.
    EXPECT_NE(trace.find("FILEOP RUN program [tools/tool.sh] parameters [-x \"two words\"]"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("FILEOP OPEN program [https://example.org/ページ] parameters []"), std::string::npos)
        << trace;
    // An OPEN with an empty file name leaves no trace line and does not stop the script.
    EXPECT_EQ(trace.find("FILEOP OPEN program []"), std::string::npos) << trace;
    EXPECT_FALSE(fs::exists(dir / "game/started"));
}

TEST(FileCommands, RegistryReads) {
    GameOptions options;
    options.frames = 2;
    // The file has a UTF-8 byte order mark, a comment line, mixed CRLF and LF line ends, a space
    // after "=" and a trailing space, a default value written as "@" and a quoted value with
    // spaces inside.
    options.files["registry.ini"] =
        "\xEF\xBB\xBF; settings the game expects\n"
        "[HKEY_CURRENT_USER\\Software\\Maker\\Game]\r\n"
        "InstallPath = C:\\Games\\Demo \r\n"
        "@=既定\n"
        "Quoted=\"  spaced  \"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Game]\n"
        "Version=1.2\n";
    auto run = RunGame(R"(
STR s[8] = "-"
INT n = -1
*SYSTEM_START
REGREAD KEY="HKEY_CURRENT_USER\\Software\\Maker\\Game" VALUE="installpath" VAR=s[0]
REGREAD KEY="HKEY_CURRENT_USER/software/maker/game" VAR=s[1]
REGREAD KEY="HKEY_CURRENT_USER\\Software\\Maker\\Game" VALUE="Quoted" VAR=s[2]
REGREAD KEY="HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Game" VALUE="Version" VAR=s[3]
REGREAD KEY="HKEY_CURRENT_USER\\Software\\Maker\\Game" VALUE="Version" VAR=s[4]
REGREAD KEY="hkey_current_user\\Software\\Maker\\Game" VALUE="InstallPath" VAR=s[5]
REGREAD KEY="HKEY_USERS\\Nothing" VALUE="x" VAR=n
END
)",
                       options);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // Surrounding spaces are trimmed, while spaces inside quotes are kept. Key paths match
    // regardless of case or "/" separators. A missing value under a known key gives "". A root
    // name in lower case finds nothing and leaves the variable unchanged.
    EXPECT_EQ(VarValues(run.vars, 1000),
              R"("C:\\Games\\Demo", "既定", "  spaced  ", "1.2", "", "-", "-", "-")");
    // A read from an unknown key writes 0 over the initial -1.
    EXPECT_EQ(VarInts(run.vars, 1001), std::vector<int64_t>{0});
}

TEST(FileCommands, ClipboardStartsEmptyAndKeepsWholeCharacters) {
    auto run = RunGame(R"(
STR s[4] = "-"
STR big = ""
*SYSTEM_START
CLIPGET GET VAR=s[0]
CLIPSET SET STR="あい\tう\r\nx"
CLIPGET GET VAR=s[1]
CLIPSET STR="not set without SET"
CLIPGET GET VAR=s[2]
LOOP 1023
    big += "a"
NEXT
CLIPSET SET STR=big + "あ"
CLIPGET GET VAR=big
END
)");
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // Reading an empty clipboard leaves the variable unchanged. Tabs and line breaks are removed
    // from the stored text. CLIPSET without SET does not change the clipboard.
    EXPECT_EQ(VarValues(run.vars, 1000), R"("-", "あいうx", "あいうx", "-")");
    // The 1023 "a"s are kept, and the final "あ" is dropped whole rather than cut partway through.
    EXPECT_EQ(VarValues(run.vars, 1001), "\"" + std::string(1023, 'a') + "\"");
}

// In a window RUN really starts the program, with the parameters as its arguments, and waits
// for it; the clipboard is the desktop's.
TEST(FileCommands, AWindowRunsProgramsAndUsesTheDesktopClipboard) {
    test::VirtualDisplay display;
    // The test needs a virtual X display and is skipped when none can be started.
    if (!display.ready()) GTEST_SKIP() << "no virtual X server (Xvfb)";
    TempDir dir;
    ASSERT_EQ(test::CompileGame(dir.path(), {{"main.krs", R"kr(
STR got = "-", clip = "-"
*SYSTEM_START
FILEOP FILE="Tools/Tool.sh" PARAM="-x \"two words\" $(id)" RUN
TEXTLOAD FILE="done.txt" VAR=got
CLIPSET SET STR="クリップ\tボード"
CLIPGET GET VAR=clip
END
)kr"}}).exitCode,
              0);
    const fs::path game = dir / "game";
    // It writes its arguments only after a while: the script goes on only once it has ended.
    test::WriteFile(game / "tools/tool.sh",
                    "#!/bin/sh\nsleep 0.5\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/../done.txt\"\n");
    // The script is made executable so that RUN can start it.
    fs::permissions(game / "tools/tool.sh", fs::perms::owner_all);
    std::vector<std::string> env = display.env();
    env.push_back("XDG_RUNTIME_DIR=" + dir.path().string());
    // Without --headless the engine opens a window on the virtual display, so RUN starts the
    // program and the clipboard belongs to the X server.
    auto result = test::RunProgram(KR_ENGINE_EXE,
                                   {game.string(), "--frames", "30", "--dump-vars", (dir / "vars.json").string()},
                                   env, 60000);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::string vars = test::ReadFile(dir / "vars.json");
    EXPECT_EQ(VarValues(vars, 1000), R"("-x|two words|$(id)|")");
    // The tab is removed on the desktop clipboard as well.
    EXPECT_EQ(VarValues(vars, 1001), R"("クリップボード")");
}

}  // namespace
}  // namespace kr
