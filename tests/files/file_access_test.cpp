// Virtual file access: the search orders, the memory cache, name forms, media-name
// resolution and the path mapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "core/checksum.h"
#include "files_fixture.h"

namespace kr::test {
namespace {

TEST(FileAccess, LowerCaseFileNameSkipsDoubleByteCharacters) {
    // 0x83 0x41 is a double-byte character whose trail byte is 'A'; 0x95 0x5C ends in '\'.
    std::string name = "CG\\\x83\x41X\\\x95\x5C.PNG";
    lowerCaseFileName(name);
    EXPECT_EQ(name, "cg\\\x83\x41x\\\x95\x5C.png");
    EXPECT_EQ(GameFileName("Cg/Sub/A.Png"), "cg\\sub\\a.png");
    EXPECT_EQ(GameFileName("\x95/x"), "\x95/x");  // '/' as a trail byte stays
}

TEST(FileAccess, KindFromExtension) {
    struct Case {
        const char* name;
        FileKind kind;
    } cases[] = {{"a.bmp", FileKind::Bmp},  {"A.PNG", FileKind::Png},    {"x\\y.Jpg", FileKind::Jpeg},
                 {"a.gif", FileKind::Gif},  {"a.wav", FileKind::Wav},    {"a.ogg", FileKind::OggVorbis},
                 {"a.psd", FileKind::Psd},  {"a.jpeg", FileKind::Other}, {"png", FileKind::Other},
                 {"a.txt", FileKind::Other}};
    for (const Case& c : cases) EXPECT_EQ(FileKindOf(c.name), c.kind) << c.name;
}

// One file present loose, in a pack and (optionally) in the memory cache, read under each
// combination of the switches.
TEST(FileAccess, SearchOrderTable) {
    struct Row {
        bool packed, singleFile;
        uint8_t preferUnpacked, preferPacked;
        bool cached;
        const char* expected;
        FileSource source;
    } rows[] = {
        {false, false, 0, 0, false, "pack", FileSource::Pack},
        {false, false, 1, 0, false, "loose", FileSource::Loose},
        {false, false, 0, 1, false, "pack", FileSource::Pack},
        {true, false, 0, 0, false, "pack", FileSource::Pack},
        {true, false, 0, 1, false, "loose", FileSource::Loose},
        {true, false, 1, 0, false, "pack", FileSource::Pack},
        // A single-file build never lets a loose file hide a packed one.
        {true, true, 1, 1, false, "pack", FileSource::Pack},
        {true, true, 0, 1, false, "pack", FileSource::Pack},
        // The memory cache hides every other source in every order.
        {false, false, 0, 0, true, "memory", FileSource::MemoryCache},
        {false, false, 1, 0, true, "memory", FileSource::MemoryCache},
        {true, false, 0, 1, true, "memory", FileSource::MemoryCache},
        {true, true, 1, 1, true, "memory", FileSource::MemoryCache},
    };
    GameFolder game;
    game.loose("data/a.txt", "loose");
    game.pack("game.kpf", {Entry("data\\a.txt", "pack")});
    for (const Row& row : rows) {
        game.reset();
        ASSERT_EQ(game.build(), 0);
        Engine& e = game.e();
        e.files.packedMode = row.packed;
        e.files.singleFileMode = row.singleFile;
        e.config.preferLooseWhenUnpacked = row.preferUnpacked;
        e.config.preferLooseWhenPacked = row.preferPacked;
        if (row.cached) e.files.memoryCache[2].push_back({"data\\a.txt", Bytes("memory"), 0});
        std::string where = ::testing::PrintToString(
            std::vector<int>{row.packed, row.singleFile, row.preferUnpacked, row.preferPacked, row.cached});
        EXPECT_EQ(game.load("data\\a.txt"), row.expected) << where;
        FileLocation location;
        EXPECT_EQ(locateFile(e, location, "data\\a.txt", false), static_cast<int>(row.source)) << where;
        EXPECT_EQ(location.source, row.source) << where;
    }
}

TEST(FileAccess, CompilerSuppliedFilesComeBeforePacksAndLooseFiles) {
    GameFolder game;
    game.loose("krbin/krt00001.kbn", "loose");
    game.pack("game.kpf", {Entry("krbin\\krt00001.kbn", "pack")});
    ASSERT_EQ(game.build(), 0);
    game.e().config.preferLooseWhenUnpacked = 1;
    game.e().files.compilerFiles.push_back({"KRBIN\\KRT00001.KBN", Bytes("compiler")});
    EXPECT_EQ(game.load("krbin\\krt00001.kbn"), "compiler");
}

// A name of the same length and CRC-32 as `target`: a prefix and four bytes worked out
// backwards through the CRC table, retried until those bytes are plain lower-case ASCII.
std::string CrcTwin(const std::string& target) {
    std::array<uint32_t, 256> table{};
    std::array<uint8_t, 256> byTopByte{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
        byTopByte[c >> 24] = static_cast<uint8_t>(n);
    }
    for (int i = 0;; ++i) {
        std::string prefix = "cg\\t" + std::to_string(i);
        prefix.resize(target.size() - 4, '_');
        uint8_t index[4];
        uint32_t r = ~Crc32(target);
        for (int k = 3; k >= 0; --k) {
            index[k] = byTopByte[r >> 24];
            r = (r ^ table[index[k]]) << 8;
        }
        uint32_t reg = ~Crc32(prefix);
        std::string name = prefix;
        for (int k = 0; k < 4; ++k) {
            name.push_back(static_cast<char>((reg ^ index[k]) & 0xFF));
            reg = table[index[k]] ^ (reg >> 8);
        }
        bool plain = std::all_of(name.end() - 4, name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        });
        if (plain) return name;
    }
}

TEST(FileAccess, NamesWithTheSameCrcAreToldApartByName) {
    std::string first = "cg\\first_one", second = CrcTwin(first);
    first += ".png";
    second += ".png";
    ASSERT_NE(first, second);
    ASSERT_EQ(Crc32(first), Crc32(second));
    GameFolder game;
    // One in each of two packs, and both in one pack.
    game.pack("a.kpf", {Entry(first, "first")});
    game.pack("b.kpf", {Entry(second, "second")});
    ASSERT_EQ(game.build(), 0);
    EXPECT_EQ(game.load(first), "first");
    EXPECT_EQ(game.load(second), "second");
    std::filesystem::remove(game.dir / "b.kpf");
    game.pack("a.kpf", {Entry(second, "second"), Entry(first, "first")});
    game.reset();
    ASSERT_EQ(game.build(), 0);
    EXPECT_EQ(game.load(second), "second");
    EXPECT_EQ(game.load(first), "first");
}

TEST(FileAccess, UpperCaseNamesFindLooseAndPackedFiles) {
    GameFolder game;
    game.loose("Data/Sub/File.TXT", "loose");
    game.pack("game.kpf", {Entry("CG\\Bg.PNG", "packed")});
    ASSERT_EQ(game.build(), 0);
    EXPECT_EQ(game.load("DATA\\SUB\\FILE.txt"), "loose");
    EXPECT_EQ(game.load("data/sub/file.txt"), "loose");
    EXPECT_EQ(game.load("CG\\BG.PNG"), "packed");
    EXPECT_EQ(game.load("cg/bg.png"), "packed");
    FileLocation location;
    EXPECT_EQ(locateFile(game.e(), location, "Cg\\bG.pNg", true), 2);
    EXPECT_EQ(location.kind, FileKind::Png);  // the pack's stored kind
}

TEST(FileAccess, LooseNamesInUtf8AndRawCp932OnDisk) {
    GameFolder game;
    // "表" is 0x95 0x5C in Shift-JIS: its trail byte is the separator's byte.
    game.loose("画像/表示.txt", "utf8");
    std::string raw = Sjis("音声.txt");
    WriteFile(game.dir / raw, "raw");
    std::string upper = "Ｘ" + std::string("Ab.txt");
    game.loose(upper, "fullwidth");
    EXPECT_EQ(game.load(Sjis("画像\\表示.txt")), "utf8");
    EXPECT_EQ(game.load(Sjis("画像/表示.TXT")), "utf8");
    EXPECT_EQ(game.load(Sjis("音声.txt")), "raw");
    EXPECT_EQ(game.load(Sjis("Ｘab.TXT")), "fullwidth");
    EXPECT_EQ(game.load(Sjis("表示.txt")), "<error 104060>");
}

TEST(FileAccess, TheMapperSeesFilesMadeAfterAListing) {
    GameFolder game;
    game.loose("data/a.txt", "a");
    EXPECT_EQ(game.load("data\\a.txt"), "a");
    EXPECT_FALSE(gameFileExists(game.e(), "data\\B.txt"));
    game.loose("data/B.txt", "b");
    EXPECT_TRUE(gameFileExists(game.e(), "data\\b.txt"));
    std::filesystem::remove(game.dir / "data/a.txt");
    EXPECT_FALSE(gameFileExists(game.e(), "data\\a.txt"));
}

TEST(FileAccess, FailuresAreNumberedAndNotFoundReadsNothing) {
    {
        GameFolder game;
        EXPECT_EQ(game.load("krbin\\missing.kbn"), "<error 104060>");
    }
    {
        // A folder is not a file.
        GameFolder game;
        game.loose("krbin/sub/x", "x");
        EXPECT_EQ(game.load("krbin\\sub"), "<error 104060>");
    }
    {
        GameFolder game;
        EXPECT_EQ(game.load(std::string(300, 'a')), "<error 104010>");
    }
    {
        // The pack named by the directory is gone: 901040 with the pack's name.
        GameFolder game;
        game.pack("game.kpf", {Entry("a.txt", "a")});
        ASSERT_EQ(game.build(), 0);
        std::filesystem::remove(game.dir / "game.kpf");
        FileLocation location;
        EXPECT_EQ(locateFile(game.e(), location, "a.txt", false), -2);
        EXPECT_EQ(game.load("a.txt"), "<error 901040>");
    }
    {
        // A location that found nothing is never read and reports nothing.
        GameFolder game;
        FileLocation location;
        EXPECT_LT(readLocatedFile(game.e(), location, "x"), 0);
        EXPECT_FALSE(game.e().errors.errorShown);
        EXPECT_TRUE(location.data.empty());
    }
}

TEST(FileAccess, MediaNamesTryTheConfiguredExtensionOrder) {
    GameFolder game;
    game.loose("cg/bg.png", "png");
    game.loose("cg/bg.bmp", "bmp");
    game.loose("cg/only.gif", "gif");
    game.loose("se/hit.wav", "wav");
    game.pack("game.kpf", {Entry("se\\hit.ogg", "ogg")});
    ASSERT_EQ(game.build(), 0);
    Engine& e = game.e();
    struct Case {
        std::array<uint8_t, 4> pictures;
        std::array<uint8_t, 2> sounds;
        const char* name;
        int wanted;
        int result;
        const char* resolved;
    } cases[] = {
        {{1, 2, 3, 4}, {1, 2}, "cg/bg", 0, 0, "cg\\bg.png"},
        {{2, 1, 3, 4}, {1, 2}, "CG\\BG", 0, 0, "cg\\bg.bmp"},
        {{9, 2, 0, 0}, {1, 2}, "cg/bg", 0, 0, "cg\\bg.bmp"},  // an unknown slot value is skipped
        {{1, 2, 0, 0}, {1, 2}, "cg/only", 0, 1, ""},          // .gif is not in this order
        {{1, 2, 3, 4}, {1, 2}, "cg/only", 0, 0, "cg\\only.gif"},
        {{2, 1, 3, 4}, {1, 2}, "cg/bg.png", 0, 0, "cg\\bg.png"},  // has its own extension
        {{1, 2, 3, 4}, {1, 2}, "se/hit", 1, 0, "se\\hit.ogg"},
        {{1, 2, 3, 4}, {2, 1}, "se/hit", 1, 0, "se\\hit.wav"},
        {{1, 2, 3, 4}, {1, 2}, "cg/./x/../bg.bmp", 0, 0, "cg\\bg.bmp"},
        {{1, 2, 3, 4}, {1, 2}, "cg/bg", 9, 1, ""},  // any file, as named
        {{1, 2, 3, 4}, {1, 2}, "se/hit.wav", 9, 0, "se\\hit.wav"},
    };
    for (const Case& c : cases) {
        std::copy(c.pictures.begin(), c.pictures.end(), e.config.pictureExtensionOrder.begin());
        std::copy(c.sounds.begin(), c.sounds.end(), e.config.soundExtensionOrder.begin());
        FileLocation location;
        std::string resolved;
        EXPECT_EQ(resolveMediaName(e, location, resolved, c.name, c.wanted), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(resolved, c.resolved) << c.name;
        }
    }
    // Kinds come with the lookup.
    FileLocation location;
    std::string resolved;
    e.config.pictureExtensionOrder = {2, 1, 3, 4};
    ASSERT_EQ(resolveMediaName(e, location, resolved, "cg/bg", 0), 0);
    EXPECT_EQ(location.kind, FileKind::Bmp);
}

TEST(FileAccess, MemoryCacheGroupsKeepFiveHundredTwelveInInsertionOrder) {
    GameFolder game;
    Engine& e = game.e();
    e.config.pictureExtensionOrder = {1, 2, 3, 4};
    for (int i = 0; i < 514; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "cg\\f%03d.png", i);
        e.files.compilerFiles.push_back({name, Bytes(name)});
    }
    auto names = [&](int group) {
        std::vector<std::string> out;
        for (const auto& entry : e.files.memoryCache[group]) out.push_back(entry.name);
        return out;
    };
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(cacheFile(e, 1, "cg/f" + std::to_string(1000 + i).substr(1), 0), 0);
    ASSERT_EQ(e.files.memoryCache[1].size(), 512u);
    // Caching one already in the group keeps one copy and makes it last.
    ASSERT_EQ(cacheFile(e, 1, "cg/f005", 0), 0);
    auto group = names(1);
    ASSERT_EQ(group.size(), 512u);
    EXPECT_EQ(group.back(), "cg\\f005.png");
    EXPECT_EQ(std::count(group.begin(), group.end(), "cg\\f005.png"), 1);
    EXPECT_EQ(group.front(), "cg\\f000.png");
    // The 513th file drops the earliest inserted.
    ASSERT_EQ(cacheFile(e, 1, "cg/f512", 0), 0);
    group = names(1);
    ASSERT_EQ(group.size(), 512u);
    EXPECT_EQ(group.front(), "cg\\f001.png");
    EXPECT_EQ(group.back(), "cg\\f512.png");
    EXPECT_EQ(e.files.memoryCache[1].back().kind, 0);  // compiler files carry no kind
    // A missing file is no failure and adds nothing; a group outside 0..3 is refused.
    EXPECT_EQ(cacheFile(e, 1, "cg/none", 0), 0);
    EXPECT_EQ(names(1).size(), 512u);
    EXPECT_EQ(cacheFile(e, 4, "cg/f000", 0), -1);
    EXPECT_EQ(cacheFile(e, -1, "cg/f000", 0), -1);
    // The cached copy is what every later lookup reads, from another group too.
    e.files.compilerFiles[513].data = Bytes("changed");
    ASSERT_EQ(cacheFile(e, 0, "cg/f513", 0), 0);
    e.files.compilerFiles[513].data = Bytes("changed again");
    EXPECT_EQ(game.load("cg\\f513.png"), "changed");
    ASSERT_EQ(cacheFile(e, 3, "cg/f513", 0), 0);
    EXPECT_EQ(Text(e.files.memoryCache[3].back().data), "changed");
}

}  // namespace
}  // namespace kr::test
