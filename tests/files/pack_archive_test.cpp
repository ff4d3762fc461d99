// Pack archives: writer/reader round trips, the merged directory with update packs and its
// limits, repair, damaged and truncated packs, and single-file detection.
#include <gtest/gtest.h>

#include <cstring>

#include "core/byte_reader.h"
#include "core/checksum.h"
#include "files/single_file.h"
#include "files_fixture.h"

namespace kr::test {
namespace {

// Checks that decoding undoes encoding for every length one byte can hold; the two fixed values
// pin the encoding itself, so a table that merely round-trips in some other way fails here.
TEST(PackFormat, NameLengthTableIsItsOwnInverse) {
    for (size_t length = 0; length < 256; ++length)
        EXPECT_EQ(DecodePackNameLength(EncodePackNameLength(length)), length);
    EXPECT_EQ(EncodePackNameLength(1), 255 - 200);
    EXPECT_EQ(EncodePackNameLength(2), 255 - 2);
}

// Walks a one-entry image field by field: the 32-byte header, the directory entry, the data and
// the repair block that follows it, ending exactly at the end of the file.
TEST(PackFormat, WriterLayoutMatchesTheFormat) {
    // The third argument keeps the entry stored, so the bytes at the data position are the plain
    // text checked below.
    std::vector<uint8_t> image = BuildPackImage({Entry("Krbin\\A.kbn", "hello", true)});
    ASSERT_GE(image.size(), 32u);
    EXPECT_EQ(std::memcmp(image.data(), "KPF\0", 4), 0);
    ByteReader r(image);
    r.seek(4);
    EXPECT_EQ(r.u32(), kPackVersion);
    EXPECT_EQ(r.u32(), 1u);
    const std::string name = "krbin\\a.kbn";  // stored lower-cased
    // The directory size is the name length plus 23: 4 CRC, 1 length byte, the name, kind,
    // compression, then four 32-bit fields. For the 11-byte name that gives 34.
    EXPECT_EQ(r.u32(), name.size() + 23);
    // The directory starts at offset 32, so header bytes 16 to 31 are skipped here.
    r.seek(32);
    // The CRC is taken over the lower-cased name, not the name as passed to Entry.
    EXPECT_EQ(r.u32(), Crc32(name));
    EXPECT_EQ(DecodePackNameLength(r.u8()), name.size());
    auto stored = r.bytes(name.size());
    // Each name byte is stored bitwise complemented.
    for (size_t i = 0; i < name.size(); ++i) EXPECT_EQ(stored[i], static_cast<uint8_t>(~name[i]));
    EXPECT_EQ(r.u8(), 0);  // kind other
    EXPECT_EQ(r.u8(), 0);  // stored
    EXPECT_EQ(r.u32(), 5u);
    EXPECT_EQ(r.u32(), 5u);
    uint32_t position = r.u32();
    EXPECT_EQ(r.u32(), Adler32(std::string_view("hello")));
    ASSERT_TRUE(r.seek(position));
    auto data = r.bytes(5);
    EXPECT_EQ(std::string(data.begin(), data.end()), "hello");
    // The repair block sits right after the entry's data with no gap. Its check field is the low
    // 16 bits of the data's CRC32.
    EXPECT_EQ(r.u32(), kRepairBlockSize);  // repair block: P, N = 1, check, parity
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u16(), static_cast<uint16_t>(Crc32(std::string_view("hello"))));
    // 1024 parity bytes follow, and nothing may remain after them.
    EXPECT_EQ(r.bytes(1024).size(), 1024u);
    EXPECT_EQ(r.remaining(), 0u);
}

// Covers an empty entry, compressible text, incompressible noise, noise of exactly one 1024-byte
// block and one byte over, a forced stored entry and a Shift-JIS name.
TEST(PackArchive, StoredAndCompressedEntriesRoundTrip) {
    std::vector<PackImageFile> files = {
        Entry("empty.txt", ""),
        Entry("text.txt", std::string(5000, 'x') + "end"),
        Entry("noise.bin", Noise(4096, 7)),
        Entry("block.bin", Noise(1024, 8)),
        Entry("block1.bin", Noise(1025, 9)),
        Entry("forced.txt", std::string(3000, 'y'), true),
        Entry(Sjis("画像\\表示.png"), Noise(100, 10)),
    };
    GameFolder game;
    game.pack("game.kpf", files);
    ASSERT_EQ(game.build(), 0);
    // Every entry must load back byte for byte through the engine, whatever compression the writer
    // chose.
    for (const auto& f : files) EXPECT_EQ(game.load(f.name), Text(f.bytes)) << f.name;
    // Parses a freshly built image again to see which compression and kind the writer chose for
    // each entry.
    auto dir = DirectoryOf(BuildPackImage(files));
    EXPECT_EQ(Find(dir, "text.txt").compression, 1);
    // Noise is kept stored because deflating it would not make it smaller.
    EXPECT_EQ(Find(dir, "noise.bin").compression, 0);  // does not get smaller
    EXPECT_EQ(Find(dir, "forced.txt").compression, 0);
    // The .png entry gets kind 2, while the .kbn entry in the layout test got kind 0.
    EXPECT_EQ(Find(dir, Sjis("画像\\表示.png")).kind, 2);
    // Without the configuration entry in a pack, the build stays out of packed mode.
    EXPECT_FALSE(game.e().files.packedMode);
}

// A pack in the pac folder holding the configuration entry (upper-case name, matched regardless of
// case) turns on packed mode but not single-file mode.
TEST(PackArchive, ConfigurationInAPackSwitchesToPackedMode) {
    GameFolder game;
    game.pack("pac/game.kpf", {Entry("KRBIN\\KRCFG.KBN", "cfg")});
    ASSERT_EQ(game.build(), 0);
    EXPECT_TRUE(game.e().files.packedMode);
    EXPECT_FALSE(game.e().files.singleFileMode);
}

TEST(PackArchive, UpdatePacksReplaceEarlierEntriesByNumber) {
    GameFolder game;
    game.pack("a.kpf", {Entry("cg\\a.png", "a"), Entry("x.txt", "x")});
    // update2 is listed before update1 by name order in no listing: numbers decide.
    game.pack("pac/update2.kpf", {Entry("cg\\a.png", "u2"), Entry("new.txt", "new")});
    game.pack("UPDATE1.KPF", {Entry("CG\\A.PNG", "u1"), Entry("x.txt", "x1")});
    ASSERT_EQ(game.build(), 0);
    // a.png comes from update2 even though update1 also replaces it, so the update number sets the
    // order, not the listing.
    EXPECT_EQ(game.load("cg\\a.png"), "u2");
    // update1 overrides only the entries it holds; x.txt comes from it and new.txt from update2.
    EXPECT_EQ(game.load("x.txt"), "x1");
    EXPECT_EQ(game.load("new.txt"), "new");
    // Three slots: a.png, x.txt and new.txt. The replaced entries do not stay as extra slots.
    EXPECT_EQ(game.e().files.directory.slots.size(), 3u);  // replaced entries are gone
    ASSERT_EQ(game.e().files.packs.size(), 3u);
    // Pack names are lower-cased, prefixed with ".\\" and use backslashes. The base pack comes
    // first, then the update packs by number.
    EXPECT_EQ(game.e().files.packs[0].name, ".\\a.kpf");
    EXPECT_EQ(game.e().files.packs[1].name, ".\\update1.kpf");
    EXPECT_EQ(game.e().files.packs[2].name, ".\\pac\\update2.kpf");
}

// A pack with the same name twice (the writer refuses that, so the second name is patched).
std::vector<uint8_t> PackWithRepeatedName() {
    // Two distinct names are needed to get past the writer; the second is then rewritten into the
    // first.
    std::vector<uint8_t> image = BuildPackImage({Entry("dup1.txt", "first"), Entry("dup2.txt", "second")});
    const PackDirectoryEntry second = Find(DirectoryOf(image), "dup2.txt");
    // namePosition is the name length byte, so its CRC sits 4 bytes before it; the CRC must match
    // the new name.
    Put32(image, second.namePosition - 4, Crc32(std::string_view("dup1.txt")));
    // The name starts one byte after the length byte; index 3 of "dup2.txt" is its '2', which
    // becomes a complemented '1', giving "dup1.txt".
    image[second.namePosition + 1 + 3] = static_cast<uint8_t>(~'1');
    return image;
}

TEST(PackArchive, RepeatedNamesAreErrorsOutsideUpdatePacks) {
    {
        GameFolder game;
        game.pack("a.kpf", {Entry("same.txt", "a")});
        // SAME.TXT collides with same.txt from another pack because names are compared
        // case-insensitively, and neither pack is an update pack.
        game.pack("b.kpf", {Entry("other.txt", "o"), Entry("SAME.TXT", "b")});
        EXPECT_EQ(game.build(), -1);
        EXPECT_EQ(game.stopNumber(), 104150);
    }
    {
        GameFolder game;
        game.image("a.kpf", PackWithRepeatedName());
        EXPECT_EQ(game.build(), -1);
        EXPECT_EQ(game.stopNumber(), 104150);
    }
    {
        // Within one update pack the later entry wins.
        GameFolder game;
        game.image("update3.kpf", PackWithRepeatedName());
        ASSERT_EQ(game.build(), 0);
        // In an update pack the second "dup1.txt", whose data is "second", replaces the first
        // instead of stopping the build.
        EXPECT_EQ(game.load("dup1.txt"), "second");
    }
}

TEST(PackArchive, ListingTakesTheGameFolderAndItsPacFolderOnly) {
    GameFolder game;
    game.pack("top.kpf", {Entry("top.txt", "1")});
    // The pac folder is matched regardless of case, as is the .KPF extension.
    game.pack("PAC/inner.KPF", {Entry("inner.txt", "2")});
    // Only the pac folder directly under the game folder is listed, not a pac folder nested inside
    // it or any other subfolder.
    game.pack("PAC/pac/deep.kpf", {Entry("deep.txt", "3")});
    game.pack("other/else.kpf", {Entry("else.txt", "4")});
    // A .kpf file with the wrong magic is skipped silently; the build still returns 0.
    game.loose("notapack.kpf", "this is not a pack");
    game.loose(".kpf", "KPF");  // too short for a header after its magic... and not "KPF\0"
    // Only names ending in .kpf are taken, so pack.kpf.bak is ignored even though it is a valid
    // pack.
    game.pack("pack.kpf.bak", {Entry("bak.txt", "5")});
    ASSERT_EQ(game.build(), 0);
    EXPECT_EQ(game.load("top.txt"), "1");
    EXPECT_EQ(game.load("inner.txt"), "2");
    for (const char* absent : {"deep.txt", "else.txt", "bak.txt"}) {
        FileLocation location;
        // A name no listed pack holds makes locateFile return 0.
        EXPECT_EQ(locateFile(game.e(), location, absent, false), 0) << absent;
    }
    EXPECT_EQ(game.e().files.packs.size(), 2u);
}

TEST(PackArchive, PackAndEntryLimits) {
    {
        // Exactly 100 packs, and a wrong-magic .kpf does not count.
        GameFolder game;
        for (int i = 0; i < 100; ++i)
            game.pack("p" + std::to_string(i) + ".kpf", {Entry("f" + std::to_string(i), "x")});
        // The "KPX" file is skipped by its magic, so it does not count as the 101st pack.
        game.loose("zz.kpf", "KPX");
        ASSERT_EQ(game.build(), 0);
        EXPECT_EQ(game.e().files.packs.size(), 100u);
        game.pack("p100.kpf", {Entry("f100", "x")});
        game.reset();
        // Once a real 101st pack is added, the build stops with 104130.
        EXPECT_EQ(game.build(), -1);
        EXPECT_EQ(game.stopNumber(), 104130);
    }
    {
        // Exactly 100000 entries over two packs (directories only; no entry is read).
        auto directoryOnly = [](int first, int count) {
            std::vector<uint8_t> dir;
            for (int i = first; i < first + count; ++i) {
                char name[16];
                // "n%06d" always gives 7 characters, which is the name length encoded below.
                std::snprintf(name, sizeof name, "n%06d", i);
                uint32_t crc = Crc32(std::string_view(name));
                for (int k = 0; k < 4; ++k) dir.push_back(static_cast<uint8_t>(crc >> (8 * k)));
                dir.push_back(EncodePackNameLength(7));
                for (int k = 0; k < 7; ++k) dir.push_back(static_cast<uint8_t>(~name[k]));
                // 18 zero bytes fill kind, compression and the four 32-bit fields, so each entry
                // has no data and the packs are never read past their directories.
                dir.resize(dir.size() + 18, 0);
            }
            std::vector<uint8_t> image(32, 0);
            // Copying 4 bytes takes the string's terminating NUL too, giving the full "KPF\0"
            // magic.
            std::memcpy(image.data(), "KPF", 4);
            Put32(image, 4, kPackVersion);
            Put32(image, 8, static_cast<uint32_t>(count));
            Put32(image, 12, static_cast<uint32_t>(dir.size()));
            image.insert(image.end(), dir.begin(), dir.end());
            return image;
        };
        GameFolder game;
        game.image("a.kpf", directoryOnly(0, 60000));
        game.image("b.kpf", directoryOnly(60000, 40000));
        ASSERT_EQ(game.build(), 0);
        EXPECT_EQ(game.e().files.directory.slots.size(), 100000u);
        FileLocation location;
        // The last name of the second pack is found; locateFile returns 2 here, against 0 for the
        // absent names above.
        EXPECT_EQ(locateFile(game.e(), location, "n099999", false), 2);
        // One more entry makes 100001 in all, which stops the build with 104140.
        game.image("b.kpf", directoryOnly(60000, 40001));
        game.reset();
        EXPECT_EQ(game.build(), -1);
        EXPECT_EQ(game.stopNumber(), 104140);
    }
}

// The stored entry "data.bin" of 5000 noise bytes (five blocks, the last one short).
struct DamageFixture {
    // 5000 bytes make four full 1024-byte blocks and a last block of 904 bytes.
    std::string original = Noise(5000, 42);
    std::vector<uint8_t> image;
    PackDirectoryEntry entry;
    // store defaults to true. A non-empty bytes argument replaces the noise, and the compression
    // is left to the writer.
    explicit DamageFixture(bool store = true, std::string bytes = {}) {
        if (!bytes.empty()) original = bytes;
        image = BuildPackImage({Entry("data.bin", original, store)});
        entry = Find(DirectoryOf(image), "data.bin");
    }
    // Gives the number of bytes the entry actually occupies in the pack: the packed size if it is
    // compressed, otherwise its full size.
    uint32_t stored() const { return entry.compression ? entry.packedSize : entry.unpackedSize; }
    // Points at the repair block, which directly follows the entry's stored bytes.
    uint32_t repairAt() const { return entry.dataPosition + stored(); }
    void flip(size_t offsetInData) { image[entry.dataPosition + offsetInData] ^= 0x5A; }
    std::string load() {
        GameFolder game;
        game.image("game.kpf", image);
        // Build failures come back as "<build N>" so they can be told apart from load errors,
        // which come back as "<error N>".
        if (game.build() != 0) return "<build " + std::to_string(game.stopNumber()) + ">";
        return game.load("data.bin");
    }
};

TEST(PackArchive, OneDamagedBlockIsRepairedTwoAreNot) {
    // Two bytes of one block each time, the last block being 904 bytes long.
    for (auto [a, b] : {std::pair{0, 1023}, {1024, 1500}, {2500, 2501}, {4096, 4999}}) {
        DamageFixture f;
        f.flip(a);
        f.flip(b);
        EXPECT_EQ(f.load(), f.original) << a;
    }
    {
        DamageFixture f;
        // Offsets 10 and 3000 fall in blocks 0 and 2. Two damaged blocks cannot be repaired, so
        // loading fails with 104100.
        f.flip(10);
        f.flip(3000);
        EXPECT_EQ(f.load(), "<error 104100>");
    }
    {
        // Damage in the repair data alone leaves the entry readable.
        DamageFixture f;
        // After P and N come five 2-byte block checks (10 bytes), so this flips the fourth parity
        // byte while the data stays intact.
        f.image[f.repairAt() + 8 + 10 + 3] ^= 0xFF;
        EXPECT_EQ(f.load(), f.original);
    }
    {
        // A compressed entry is repaired before the second inflate.
        DamageFixture f(false, std::string(20000, 'a') + Noise(3000, 3));
        ASSERT_EQ(f.entry.compression, 1);
        // Flips a byte in the middle of the deflate stream; repair must restore it before the data
        // can inflate again.
        f.flip(f.stored() / 2);
        EXPECT_EQ(f.load(), f.original);
    }
}

// Each case damages the data and then corrupts one repair field. The load must then fail with
// 104100 instead of using the bad repair data.
TEST(PackArchive, RepairDataIsCheckedBeforeUse) {
    struct Case {
        const char* what;
        size_t field;  // offset in the repair block
        uint32_t value;
    } cases[] = {
        {"no repair data (P = 0)", 0, 0},   {"parity length other than 1024", 0, 2048},
        {"parity length too small", 0, 16}, {"block count too small", 4, 1},
        {"block count too large", 4, 5000}, {"block count enormous", 4, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        DamageFixture f;
        f.flip(100);
        Put32(f.image, f.repairAt() + c.field, c.value);
        EXPECT_EQ(f.load(), "<error 104100>") << c.what;
    }
    {
        // Repair data cut short by the end of the file.
        DamageFixture f;
        f.flip(100);
        // Keeps P, N and two of the five block checks; the rest of the checks and all the parity
        // are cut off.
        f.image.resize(f.repairAt() + 8 + 4);
        EXPECT_EQ(f.load(), "<error 104100>");
    }
}

// headPosition is the compression byte. The unpacked size follows at +1, then the packed size at
// +5, the data position at +9 and the checksum at +13.
TEST(PackArchive, DamagedAndTruncatedPacksGiveNumberedErrors) {
    const std::string text = std::string(6000, 't') + "tail";
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&, const PackDirectoryEntry&)> damage;
        const char* result;
    } cases[] = {
        {"header cut after the magic", [](auto& img, auto&) { img.resize(10); }, "<build 104120>"},
        {"version 233", [](auto& img, auto&) { Put32(img, 4, 233); }, "<build 104120>"},
        {"directory size past the end",
         [](auto& img, auto&) { Put32(img, 12, static_cast<uint32_t>(img.size())); }, "<build 104120>"},
        {"more entries than the directory holds", [](auto& img, auto&) { Put32(img, 8, 2); },
         "<build 104120>"},
        {"entry count enormous", [](auto& img, auto&) { Put32(img, 8, 0xFFFFFFFFu); }, "<build 104140>"},
        {"name length past the directory",
         [](auto& img, auto& e) { img[e.namePosition] = EncodePackNameLength(200); }, "<build 104120>"},
        {"file cut inside the data", [](auto& img, auto& e) { img.resize(e.dataPosition + 10); },
         "<error 104100>"},
        {"data position past the end",
         [](auto& img, auto& e) { Put32(img, e.headPosition() + 9, static_cast<uint32_t>(img.size())); },
         "<error 104100>"},
        {"unknown compression value", [](auto& img, auto& e) { img[e.headPosition()] = 2; },
         "<error 901040>"},
        {"inflates to fewer bytes than its size",
         [](auto& img, auto& e) { Put32(img, e.headPosition() + 1, e.unpackedSize + 1); }, "<error 104100>"},
        {"inflates to more bytes than its size",
         [](auto& img, auto& e) { Put32(img, e.headPosition() + 1, e.unpackedSize - 1); }, "<error 900040>"},
        {"unpacked size beyond what the stream can give",
         [](auto& img, auto& e) { Put32(img, e.headPosition() + 1, 0x7FFFFFF0u); }, "<error 104100>"},
        {"unpacked size beyond 2 GiB",
         [](auto& img, auto& e) { Put32(img, e.headPosition() + 1, 0x80000000u); }, "<error 104030>"},
        {"packed size past the end",
         [](auto& img, auto& e) { Put32(img, e.headPosition() + 5, 0xFFFFFFF0u); }, "<error 104100>"},
    };
    for (const Case& c : cases) {
        DamageFixture f(false, text);
        ASSERT_EQ(f.entry.compression, 1);
        c.damage(f.image, f.entry);
        EXPECT_EQ(f.load(), c.result) << c.what;
    }
    {
        // A stored entry whose checksum fails and that has no repair data.
        DamageFixture f;
        // The checksum is forced wrong, and P = 0 below removes the repair data that could
        // otherwise fix it.
        Put32(f.image, f.entry.headPosition() + 13, 1);
        Put32(f.image, f.repairAt(), 0);
        EXPECT_EQ(f.load(), "<error 104100>");
    }
    {
        // A compressed entry is not checked against its checksum once it inflates.
        DamageFixture f(false, text);
        // The same wrong checksum on a compressed entry is ignored once it inflates.
        Put32(f.image, f.entry.headPosition() + 13, 1);
        EXPECT_EQ(f.load(), text);
    }
    {
        // A stored entry whose size runs past the end of the file.
        DamageFixture f;
        // 0x10000000 stored bytes run far past the end of the file.
        Put32(f.image, f.entry.headPosition() + 1, 0x10000000u);
        EXPECT_EQ(f.load(), "<error 104100>");
    }
}

// An executable image: some bytes, the appended-data header, the pack.
std::vector<uint8_t> FakeSingleFile(size_t exeLength, const std::vector<uint8_t>& pack,
                                    uint32_t preview = 0) {
    // The executable bytes come first, so the appended header starts at exeLength.
    std::vector<uint8_t> image = Bytes(Noise(exeLength, 1));
    std::vector<uint8_t> header =
        AppendedDataHeader(static_cast<uint32_t>(kAppendedHeaderSize + preview), preview);
    image.insert(image.end(), header.begin(), header.end());
    // The preview bytes are filled with 0x42 between the header and the pack.
    image.resize(image.size() + preview, 0x42);
    image.insert(image.end(), pack.begin(), pack.end());
    return image;
}

TEST(PackArchive, SingleFileDetection) {
    std::vector<uint8_t> pack = BuildPackImage({Entry("krbin\\krcfg.kbn", "cfg"), Entry("a.txt", "packed")});
    struct Case {
        const char* what;
        uint32_t field;
        bool corruptMagic;
        int result;
    } cases[] = {
        {"the field names the appended data", 3000, false, 1},
        {"plain build: field 0", 0, false, 0},
        {"field 4 means nothing appended", 4, false, 0},
        {"field equals the file length", 0xFFFFFFFFu, false, 0},
        {"no KRER magic", 3000, true, 0},
        {"field past the end", 0x7FFFFFFFu, false, 0},
    };
    for (const Case& c : cases) {
        GameFolder game;
        std::vector<uint8_t> image = FakeSingleFile(3000, pack);
        // Offset 3000 is the first byte of the appended header, so this breaks its KRER magic.
        if (c.corruptMagic) image[3000] = 'X';
        // 0xFFFFFFFF stands for the image's actual length, which is only known once the image is
        // built.
        uint32_t field = c.field == 0xFFFFFFFFu ? static_cast<uint32_t>(image.size()) : c.field;
        game.image("exe/game", image);
        EXPECT_EQ(DetectAppendedPack(game.e(), game.dir / "exe/game", field), c.result) << c.what;
        EXPECT_EQ(game.e().files.singleFileMode, c.result == 1) << c.what;
        // Detection sets single-file mode and packed mode together, and neither is set when it
        // fails.
        EXPECT_EQ(game.e().files.packedMode, c.result == 1) << c.what;
    }
    {
        // A single-file build reads its own pack before loose files, whatever the switches,
        // and lists no .kpf of the game folder.
        GameFolder game;
        game.image("exe/game", FakeSingleFile(3000, pack, 54));
        game.loose("a.txt", "loose");
        game.pack("other.kpf", {Entry("other.txt", "other")});
        game.e().core.moduleFileName = (game.dir / "exe/game").string();
        ASSERT_EQ(DetectAppendedPack(game.e(), game.dir / "exe/game", 3000), 1);
        EXPECT_TRUE(game.e().core.screenSaverMode);
        // The 54 preview bytes are recorded as the preview size.
        EXPECT_EQ(game.e().files.previewSize, 54u);
        ASSERT_EQ(game.build(), 0);
        game.e().config.preferLooseWhenPacked = 1;
        game.e().config.preferLooseWhenUnpacked = 1;
        // Even with both prefer-loose switches set, the appended pack wins over the loose a.txt.
        EXPECT_EQ(game.load("a.txt"), "packed");
        EXPECT_EQ(game.load("krbin\\krcfg.kbn"), "cfg");
        // other.kpf in the game folder is not listed in single-file mode, so its entry is not
        // found (104060).
        EXPECT_EQ(game.load("other.txt"), "<error 104060>");
    }
    {
        // The appended pack's position lies past the end: the pack cannot be opened.
        GameFolder game;
        std::vector<uint8_t> image = FakeSingleFile(3000, pack);
        // Offset 3004 is the header field right after the magic; a huge value puts the pack past
        // the end.
        Put32(image, 3004, 0x10000000u);
        game.image("game", image);
        game.e().core.moduleFileName = (game.dir / "game").string();
        // Detection still succeeds. The failure only shows when the build tries to open the pack
        // (901040).
        ASSERT_EQ(DetectAppendedPack(game.e(), game.dir / "game", 3000), 1);
        EXPECT_EQ(game.build(), -1);
        EXPECT_EQ(game.stopNumber(), 901040);
    }
}

TEST(PackArchive, TheEngineCarriesOneUnpatchedSingleFileField) {
    // Checks that the test build's own field is unpatched (0) and that the engine executable holds
    // one findable field whose 4 bytes are all zero.
    EXPECT_EQ(SingleFileFieldValue(), 0u);
    std::string exe = ReadFile(KR_ENGINE_EXE);
    size_t offset = 0;
    std::string error;
    ASSERT_TRUE(FindSingleFileField(Bytes(exe), offset, error)) << error;
    EXPECT_EQ(exe.substr(offset, 4), std::string(4, '\0'));
}

}  // namespace
}  // namespace kr::test
