// The save data file format on bytes: the layout of new, appended and rewritten files, the
// name rules, hostile files that must end in a numbered error, and the writer killed at random
// instants that must always leave one complete version of the file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include <zlib.h>

#include "files/save_format.h"
#include "graphics/pixel_workers.h"
#include "platform/host.h"
#include "test_support.h"

namespace kr {
namespace {

uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A variable record of one integer element.
std::vector<uint8_t> IntRecord(int64_t value) {
    std::vector<uint8_t> payload;
    BeginVariablePayload(payload, 1, {}, 8);
    for (int b = 0; b < 8; ++b) payload.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * b)));
    std::vector<uint8_t> record;
    EXPECT_TRUE(BuildSaveRecord(kSaveVariable, payload, record));
    return record;
}

// The integer stored in record `number` of `file`; fails the test when it cannot be read.
int64_t StoredInt(const std::vector<uint8_t>& file, uint32_t number) {
    SaveIndex index;
    SaveRecordView record;
    std::vector<uint8_t> payload;
    StoredVariable stored;
    EXPECT_EQ(ParseSaveIndex(file, index), kSaveOk);
    EXPECT_EQ(FindSaveRecord(file, index, number, record), kSaveOk);
    EXPECT_EQ(InflateSaveRecord(record, payload), kSaveOk);
    EXPECT_EQ(ParseVariablePayload(payload, stored), kSaveOk);
    if (stored.data.size() != 8) return INT64_MIN;
    int64_t v = 0;
    std::memcpy(&v, stored.data.data(), 8);
    return v;
}

using Slots = std::vector<std::vector<uint8_t>>;
Slots Pending(std::initializer_list<std::pair<int, int64_t>> records) {
    Slots slots(kSaveSlots);
    for (auto [number, value] : records) slots[number - 1] = IntRecord(value);
    return slots;
}

TEST(SaveFormat, NewFileAppendAndRewriteInPlace) {
    // New file with slots 3 and 5: header, index entries just after each record number.
    std::vector<uint8_t> first;
    ASSERT_EQ(ComposeSaveFile({}, Pending({{3, 30}, {5, 50}}), first), kSaveOk);
    EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "KRSD");
    EXPECT_EQ(Le32At(first, 4), 312u);
    EXPECT_EQ(Le32At(first, 8), 2u);
    EXPECT_EQ(Le32At(first, 12), 1024u);
    const uint32_t at3 = Le32At(first, 16 + 4 * 2), at5 = Le32At(first, 16 + 4 * 4);
    EXPECT_EQ(at3, kSaveFirstBlock + 4);
    EXPECT_EQ(Le32At(first, at3 - 4), 3u);
    EXPECT_EQ(Le32At(first, at5 - 4), 5u);
    EXPECT_GT(at5, at3);
    EXPECT_EQ(Le32At(first, 16), 0u);  // record 1 absent

    // Slot 7 into a file of 3 and 5: appended after the old bytes, which stay as they were.
    std::vector<uint8_t> appended;
    ASSERT_EQ(ComposeSaveFile(first, Pending({{7, 70}}), appended), kSaveOk);
    EXPECT_EQ(Le32At(appended, 8), 3u);
    EXPECT_TRUE(std::equal(first.begin() + kSaveFirstBlock, first.end(), appended.begin() + kSaveFirstBlock));
    EXPECT_EQ(Le32At(appended, 16 + 4 * 6), first.size() + 4);

    // Slot 3 again (a longer value): rewritten in place, before 5 and 7; the count unchanged.
    std::vector<uint8_t> rewritten;
    ASSERT_EQ(ComposeSaveFile(appended, Pending({{3, 0x0102030405060708}, {9, 90}}), rewritten), kSaveOk);
    EXPECT_EQ(Le32At(rewritten, 8), 4u);  // only record 9 was added
    EXPECT_EQ(Le32At(rewritten, 16 + 4 * 2), kSaveFirstBlock + 4);
    EXPECT_LT(Le32At(rewritten, 16 + 4 * 2), Le32At(rewritten, 16 + 4 * 4));
    EXPECT_LT(Le32At(rewritten, 16 + 4 * 6), Le32At(rewritten, 16 + 4 * 8));
    EXPECT_EQ(StoredInt(rewritten, 3), 0x0102030405060708);
    EXPECT_EQ(StoredInt(rewritten, 5), 50);
    EXPECT_EQ(StoredInt(rewritten, 7), 70);
    EXPECT_EQ(StoredInt(rewritten, 9), 90);

    // The record a reader finds starts with the content byte, then 1, 0, 0 and the lengths.
    const uint32_t at9 = Le32At(rewritten, 16 + 4 * 8);
    EXPECT_EQ(rewritten[at9], kSaveVariable);
    EXPECT_EQ(rewritten[at9 + 1], 1);
    EXPECT_EQ(Le32At(rewritten, at9 + 8), 20u);  // type, dimension count, size, 8 bytes
    // The payload is a zlib stream (CMF 0x78).
    EXPECT_EQ(rewritten[at9 + 12], 0x78);
}

TEST(SaveFormat, NamesAreCheckedLowerCasedAndCompleted) {
    struct Case {
        std::string name;
        int status;
        std::string completed;
    } cases[] = {
        {"Slot1", kSaveOk, "slot1.sd"},
        {"DATA.SD", kSaveOk, "data.sd"},
        {"a.sdx", kSaveOk, "a.sdx.sd"},
        {"\x95\x5C" "A", kSaveOk, "\x95\x5C" "a.sd"},  // a trail byte 0x5C is no separator
        {"\x83\x41", kSaveOk, "\x83\x41.sd"},          // trail bytes keep their case
        {"dir/name", kSaveBadSeparator, ""},
        {"dir\\name", kSaveBadSeparator, ""},
        {"..", kSaveBadSeparator, ""},
        {".", kSaveBadSeparator, ""},
        {"", kSaveBadSeparator, ""},
        {std::string(32, 'a'), kSaveOk, std::string(32, 'a') + ".sd"},
        {std::string(33, 'a'), kSaveNameTooLong, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(CompleteSaveName(c.name, out), c.status) << c.name;
        if (c.status == kSaveOk) {
            EXPECT_EQ(out, c.completed) << c.name;
        }
    }
}

// Every reader step on `file`: the index, each record, its payload as a variable and as a
// picture. Returns the first error number met, or 0.
int ReadEverything(const std::vector<uint8_t>& file) {
    SaveIndex index;
    if (int s = ParseSaveIndex(file, index); s != kSaveOk) return s;
    for (uint32_t k = 1; k <= kSaveSlots; ++k) {
        SaveRecordView record;
        int s = FindSaveRecord(file, index, k, record);
        if (s == kSaveNoRecord) continue;
        if (s != kSaveOk) return s;
        std::vector<uint8_t> payload;
        if ((s = InflateSaveRecord(record, payload)) != kSaveOk) return s;
        StoredVariable v;
        StoredPicture p;
        s = record.content == kSavePicture ? ParsePicturePayload(payload, p) : ParseVariablePayload(payload, v);
        if (s != kSaveOk) return s;
    }
    return kSaveOk;
}

TEST(SaveFormat, HostileFilesEndInNumberedErrors) {
    std::vector<uint8_t> pixels(3 * 2 * 4, 0x7F), picturePayload, pictureRecord, file;
    BuildPicturePayload(picturePayload, 3, 2, pixels.data(), 12);
    ASSERT_TRUE(BuildSaveRecord(kSavePicture, picturePayload, pictureRecord));
    Slots slots = Pending({{1, 11}});
    slots[2] = pictureRecord;
    ASSERT_EQ(ComposeSaveFile({}, slots, file), kSaveOk);
    ASSERT_EQ(ReadEverything(file), kSaveOk);

    // Cut at every length: never a crash, and every cut file is refused with a number.
    for (size_t n = 0; n < file.size(); ++n) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + n);
        const int s = ReadEverything(cut);
        EXPECT_TRUE(s == kSaveBadMagic || s == kSaveDamaged) << "cut at " << n << ": " << s;
        std::vector<uint8_t> out;
        if (n >= 8) {
            EXPECT_NE(ComposeSaveFile(cut, Pending({{2, 1}}), out), kSaveOk) << n;
        }
    }

    const uint32_t at1 = Le32At(file, 16);
    auto patched = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> f = file;
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(value >> (8 * i));
        return f;
    };
    struct Lie {
        const char* what;
        std::vector<uint8_t> file;
        int status;
    } lies[] = {
        {"magic", patched(0, 0x44535246), kSaveBadMagic},
        {"version", patched(4, 311), kSaveBadVersion},
        {"index past the end", patched(16, 0x7FFFFFF0), kSaveDamaged},
        {"index inside the header", patched(16, 20), kSaveDamaged},
        {"record number differs", patched(at1 - 4, 2), kSaveDamaged},
        {"compressed length", patched(at1 + 4, 0xFFFFFF00), kSaveDamaged},
        {"plain length huge", patched(at1 + 8, 0xFFFFFFF0), kSaveDamaged},
        {"plain length short", patched(at1 + 8, 19), kSaveDamaged},
        {"content byte", patched(at1, 7), kSaveDamaged},
    };
    for (const Lie& lie : lies) EXPECT_EQ(ReadEverything(lie.file), lie.status) << lie.what;

    // Payloads whose own sizes disagree.
    auto variable = [](uint32_t type, std::vector<uint32_t> dims, uint32_t dataSize, size_t actual) {
        std::vector<uint8_t> p;
        BeginVariablePayload(p, type, dims, dataSize);
        p.resize(p.size() + actual, 0);
        StoredVariable v;
        return ParseVariablePayload(p, v);
    };
    EXPECT_EQ(variable(1, {}, 8, 8), kSaveOk);
    EXPECT_EQ(variable(4, {}, 8, 8), kSaveBadFormat);
    EXPECT_EQ(variable(0, {}, 8, 8), kSaveBadFormat);
    EXPECT_EQ(variable(1, std::vector<uint32_t>(9, 1), 8, 8), kSaveBadFormat);
    EXPECT_EQ(variable(1, {}, 40'000'008, 8), kSaveDataTooLarge);
    EXPECT_EQ(variable(1, {}, 16, 8), kSaveDamaged);
    EXPECT_EQ(variable(1, {}, 8, 16), kSaveDamaged);

    std::vector<std::string_view> texts;
    const uint8_t twoTexts[] = {1, 0, 0, 0, 'a', 2, 0, 0, 0, 'b', 'c'};
    EXPECT_TRUE(SplitStoredTexts(twoTexts, 2, texts));
    EXPECT_EQ(texts[1], "bc");
    EXPECT_FALSE(SplitStoredTexts(twoTexts, 1, texts));
    EXPECT_FALSE(SplitStoredTexts(twoTexts, 3, texts));
    EXPECT_FALSE(SplitStoredTexts(std::span(twoTexts, 10), 2, texts));

    auto picture = [&](uint32_t headerSize, uint32_t pixelBytes, uint32_t w, uint32_t h, size_t actual) {
        std::vector<uint8_t> p(8 + 1536 + actual, 0);
        auto put = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put(0, headerSize);
        put(4, pixelBytes);
        put(8 + 120, w);
        put(8 + 124, h);
        StoredPicture out;
        return ParsePicturePayload(p, out);
    };
    EXPECT_EQ(picture(1536, 24, 3, 2, 24), kSaveOk);
    EXPECT_EQ(picture(1535, 24, 3, 2, 24), kSaveBadPicture);
    EXPECT_EQ(picture(1536, 24, 3, 3, 24), kSaveDamaged);  // pixel bytes against width x height
    EXPECT_EQ(picture(1536, 36, 3, 3, 24), kSaveDamaged);  // against the payload
    EXPECT_EQ(picture(1536, 0, 0, 0, 0), kSaveDamaged);
    EXPECT_EQ(picture(1536, 0, 0x40000000, 0x40000000, 0), kSaveDamaged);
}

std::vector<uint8_t> Noise(size_t n) {
    std::vector<uint8_t> v(n);
    std::mt19937 random(static_cast<uint32_t>(n));
    for (auto& b : v) b = static_cast<uint8_t>(random());
    return v;
}

// A gradient with a little noise, as a drawn screen.
std::vector<uint8_t> Screen(size_t n) {
    std::vector<uint8_t> v(n);
    std::mt19937 random(5);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i % 4 == 3) ? 255 : (i / 4 % 1920) / 8 + (random() & 3));
    return v;
}

// Inflates a raw deflate stream with zlib: Z_STREAM_END when a final block ends it and every
// byte is used, Z_BUF_ERROR when it stops without a final block or `capacity` bytes are not
// enough. The number of complete deflate blocks goes to `blocks`.
int RawInflate(std::span<const uint8_t> stream, size_t capacity, std::vector<uint8_t>& out, int& blocks) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return Z_STREAM_ERROR;
    out.assign(capacity, 0);
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    blocks = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        status = inflate(&z, Z_BLOCK);
        if (status == Z_OK && (z.data_type & 128)) ++blocks;
    }
    out.resize(z.total_out);
    inflateEnd(&z);
    return status == Z_STREAM_END && z.avail_in > 0 ? Z_DATA_ERROR : status;
}

// A non-final piece is a run of complete, non-final blocks ending on a byte boundary: alone
// it is no finished stream, and any raw deflate stream appended to it finishes it.
TEST(SaveFormat, NonFinalPieceTakesAnyStreamAfterIt) {
    struct Case {
        const char* what;
        std::vector<uint8_t> first;
        int minBlocks, maxBlocks;  // of the piece, its closing empty stored block included
    } cases[] = {
        {"nothing", {}, 2, 2},
        {"one block", Screen(1000), 2, 2},
        {"one byte", {42}, 2, 2},
        {"many blocks", Screen(1 << 20), 4, 1 << 20},
        {"incompressible", Noise(200'000), 3, 1 << 20},
        {"zeros", std::vector<uint8_t>(1 << 20, 0), 3, 1 << 20},
    };
    const std::vector<uint8_t> second = Screen(5000);
    for (Case& c : cases) {
        // Different ends put the last end-of-block code at different bits of its byte.
        for (size_t cut = 0; cut < 8 && cut <= c.first.size(); ++cut) {
            const std::span<const uint8_t> first = std::span<const uint8_t>(c.first).first(c.first.size() - cut);
            std::vector<uint8_t> piece(first.size() + first.size() / 8 + 1024 + kNonFinalExtraBytes);
            const size_t length = DeflateNonFinal(first, piece);
            ASSERT_GT(length, 0u) << c.what;
            piece.resize(length);
            ASSERT_GE(length, 4u);
            EXPECT_EQ(Le32At(piece, length - 4), 0xFFFF0000u) << c.what;  // LEN 0, NLEN 0xFFFF
            std::vector<uint8_t> alone;
            int blocks = 0;
            EXPECT_EQ(RawInflate(piece, first.size() + 1, alone, blocks), Z_BUF_ERROR)
                << c.what << ": the piece must not end the stream";
            EXPECT_TRUE(std::equal(alone.begin(), alone.end(), first.begin(), first.end())) << c.what;
            EXPECT_GE(blocks, c.minBlocks) << c.what;
            EXPECT_LE(blocks, c.maxBlocks) << c.what;
            // The rest by zlib, as another compressor would write it.
            std::vector<uint8_t> rest(compressBound(static_cast<uLong>(second.size())) + 16);
            z_stream z{};
            ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
            z.next_in = const_cast<uint8_t*>(second.data());
            z.avail_in = static_cast<uInt>(second.size());
            z.next_out = rest.data();
            z.avail_out = static_cast<uInt>(rest.size());
            ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
            rest.resize(z.total_out);
            deflateEnd(&z);
            piece.insert(piece.end(), rest.begin(), rest.end());
            std::vector<uint8_t> both, expected(first.begin(), first.end());
            expected.insert(expected.end(), second.begin(), second.end());
            ASSERT_EQ(RawInflate(piece, expected.size() + 1, both, blocks), Z_STREAM_END) << c.what << " cut " << cut;
            EXPECT_TRUE(both == expected) << c.what << " cut " << cut;
        }
    }
}

// Large payloads compressed in two pieces at once (libdeflate's non-final piece, then its
// final one) form one zlib stream that zlib itself and the engine's loader inflate exactly;
// below the threshold the payload is compressed whole and the pieces are never asked for.
TEST(SaveFormat, TwoPieceRecordsAreOneValidZlibStream) {
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        bool split;
    } cases[] = {
        {"noise", Noise(300'000), true},
        {"noise of an odd size", Noise(777'777), true},
        {"zeros", std::vector<uint8_t>(1 << 20, 0), true},
        {"a screen", Screen(1920 * 200 * 4), true},
        {"a full-HD screen", Screen(1920 * 1080 * 4), true},
        {"exactly the threshold", Noise(kSplitPayloadBytes), true},
        {"a screen at the threshold", Screen(kSplitPayloadBytes), true},
        {"just above it", Noise(kSplitPayloadBytes + 1), true},
        {"just below it", Noise(kSplitPayloadBytes - 1), false},
    };
    PixelWorkers workers;
    ASSERT_TRUE(workers.start(2));
    int calls = 0;
    const RunTwoPieces runners[] = {
        [&](const std::function<void(int)>& body) { ++calls, body(0), body(1); },
        [&](const std::function<void(int)>& body) { ++calls, runPieces(workers, 2, body); },
    };
    for (const Case& c : cases) {
        for (const RunTwoPieces& runTwo : runners) {
            calls = 0;
            std::vector<uint8_t> record;
            ASSERT_TRUE(BuildSaveRecord(kSavePicture, c.payload, record, runTwo)) << c.what;
            EXPECT_EQ(calls, c.split ? 1 : 0) << c.what;
            // Split records are not the single call's bytes: the pieces were not given up.
            std::vector<uint8_t> whole;
            ASSERT_TRUE(BuildSaveRecord(kSavePicture, c.payload, whole));
            EXPECT_EQ(record != whole, c.split) << c.what;
            SaveRecordView view;
            ASSERT_EQ(ReadSaveRecord(record, view), kSaveOk) << c.what;
            EXPECT_EQ(view.content, kSavePicture);
            EXPECT_EQ(view.plainLength, c.payload.size());
            EXPECT_EQ(view.size(), record.size());
            std::vector<uint8_t> byZlib(c.payload.size() + 1);
            uLongf length = byZlib.size();
            ASSERT_EQ(uncompress(byZlib.data(), &length, view.compressed.data(), view.compressed.size()), Z_OK) << c.what;
            byZlib.resize(length);
            EXPECT_TRUE(byZlib == c.payload) << c.what;
            std::vector<uint8_t> byLoader;
            ASSERT_EQ(InflateSaveRecord(view, byLoader), kSaveOk) << c.what;
            EXPECT_TRUE(byLoader == c.payload) << c.what;
        }
    }
}

// A child process saves two records that always carry the same counter, as fast as it can;
// it is killed at random instants. Each time the file must parse and hold one version.
TEST(SaveFormat, KilledWriterLeavesOneCompleteVersion) {
    test::TempDir dir;
    const std::string path = (dir / "kill.sd").string();
    auto host = CreateHostServices();
    std::mt19937 random(12345);
    int64_t lastSeen = 0;
    for (int round = 0; round < 300; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto childHost = CreateHostServices();
            for (int64_t i = lastSeen + 1;; ++i) {
                std::vector<uint8_t> old, bytes;
                (void)childHost->readFile(path, old);
                // A larger fourth record makes each write take a while.
                Slots slots = Pending({{1, i}, {2, i}});
                std::vector<uint8_t> big;
                BeginVariablePayload(big, 1, std::vector<uint32_t>{4096}, 4096 * 8);
                std::mt19937_64 fill(static_cast<uint64_t>(i));
                for (int k = 0; k < 4096; ++k)
                    for (int b = 0; b < 8; ++b) big.push_back(static_cast<uint8_t>(fill() >> (8 * b)));
                if (!BuildSaveRecord(kSaveVariable, big, slots[3])) _exit(3);
                if (ComposeSaveFile(old, slots, bytes) != kSaveOk) _exit(4);
                if (childHost->replaceFile(path, bytes) != 0) _exit(5);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed with " << WEXITSTATUS(status);
        std::vector<uint8_t> file;
        if (!host->readFile(path, file)) {
            ASSERT_EQ(lastSeen, 0) << "the file vanished after round " << round;
            continue;
        }
        ASSERT_EQ(ReadEverything(file), kSaveOk) << "round " << round;
        const int64_t a = StoredInt(file, 1), b = StoredInt(file, 2);
        ASSERT_EQ(a, b) << "round " << round;
        ASSERT_GE(a, lastSeen);
        lastSeen = a;
    }
    EXPECT_GT(lastSeen, 0);
}

}  // namespace
}  // namespace kr
