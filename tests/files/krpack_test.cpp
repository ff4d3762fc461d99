// krpack end to end: the built tool on real folders, and a single-file build of the engine.
#include <gtest/gtest.h>

#include <fstream>

#include "files/single_file.h"
#include "files_fixture.h"
#include "vm/config.h"

namespace kr::test {
namespace {

namespace fs = std::filesystem;

// Path of the built krpack tool, supplied at build time through KR_KRPACK_EXE; every test below
// runs this binary as a separate process.
const std::string kKrpack = KR_KRPACK_EXE;

// Runs krpack with the given arguments; the RunResult carries the exit code and the captured
// standard output and error that the checks below inspect.
RunResult Krpack(const std::vector<std::string>& args) {
    return RunProgram(kKrpack, args);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A small source folder: names in several cases, Japanese names, compressible and not.
void MakeSource(const fs::path& src) {
    // Five files, so the tool reports "5 entries". The 5000 noise bytes do not compress, so the
    // list shows bg.png stored at 5000. The 100000 'a' plus "end" make 100003 bytes, which zlib
    // shrinks. empty.dat checks that a zero-length entry survives the round trip.
    WriteFile(src / "krbin/krcfg.kbn", "configuration");
    WriteFile(src / "CG/Bg.PNG", Noise(5000, 1));
    WriteFile(src / "日本語/テスト.txt", "こんにちは");
    WriteFile(src / "text/big.txt", std::string(100000, 'a') + "end");
    WriteFile(src / "empty.dat", "");
}

TEST(Krpack, CreateListVerifyExtractRoundTrip) {
    TempDir t;
    MakeSource(t / "src");
    const std::string pack = (t / "game.kpf").string();
    RunResult created = Krpack({"create", pack, (t / "src").string()});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_TRUE(Contains(created.out, "5 entries"));

    RunResult listed = Krpack({"list", pack});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The listing shows names folded to lower case with backslash separators, so "CG/Bg.PNG"
    // appears as "cg\bg.png", and the Japanese folder keeps its characters.
    for (const char* line : {"png    stored       5000       5000", "other  zlib       100003",
                             "日本語\\テスト.txt", "krbin\\krcfg.kbn", "cg\\bg.png", "5 entries"})
        EXPECT_TRUE(Contains(listed.out, line)) << line << "\n" << listed.out;

    RunResult verified = Krpack({"verify", pack});
    EXPECT_EQ(verified.exitCode, 0) << verified.out;
    EXPECT_TRUE(Contains(verified.out, "5 entries: 5 intact")) << verified.out;

    RunResult extracted = Krpack({"extract", pack, (t / "out").string()});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    // Extraction writes under the lowered pack name, so out/cg/bg.png must hold exactly the bytes
    // of the mixed-case source file.
    EXPECT_EQ(ReadFile(t / "out/cg/bg.png"), ReadFile(t / "src/CG/Bg.PNG"));
    EXPECT_EQ(ReadFile(t / "out/日本語/テスト.txt"), "こんにちは");
    EXPECT_EQ(ReadFile(t / "out/text/big.txt"), ReadFile(t / "src/text/big.txt"));
    EXPECT_TRUE(fs::exists(t / "out/empty.dat"));

    // The engine reads what the tool wrote.
    GameFolder game;
    // The engine reads the tool's output directly. Its names are CP932 bytes with backslashes,
    // which is why the lookup below goes through Sjis.
    fs::copy_file(pack, game.dir / "game.kpf");
    ASSERT_EQ(game.build(), 0);
    EXPECT_EQ(game.load(Sjis("日本語\\テスト.txt")), "こんにちは");
    EXPECT_TRUE(game.e().files.packedMode);

    // --store keeps every entry uncompressed; the same input gives the same bytes.
    const std::string stored = (t / "stored.kpf").string();
    ASSERT_EQ(Krpack({"create", stored, (t / "src").string(), "--store"}).exitCode, 0);
    EXPECT_FALSE(Contains(Krpack({"list", stored}).out, "zlib"));
    // A second create over the same source must give a byte-identical pack, so the output depends
    // only on the input files.
    ASSERT_EQ(Krpack({"create", (t / "again.kpf").string(), (t / "src").string()}).exitCode, 0);
    EXPECT_EQ(ReadFile(t / "again.kpf"), ReadFile(pack));
}

TEST(Krpack, VerifyReportsWhatRepairCanMend) {
    TempDir t;
    std::vector<uint8_t> image =
        BuildPackImage({Entry("one.bin", Noise(5000, 1)), Entry("two.bin", Noise(5000, 2)),
                        Entry("fine.bin", Noise(3000, 3))});
    // The entries are noise and hold the same offsets after decoding as in the image, so flipping
    // a byte at dataPosition plus k damages data byte k of that entry.
    auto dir = DirectoryOf(image);
    image[Find(dir, "one.bin").dataPosition + 2100] ^= 1;
    // two.bin gets flips at 10 and 4000, far enough apart to land in two blocks. The tool reports
    // that its repair data mends only one, so the entry counts as beyond repair.
    image[Find(dir, "two.bin").dataPosition + 10] ^= 1;
    image[Find(dir, "two.bin").dataPosition + 4000] ^= 1;
    WriteFile(t / "d.kpf", Text(image));
    RunResult r = Krpack({"verify", (t / "d.kpf").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.out, "'one.bin': damaged in block 2; the repair data mends it")) << r.out;
    EXPECT_TRUE(Contains(r.out, "'two.bin': 2 blocks are damaged; the repair data mends only one")) << r.out;
    EXPECT_TRUE(Contains(r.out, "1 intact, 1 damaged but repairable, 1 damaged beyond repair")) << r.out;

    // Extract mends one.bin back to the original noise, leaves two.bin unwritten, names it on
    // stderr and still exits 1.
    RunResult x = Krpack({"extract", (t / "d.kpf").string(), (t / "out").string()});
    EXPECT_EQ(x.exitCode, 1);
    EXPECT_EQ(ReadFile(t / "out/one.bin"), Noise(5000, 1));
    EXPECT_FALSE(fs::exists(t / "out/two.bin"));
    EXPECT_TRUE(Contains(x.err, "two.bin")) << x.err;

    // Damaged repair data on an intact entry is worth a warning.
    image = BuildPackImage({Entry("ok.bin", Noise(3000, 4))});
    // Copied by value because DirectoryOf returns a temporary vector, so a reference to its
    // element would dangle after this line.
    const PackDirectoryEntry e = DirectoryOf(image)[0];
    // The repair data follows the entry's unpackedSize bytes of data, so this flip damages only
    // the repair data and leaves the entry itself intact.
    image[e.dataPosition + e.unpackedSize + 20] ^= 1;
    WriteFile(t / "r.kpf", Text(image));
    r = Krpack({"verify", (t / "r.kpf").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.out, "intact, but its repair data is damaged")) << r.out;
}

TEST(Krpack, BadInputGivesAMessageAndExitOne) {
    TempDir t;
    MakeSource(t / "src");
    fs::create_directories(t / "emptydir");
    WriteFile(t / "notapack.kpf", "this is text");
    std::vector<uint8_t> good = BuildPackImage({Entry("a.txt", "a")});
    WriteFile(t / "good.kpf", Text(good));
    WriteFile(t / "truncated.kpf", Text(good).substr(0, 40));
    WriteFile(t / "notengine", "no field here");
    // Folder prefix with a trailing slash, so each case below can name a file inside it by plain
    // concatenation.
    const std::string T = t.path().string() + "/";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"list"},
        {"list", T + "missing.kpf"},
        {"list", T + "notapack.kpf"},
        {"list", T + "truncated.kpf"},
        {"list", T + "src"},
        {"verify", T + "good.kpf", T + "good.kpf"},
        {"create", T + "o.kpf"},
        {"create", T + "o.kpf", T + "missing"},
        {"create", T + "o.kpf", T + "emptydir"},
        {"create", T + "o.kpf", T + "src", "--fast"},
        {"create", T + "nofolder/o.kpf", T + "src"},
        {"extract", T + "good.kpf"},
        {"extract", T + "truncated.kpf", T + "x"},
        {"append", KR_ENGINE_EXE, T + "good.kpf"},
        {"append", KR_ENGINE_EXE, "-o"},
        {"append", KR_ENGINE_EXE, "-o", T + "out"},
        {"append", T + "notengine", T + "good.kpf", "-o", T + "out"},
        {"append", KR_ENGINE_EXE, T + "notapack.kpf", "-o", T + "out"},
    };
    // Each case must fail cleanly. It exits 1, stderr starts with "krpack: " or "usage:", and
    // nothing reaches stdout. The cases cover a missing command or argument, an unknown command or
    // option, an absent or non-pack input, a truncated pack, extra operands and an absent output
    // folder.
    for (const auto& args : cases) {
        RunResult r = Krpack(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.exitCode, 1) << shown;
        EXPECT_TRUE(r.err.rfind("krpack: ", 0) == 0 || r.err.rfind("usage:", 0) == 0)
            << shown << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << shown << ": " << r.out;
    }
    // The failed create and append cases must not leave a partial o.kpf or out behind.
    EXPECT_FALSE(fs::exists(t / "o.kpf"));
    EXPECT_FALSE(fs::exists(t / "out"));
    // Help is the one success here: exit 0 with the usage text on stdout rather than stderr.
    RunResult help = Krpack({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Contains(help.out, "krpack append ENGINE PACKS... -o OUT"));
}

TEST(Krpack, NamesStayInsideTheFolderAndFitShiftJis) {
    TempDir t;
    WriteFile(t / "evil.kpf",
              Text(BuildPackImage(
                  {Entry("..\\evil.txt", "x"), Entry("ok\\..\\..\\b.txt", "y"), Entry("fine.txt", "z")})));
    // Names with ".." that climb out of the output folder are refused. Nothing appears beside
    // "out", yet the safe entry fine.txt is still extracted.
    RunResult r = Krpack({"extract", (t / "evil.kpf").string(), (t / "out").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "leads outside the folder")) << r.err;
    EXPECT_FALSE(fs::exists(t / "evil.txt"));
    EXPECT_FALSE(fs::exists(t / "b.txt"));
    EXPECT_EQ(ReadFile(t / "out/fine.txt"), "z");

    // A name CP932 cannot hold is refused; raw CP932 bytes on disk are taken as they are.
    WriteFile(t / "emoji/smile😀.txt", "x");
    r = Krpack({"create", (t / "e.kpf").string(), (t / "emoji").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "cannot be written in Shift-JIS")) << r.err;
    // This file name on disk is already CP932 bytes; create keeps them unchanged, and the engine
    // finds the entry under the same bytes.
    WriteFile(t / "raw" / Sjis("画像.txt"), "raw");
    ASSERT_EQ(Krpack({"create", (t / "raw.kpf").string(), (t / "raw").string()}).exitCode, 0);
    GameFolder game;
    fs::copy_file(t / "raw.kpf", game.dir / "raw.kpf");
    ASSERT_EQ(game.build(), 0);
    EXPECT_EQ(game.load(Sjis("画像.txt")), "raw");
}

TEST(Krpack, ProgressLineForLargeInputs) {
    TempDir t;
    // 40u << 20 is 41943040 bytes, exactly 40 MiB, so the progress line ends at "40.0 of 40.0
    // MiB".
    WriteFile(t / "src/zeros.bin", std::string(40u << 20, '\0'));
    RunResult r = Krpack({"create", (t / "big.kpf").string(), (t / "src").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "1/1 files, 40.0 of 40.0 MiB")) << r.err;
    MakeSource(t / "small");
    RunResult small = Krpack({"create", (t / "small.kpf").string(), (t / "small").string()});
    ASSERT_EQ(small.exitCode, 0);
    // The small source stays below the progress threshold, so stderr must stay empty.
    EXPECT_TRUE(small.err.empty()) << small.err;
}

// The single-file field value of an output of krpack append.
uint32_t FieldOf(const fs::path& exe) {
    std::string bytes = ReadFile(exe);
    size_t offset = 0;
    std::string error;
    if (!FindSingleFileField(Bytes(bytes), offset, error)) return 0;
    uint32_t value = 0;
    // The four field bytes are little-endian. The loop starts at the highest byte and shifts each
    // one left, so bytes 10 27 00 00 give 0x2710, which is 10000. A missing field gives 0.
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

TEST(Krpack, AppendMergesPacksAsTheEngineDoes) {
    TempDir t;
    WriteFile(t / "a.kpf", Text(BuildPackImage({Entry("x.txt", "a"), Entry("krbin\\krcfg.kbn", "cfg")})));
    WriteFile(t / "b.kpf", Text(BuildPackImage({Entry("X.TXT", "b")})));
    WriteFile(t / "update1.kpf", Text(BuildPackImage({Entry("x.txt", "u1"), Entry("y.txt", "y")})));
    WriteFile(t / "update2.kpf", Text(BuildPackImage({Entry("x.txt", "u2")})));
    const std::string T = t.path().string() + "/";

    // a.kpf and b.kpf both carry x.txt, differing only in case. The names count as the same, so
    // append refuses and names the packs it occurs in.
    RunResult clash = Krpack({"append", KR_ENGINE_EXE, T + "a.kpf", T + "b.kpf", "-o", T + "clash"});
    EXPECT_EQ(clash.exitCode, 1);
    EXPECT_TRUE(Contains(clash.err, "occurs in")) << clash.err;

    // The packs are passed with update2 first, yet the engine's merge still yields u2 for x.txt,
    // y.txt from update1 and the config from a.kpf.
    RunResult ok = Krpack(
        {"append", KR_ENGINE_EXE, T + "update2.kpf", T + "a.kpf", T + "update1.kpf", "-o", T + "game"});
    ASSERT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_TRUE(fs::status(t / "game").permissions() != fs::perms::none);
    // The output must be executable by its owner to run as a game.
    EXPECT_NE(fs::status(t / "game").permissions() & fs::perms::owner_exec, fs::perms::none);
    uint32_t field = FieldOf(t / "game");
    // The field equals the plain engine's size, which is where the appended pack data begins.
    EXPECT_EQ(field, fs::file_size(KR_ENGINE_EXE));

    GameFolder game;
    // Pointing moduleFileName at the output lets DetectAppendedPack treat it as the running
    // executable; a return of 1 means it found the appended packs.
    game.e().core.moduleFileName = (t / "game").string();
    ASSERT_EQ(DetectAppendedPack(game.e(), t / "game", field), 1);
    ASSERT_EQ(game.build(), 0);
    EXPECT_EQ(game.load("x.txt"), "u2");
    EXPECT_EQ(game.load("y.txt"), "y");
    EXPECT_EQ(game.load("krbin\\krcfg.kbn"), "cfg");

    // Appending to a single-file build replaces the packs it carried.
    ASSERT_EQ(Krpack({"append", T + "game", T + "b.kpf", "-o", T + "game2"}).exitCode, 0);
    EXPECT_EQ(FieldOf(t / "game2"), field);
    GameFolder second;
    second.e().core.moduleFileName = (t / "game2").string();
    ASSERT_EQ(DetectAppendedPack(second.e(), t / "game2", field), 1);
    ASSERT_EQ(second.build(), 0);
    EXPECT_EQ(second.load("x.txt"), "b");
    EXPECT_EQ(second.load("y.txt"), "<error 104060>");
}

TEST(Krpack, SingleFileBuildStartsInAnEmptyFolder) {
    TempDir t;
    EngineConfig config;
    config.screenWidth = 320;
    config.screenHeight = 240;
    config.title = "single";
    config.pictureExtensionOrder = {1, 2, 3, 4, 0, 0, 0, 0};
    config.soundExtensionOrder = {1, 2, 0, 0};
    WriteFile(t / "src/krbin/krcfg.kbn", SerializeConfiguration(config));
    ASSERT_EQ(Krpack({"create", (t / "game.kpf").string(), (t / "src").string()}).exitCode, 0);
    RunResult appended =
        Krpack({"append", KR_ENGINE_EXE, (t / "game.kpf").string(), "-o", (t / "bin/game").string()});
    // append does not create the output folder; it fails until the folder exists.
    ASSERT_EQ(appended.exitCode, 1) << "the output folder does not exist yet";
    fs::create_directories(t / "bin");
    appended = Krpack({"append", KR_ENGINE_EXE, (t / "game.kpf").string(), "-o", (t / "bin/game").string()});
    ASSERT_EQ(appended.exitCode, 0) << appended.err;

    fs::create_directories(t / "empty");
    fs::create_directories(t / "runtime");
    // The run gets its own runtime folder through XDG_RUNTIME_DIR instead of sharing the caller's.
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (t / "runtime").string()};
    RunResult run = RunProgram(
        (t / "bin/game").string(),
        {(t / "empty").string(), "--headless", "--frames", "5", "--trace", (t / "trace.txt").string()}, env,
        30000);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string trace = ReadFile(t / "trace.txt");
    EXPECT_TRUE(Contains(trace, "single-file build")) << trace;
    // The 320x240 size comes from the configuration carried inside the executable, since the game
    // folder is empty.
    EXPECT_TRUE(Contains(trace, "start-up done: 320x240")) << trace;
    // The plain engine finds nothing in the same folder.
    RunResult plain =
        RunProgram(KR_ENGINE_EXE, {(t / "empty").string(), "--headless", "--frames", "5"}, env, 30000);
    // Without appended packs the engine cannot find its configuration, and it reports the same
    // 104060 stop error as any missing file.
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_TRUE(Contains(plain.err, "error 104060")) << plain.err;
}

}  // namespace
}  // namespace kr::test
