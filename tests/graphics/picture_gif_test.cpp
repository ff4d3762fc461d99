// The GIF reader: the first image on its logical screen, colour tables, transparency,
// interlacing, the LZW decoder's edge cases, damaged files; giflib as a second opinion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <tuple>

#include "graphics/picture_decode.h"

#ifdef KR_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace kr {
namespace {

// Compares the two pixel buffers byte for byte. Buffers of different sizes never match; the caller
// checks width and height itself.
bool SamePixels(const DecodedPicture& a, const DecodedPicture& b) {
    return a.pixels.size() == b.pixels.size() &&
           std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0;
}

// ---- a GIF writer with its own LZW encoder, able to produce the unusual streams ----

struct LzwOptions {
    int clearEvery = 0;         // emit a clear code after this many data codes (0: never)
    bool clearWhenFull = true;  // false: keep going with a full table (no clear)
    // With false the stream starts straight with data codes, so the decoder begins from its
    // initial table state.
    bool startWithClear = true;
    bool withEnd = true;  // false: the data simply stops after the last pixel's code
};

// Packs codes least significant bit first, as GIF's LZW data does: each code goes above the
// pending bits and whole bytes are taken from the bottom. Example: put(4, 3) then put(7, 3) leaves
// the six bits 111100, which flush() writes as the byte 0x3C.
class BitWriter {
  public:
    void put(uint32_t code, int bits) {
        buffer_ |= static_cast<uint64_t>(code) << count_;
        count_ += bits;
        // After each put fewer than 8 bits stay pending, so a 12-bit code never overflows the
        // 64-bit buffer.
        while (count_ >= 8) {
            bytes.push_back(static_cast<uint8_t>(buffer_));
            buffer_ >>= 8;
            count_ -= 8;
        }
    }
    void flush() {
        // The last partial byte is padded with zero high bits. A decoder may read those zeros as
        // more codes, and the short-data test allows for this.
        if (count_ > 0) bytes.push_back(static_cast<uint8_t>(buffer_));
        buffer_ = 0;
        count_ = 0;
    }
    std::vector<uint8_t> bytes;

  private:
    // Bits not yet written, lowest first; count_ says how many are valid.
    uint64_t buffer_ = 0;
    int count_ = 0;
};

// Codes for `indices`; the code width grows as soon as the next code to be defined needs it.
std::vector<uint8_t> LzwEncode(const std::vector<uint8_t>& indices, int minCodeSize,
                               const LzwOptions& o = {}) {
    // Codes below `clear` are literals. With minCodeSize 2 these are 0–3, clear is 4, end is 5,
    // and the dictionary's first code is 6, all written 3 bits wide at first.
    const uint32_t clear = 1u << minCodeSize, end = clear + 1;
    BitWriter w;
    // Maps (code of a string, next index) to the code that stands for the longer string.
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> dict;
    uint32_t next = clear + 2;
    int width = minCodeSize + 1;
    int sinceClear = 0;
    // The clear code is written at the width in force before the reset, because that is the width
    // the decoder is reading. Only then do the table and width go back to their start.
    auto reset = [&] {
        w.put(clear, width);
        dict.clear();
        next = clear + 2;
        width = minCodeSize + 1;
        sinceClear = 0;
    };
    if (o.startWithClear) w.put(clear, width);
    // An empty image still gets an end code after the optional clear.
    if (indices.empty()) {
        w.put(end, width);
        w.flush();
        return w.bytes;
    }
    // `cur` is the code of the longest known string ending here; a single index is its own code.
    uint32_t cur = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
        auto it = dict.find({cur, indices[i]});
        // The string extended by this index is already defined, so keep growing it rather than
        // writing.
        if (it != dict.end()) {
            cur = it->second;
            continue;
        }
        // Otherwise write the known string's code and define the extended string as the next free
        // code.
        w.put(cur, width);
        ++sinceClear;
        if (next < 4096) {
            dict[{cur, indices[i]}] = next++;
            // Width grows right after the code equal to 1 << width is defined. With width 3,
            // defining 6 and 7 keeps 3 bits, and defining 8 switches later codes to 4 bits. Width
            // stops at 12.
            if (next - 1 == (1u << width) && width < 12) ++width;
        } else if (o.clearWhenFull) {
            reset();
        }
        // A forced clear after clearEvery data codes. A reset from the full-table branch has
        // already zeroed sinceClear, so both never fire for one code.
        if (o.clearEvery && sinceClear >= o.clearEvery) reset();
        // The new string starts with the index that could not be appended.
        cur = indices[i];
    }
    // The pending string is written last; with withEnd false the data then stops with no end code.
    w.put(cur, width);
    if (o.withEnd) w.put(end, width);
    w.flush();
    return w.bytes;
}

// Splits data into length-prefixed sub-blocks of at most blockSize bytes and closes with a
// zero-length block. Example: 600 bytes at 255 give lengths 255, 255, 90, then 0; empty data gives
// only the 0.
void PutSubBlocks(std::vector<uint8_t>& f, const std::vector<uint8_t>& data, size_t blockSize = 255) {
    for (size_t p = 0; p < data.size(); p += blockSize) {
        size_t n = std::min(blockSize, data.size() - p);
        f.push_back(static_cast<uint8_t>(n));
        f.insert(f.end(), data.begin() + p, data.begin() + p + n);
    }
    f.push_back(0);
}

// Little-endian, as every 16-bit GIF field is.
void Put16(std::vector<uint8_t>& f, uint16_t v) {
    f.push_back(static_cast<uint8_t>(v));
    f.push_back(static_cast<uint8_t>(v >> 8));
}

struct Rgb {
    uint8_t r, g, b;
};

// Returns the smallest n with 2 << n >= count, the value GIF stores for a table of 2^(n+1)
// entries. Counts 1 and 2 give 0, 4 gives 1, 16 gives 3, and 256 gives 7.
int TableBits(size_t count) {
    int n = 0;
    while ((size_t{2} << n) < count) ++n;
    return n;
}

// Builds a GIF89a file in `f` in call order. The constructor writes the header, screen descriptor
// and optional global table; control, extension and image append blocks; done() adds the trailer.
// Tests also append raw bytes to `f` between these calls.
class GifWriter {
  public:
    GifWriter(uint16_t width, uint16_t height, const std::vector<Rgb>& global = {}) {
        for (char c : std::string("GIF89a")) f.push_back(static_cast<uint8_t>(c));
        Put16(f, width);
        Put16(f, height);
        // Bit 0x80 marks a global table and the low three bits give its size; a screen without a
        // table writes 0.
        f.push_back(global.empty() ? 0 : static_cast<uint8_t>(0x80 | TableBits(global.size())));
        // Background colour index and pixel aspect ratio, both 0.
        f.push_back(0);
        f.push_back(0);
        putTable(global);
    }
    void control(bool transparent, uint8_t index, uint8_t disposal = 0) {
        // Graphics control extension: block size 4, then a packed byte with disposal in bits 2–4
        // and the transparency flag in bit 0, then delay 10 as bytes 10, 0, then the transparent
        // index and a zero terminator.
        f.insert(f.end(), {'!', 0xF9, 4, static_cast<uint8_t>((disposal << 2) | (transparent ? 1 : 0)), 10, 0,
                           index, 0});
    }
    void extension(uint8_t label, const std::vector<uint8_t>& data) {
        f.push_back('!');
        f.push_back(label);
        // Data goes out in 7-byte sub-blocks, so a 14-byte payload becomes two blocks of 7.
        PutSubBlocks(f, data, 7);
    }
    // `rows` in display order; stored in pass order when interlaced.
    void image(uint16_t left, uint16_t top, uint16_t width, uint16_t height, const std::vector<uint8_t>& rows,
               int minCodeSize, bool interlaced = false, const std::vector<Rgb>& local = {},
               const LzwOptions& lzw = {}) {
        f.push_back(',');
        Put16(f, left);
        Put16(f, top);
        Put16(f, width);
        Put16(f, height);
        // 0x40 marks interlacing; 0x80 plus size bits marks a local table, which replaces the
        // global one for this image.
        f.push_back(static_cast<uint8_t>((interlaced ? 0x40 : 0) |
                                         (local.empty() ? 0 : 0x80 | TableBits(local.size()))));
        putTable(local);
        std::vector<uint8_t> stored;
        if (interlaced) {
            // These are the four interlace passes: every 8th row from 0, every 8th from 4, every
            // 4th from 2, every 2nd from 1. For height 19 the stored rows are 0,8,16, then 4,12,
            // then 2,6,10,14,18, then the nine odd rows, 19 in all.
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = start[p]; y < height; y += step[p])
                    stored.insert(stored.end(), rows.begin() + y * width, rows.begin() + (y + 1) * width);
        } else {
            stored = rows;
        }
        // The LZW minimum code size byte comes just before the image's sub-blocks.
        f.push_back(static_cast<uint8_t>(minCodeSize));
        PutSubBlocks(f, LzwEncode(stored, minCodeSize, lzw));
    }
    std::vector<uint8_t> done() {
        f.push_back(';');
        return f;
    }
    std::vector<uint8_t> f;

  private:
    // Pads the table with black up to the power of two TableBits announces; for example, 3 colours
    // are written as 4 entries.
    void putTable(const std::vector<Rgb>& t) {
        if (t.empty()) return;
        size_t n = size_t{2} << TableBits(t.size());
        for (size_t i = 0; i < n; ++i) {
            Rgb c = i < t.size() ? t[i] : Rgb{0, 0, 0};
            f.insert(f.end(), {c.r, c.g, c.b});
        }
    }
};

// Reads the pixel's four bytes with byte 0 lowest. Bytes in blue, green, red, alpha order
// therefore read as 0xAARRGGBB, the form Opaque builds.
uint32_t PixelAt(const DecodedPicture& p, int x, int y) {
    const uint8_t* px = p.row(y) + 4 * x;
    return px[0] | (px[1] << 8) | (px[2] << 16) | (static_cast<uint32_t>(px[3]) << 24);
}

uint32_t Opaque(const Rgb& c) {
    return 0xFF000000u | c.r << 16 | c.g << 8 | c.b;
}

// The fixed seed each test passes keeps the colours the same on every run.
std::vector<Rgb> RandomTable(std::mt19937& rng, size_t n) {
    std::vector<Rgb> t(n);
    for (auto& c : t)
        c = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    return t;
}

// Each index is below `colours`, so when colours is the table size every index has an entry.
std::vector<uint8_t> RandomIndices(std::mt19937& rng, size_t n, uint32_t colours) {
    std::vector<uint8_t> v(n);
    for (auto& i : v) i = static_cast<uint8_t>(rng() % colours);
    return v;
}

// Expects the decoded screen to hold `indices` (display order) as an image at (left, top),
// with `transparentIndex` (or -1) drawn transparent and everything else zero.
void ExpectImage(const DecodedPicture& pic, int left, int top, int width, int height,
                 const std::vector<uint8_t>& indices, const std::vector<Rgb>& table,
                 int transparentIndex = -1) {
    // Checks every screen pixel, not just the image rectangle, so clipping and the untouched rest
    // of the screen are covered.
    for (int y = 0; y < pic.height; ++y) {
        for (int x = 0; x < pic.width; ++x) {
            uint32_t want = 0;
            int ix = x - left, iy = y - top;
            if (ix >= 0 && iy >= 0 && ix < width && iy < height) {
                uint8_t index = indices[static_cast<size_t>(iy) * width + ix];
                // An index past the table's end is expected as opaque black.
                Rgb c = index < table.size() ? table[index] : Rgb{0, 0, 0};
                want = Opaque(c);
                // A transparent pixel keeps its colour bits and only loses alpha.
                if (index == transparentIndex) want &= 0x00FFFFFF;
            }
            // The ASSERT leaves this helper at the first wrong pixel, so the calling test goes on.
            ASSERT_EQ(PixelAt(pic, x, y), want) << x << "," << y;
        }
    }
}

TEST(PictureGif, ImagesOnTheirScreen) {
    std::mt19937 rng(5);
    auto global = RandomTable(rng, 4);
    auto local = RandomTable(rng, 16);
    struct Case {
        const char* what;
        int screenW, screenH, left, top, width, height;
        bool interlaced, useLocal;
        int transparent;  // index, or -1
    };
    // In "image past the screen's edges" the 7×6 image starts at (4, 3) on a 6×5 screen, so only
    // its top-left 2×2 corner lands on screen.
    const Case cases[] = {
        {"full screen", 5, 3, 0, 0, 5, 3, false, false, -1},
        {"one pixel", 1, 1, 0, 0, 1, 1, false, false, -1},
        {"interlaced, every pass", 4, 19, 0, 0, 4, 19, true, false, -1},
        {"interlaced, two rows", 3, 2, 0, 0, 3, 2, true, false, -1},
        {"smaller image at an offset", 12, 9, 3, 2, 5, 4, false, false, -1},
        {"image past the screen's edges", 6, 5, 4, 3, 7, 6, false, false, -1},
        {"local table", 7, 4, 0, 0, 7, 4, false, true, -1},
        {"transparent index", 8, 8, 1, 1, 6, 6, true, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With useLocal the image uses the 16-colour local table at code size 4; otherwise it uses
        // the 4-colour global table at code size 2. The screen always carries the global table.
        const auto& table = c.useLocal ? local : global;
        auto indices =
            RandomIndices(rng, static_cast<size_t>(c.width) * c.height, static_cast<uint32_t>(table.size()));
        GifWriter w(static_cast<uint16_t>(c.screenW), static_cast<uint16_t>(c.screenH), global);
        // A control block is written only when a transparent index is given, so alphaUsed must
        // follow c.transparent.
        if (c.transparent >= 0) w.control(true, static_cast<uint8_t>(c.transparent));
        w.image(static_cast<uint16_t>(c.left), static_cast<uint16_t>(c.top), static_cast<uint16_t>(c.width),
                static_cast<uint16_t>(c.height), indices, c.useLocal ? 4 : 2, c.interlaced,
                c.useLocal ? local : std::vector<Rgb>{});
        DecodedPicture pic;
        // The picture must cover the logical screen, not the image rectangle.
        ASSERT_EQ(DecodeGif(w.done(), pic), 0);
        ASSERT_EQ(pic.width, c.screenW);
        ASSERT_EQ(pic.height, c.screenH);
        EXPECT_EQ(pic.alphaUsed, c.transparent >= 0);
        ExpectImage(pic, c.left, c.top, c.width, c.height, indices, table, c.transparent);
    }
    // Indices past a local table are black, whatever the global table holds there.
    auto small = RandomTable(rng, 2);
    // Indices 2 and 3 lie past the two-entry local table.
    std::vector<uint8_t> indices = {0, 1, 2, 3};
    GifWriter w(4, 1, global);
    // Code size 2 carries indices up to 3 even though the table has two entries.
    w.image(0, 0, 4, 1, indices, 2, false, small);
    DecodedPicture pic;
    ASSERT_EQ(DecodeGif(w.done(), pic), 0);
    ExpectImage(pic, 0, 0, 4, 1, indices, small);
}

TEST(PictureGif, OnlyTheFirstImageIsDrawnAndTheLastControlBlockSetsAlpha) {
    std::mt19937 rng(9);
    auto table = RandomTable(rng, 4);
    auto first = RandomIndices(rng, 16, 4);
    auto second = std::vector<uint8_t>(16, 1);
    GifWriter w(4, 4, table);
    // Application, comment and, after the first image, plain-text extensions must all be passed
    // over.
    w.extension(0xFF, {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 1, 0, 0});
    w.extension(0xFE, {'h', 'e', 'l', 'l', 'o'});
    // This control block, without transparency, is the one that governs the first image.
    w.control(false, 0);
    w.image(0, 0, 4, 4, first, 2);
    w.extension(0x01, std::vector<uint8_t>(13, 0));
    w.control(true, 1);  // belongs to the second image
    w.image(0, 0, 4, 4, second, 2, false, RandomTable(rng, 2));
    DecodedPicture pic;
    ASSERT_EQ(DecodeGif(w.done(), pic), 0);
    // alphaUsed follows the file's last control block, here the second image's, though the first
    // image is drawn opaque.
    EXPECT_TRUE(pic.alphaUsed);
    ExpectImage(pic, 0, 0, 4, 4, first, table);  // drawn opaque: its own control block has no transparency
}

// LZW streams an encoder may legitimately produce: code width growth up to 12 bits, a
// full table with and without a clear, clears at any point, the code defined by the code
// being read (runs of one index), the smallest and largest code sizes.
TEST(PictureGif, LzwEdgeCases) {
    std::mt19937 rng(13);
    struct Case {
        const char* what;
        int width, height, colours, minCodeSize;
        bool runs;
        LzwOptions lzw;
    };
    // Options are in field order {clearEvery, clearWhenFull, startWithClear, withEnd}. In "11-bit
    // literals" clear is 2048, so codes start 12 bits wide and never grow.
    const Case cases[] = {
        {"growth to 12 bits, clear when full", 128, 128, 256, 8, false, {}},
        {"full table kept without a clear", 128, 128, 256, 8, false, {0, false, true}},
        {"clear every 37 codes", 64, 40, 16, 4, false, {37, true, true}},
        {"clear after every code", 9, 7, 4, 2, false, {1, true, true}},
        {"no leading clear", 30, 30, 4, 2, false, {0, true, false}},
        {"long runs of one index", 300, 60, 2, 2, true, {}},
        {"two colours, smallest code size", 50, 50, 2, 2, false, {}},
        {"code size larger than the table", 20, 20, 8, 8, false, {}},
        {"11-bit literals", 10, 10, 256, 11, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto table = RandomTable(rng, static_cast<size_t>(c.colours));
        std::vector<uint8_t> indices;
        if (c.runs) {
            while (indices.size() < static_cast<size_t>(c.width) * c.height)
                indices.insert(indices.end(), 1 + rng() % 200, static_cast<uint8_t>(rng() % c.colours));
            // The last run is cut so exactly width × height indices remain.
            indices.resize(static_cast<size_t>(c.width) * c.height);
        } else {
            indices =
                RandomIndices(rng, static_cast<size_t>(c.width) * c.height, static_cast<uint32_t>(c.colours));
        }
        GifWriter w(static_cast<uint16_t>(c.width), static_cast<uint16_t>(c.height), table);
        w.image(0, 0, static_cast<uint16_t>(c.width), static_cast<uint16_t>(c.height), indices, c.minCodeSize,
                false, {}, c.lzw);
        DecodedPicture pic;
        ASSERT_EQ(DecodeGif(w.done(), pic), 0);
        ExpectImage(pic, 0, 0, c.width, c.height, indices, table);
    }
}

TEST(PictureGif, ShortAndLongImageData) {
    std::mt19937 rng(17);
    auto table = RandomTable(rng, 4);
    auto indices = RandomIndices(rng, 24, 4);
    // Data that ends early leaves the rest of the image transparent black.
    {
        GifWriter w(6, 4, table);
        // A hand-written image descriptor: separator, left 0, top 0, width 6, height 4, no flags,
        // then code size 2.
        w.f.insert(w.f.end(), {',', 0, 0, 0, 0, 6, 0, 4, 0, 0, 2});
        LzwOptions noEnd;
        noEnd.withEnd = false;
        // Only the first 10 of the 24 indices are encoded, and no end code follows them.
        PutSubBlocks(w.f, LzwEncode(std::vector<uint8_t>(indices.begin(), indices.begin() + 10), 2, noEnd));
        DecodedPicture pic;
        ASSERT_EQ(DecodeGif(w.done(), pic), 0);
        for (int i = 0; i < 24; ++i) {
            // The zero bits that fill the last byte may read as up to two more codes of index 0.
            if (i == 10 || i == 11) continue;
            // Pixels past the data must read 0, that is, transparent black.
            uint32_t want = i < 10 ? Opaque(table[indices[i]]) : 0;
            ASSERT_EQ(PixelAt(pic, i % 6, i / 6), want) << i;
        }
    }
    // More data than the image holds: the extra indices are dropped.
    {
        GifWriter w(6, 4, table);
        std::vector<uint8_t> more = indices;
        // Fifty extra indices of 3 follow the image's 24.
        more.insert(more.end(), 50, 3);
        w.f.insert(w.f.end(), {',', 0, 0, 0, 0, 6, 0, 4, 0, 0, 2});
        PutSubBlocks(w.f, LzwEncode(more, 2));
        DecodedPicture pic;
        ASSERT_EQ(DecodeGif(w.done(), pic), 0);
        ExpectImage(pic, 0, 0, 6, 4, indices, table);
    }
}

TEST(PictureGif, DamagedFilesFail) {
    std::mt19937 rng(19);
    auto table = RandomTable(rng, 4);
    GifWriter good(8, 8, table);
    good.control(true, 2);
    good.image(0, 0, 8, 8, RandomIndices(rng, 64, 4), 2);
    auto file = good.done();
    DecodedPicture pic;
    // The unchanged file decodes, so each failure below comes from the change made to it.
    ASSERT_EQ(DecodeGif(file, pic), 0);
    // Without its trailer a file fails, wherever it was cut.
    for (size_t cut = 0; cut < file.size(); ++cut)
        ASSERT_EQ(DecodeGif(std::span(file.data(), cut), pic), kErrGifDecode) << cut;
    // A failed decode must leave pic.pixels empty, even though pic held a good picture before.
    EXPECT_FALSE(pic.pixels);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int error;
    };
    std::vector<Case> cases;
    // Returns a copy of the good file with one byte replaced.
    auto withByte = [&](size_t at, uint8_t v) {
        auto f = file;
        f[at] = v;
        return f;
    };
    cases.push_back({"not a GIF", withByte(0, 'J'), kErrGifDecode});
    // Bytes 6 and 7 hold the screen width little-endian, so 8 with 0x20 as the high byte becomes
    // 0x2008 = 8200.
    cases.push_back({"screen 8200 wide", withByte(7, 0x20) /* 8 + 0x2000 */, kErrPictureTooLarge});
    {
        GifWriter w(8193, 1);
        cases.push_back({"screen 8193 wide", w.done(), kErrPictureTooLarge});
        GifWriter h(1, 8193);
        cases.push_back({"screen 8193 high", h.done(), kErrPictureTooLarge});
    }
    {
        // 8192 per side is accepted; a file of only a header and a trailer, with no image, still
        // decodes.
        GifWriter w(8192, 1);
        cases.push_back({"screen 8192 wide", w.done(), 0});
    }
    {
        GifWriter w(2, 2, table);
        // '#' is none of the block introducers ',', '!' or ';'.
        w.f.push_back('#');
        cases.push_back({"unknown block", w.done(), kErrGifDecode});
    }
    for (int size : {0, 1, 12, 255}) {
        GifWriter w(2, 2, table);
        // A 2×2 image descriptor, then the code size under test, a 1-byte sub-block holding 0, and
        // the terminator. Sizes 0, 1, 12 and 255 must all be refused.
        w.f.insert(w.f.end(), {',', 0, 0, 0, 0, 2, 0, 2, 0, 0, static_cast<uint8_t>(size), 1, 0x00, 0});
        cases.push_back({"unusable code size", w.done(), kErrGifDecode});
    }
    {
        // Clear (4), then code 7, which nothing has defined yet.
        GifWriter w(2, 2, table);
        BitWriter b;
        // At code size 2 codes are 3 bits wide, clear is 4 and end is 5. The first code a fresh
        // table can define is 6, so 7 is undefined here.
        b.put(4, 3);
        b.put(7, 3);
        b.flush();
        w.f.insert(w.f.end(), {',', 0, 0, 0, 0, 2, 0, 2, 0, 0, 2});
        PutSubBlocks(w.f, b.bytes);
        cases.push_back({"code beyond the table", w.done(), kErrGifDecode});
    }
    {
        // Clear, then the next free code as the first code: there is no previous string.
        GifWriter w(2, 2, table);
        BitWriter b;
        b.put(4, 3);
        // Code 6 straight after a clear would need a previous string to build from, and there is
        // none.
        b.put(6, 3);
        b.flush();
        w.f.insert(w.f.end(), {',', 0, 0, 0, 0, 2, 0, 2, 0, 0, 2});
        PutSubBlocks(w.f, b.bytes);
        cases.push_back({"first code after a clear undefined", w.done(), kErrGifDecode});
    }
    // pic is reused across cases, so each case also checks that a failure leaves no pixels and a
    // success fills them.
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeGif(c.bytes, pic), c.error) << c.what;
        EXPECT_EQ(!pic.pixels, c.error != 0) << c.what;
    }
}

#ifdef KR_HAVE_GIFLIB

// A read position in a byte vector, handed to giflib through UserData.
struct MemoryIn {
    const std::vector<uint8_t>* data;
    size_t pos = 0;
};
int ReadGif(GifFileType* gif, GifByteType* out, int n) {
    auto* in = static_cast<MemoryIn*>(gif->UserData);
    // At the end of the data this returns fewer bytes than asked for, and 0 once the data is used
    // up.
    size_t take = std::min(static_cast<size_t>(n), in->data->size() - in->pos);
    std::memcpy(out, in->data->data() + in->pos, take);
    in->pos += take;
    return static_cast<int>(take);
}
// Appends giflib's output to the vector given as UserData and reports every byte as written.
int WriteGif(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<std::vector<uint8_t>*>(gif->UserData)
        ->insert(static_cast<std::vector<uint8_t>*>(gif->UserData)->end(), data, data + n);
    return n;
}

// The picture giflib makes of a file's first image, by the same rules.
bool GiflibPicture(const std::vector<uint8_t>& file, DecodedPicture& out) {
    MemoryIn in{&file};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, ReadGif, &error);
    if (!gif) return false;
    // DGifSlurp reads every image with its extensions; a file with no image counts as unreadable.
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        DGifCloseFile(gif, &error);
        return false;
    }
    if (!AllocatePicture(out, gif->SWidth, gif->SHeight)) {
        DGifCloseFile(gif, &error);
        return false;
    }
    const SavedImage& img = gif->SavedImages[0];
    // The image's local colour map takes precedence over the screen's global map.
    const ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
    GraphicsControlBlock gcb{};
    // -1 stands for no transparency if the first image has no control block.
    gcb.TransparentColor = -1;
    DGifSavedExtensionToGCB(gif, 0, &gcb);
    for (int y = 0; y < img.ImageDesc.Height; ++y) {
        for (int x = 0; x < img.ImageDesc.Width; ++x) {
            int sx = img.ImageDesc.Left + x, sy = img.ImageDesc.Top + y;
            // Pixels at or past the screen's right or bottom edge are dropped, so only the
            // on-screen part is compared.
            if (sx >= gif->SWidth || sy >= gif->SHeight) continue;
            int index = img.RasterBits[y * img.ImageDesc.Width + x];
            uint8_t* px = out.row(sy) + 4 * sx;
            // An index past the map leaves the colour bytes as AllocatePicture set them; only
            // alpha is written.
            if (map && index < map->ColorCount) {
                px[0] = map->Colors[index].Blue;
                px[1] = map->Colors[index].Green;
                px[2] = map->Colors[index].Red;
            }
            px[3] = index == gcb.TransparentColor ? 0 : 255;
        }
    }
    // Alpha is used when the last control block of the file asks for transparency.
    out.alphaUsed = false;
    // Walks back from the last image; the first image giflib finds a control block for decides
    // alphaUsed.
    for (int i = gif->ImageCount - 1; i >= 0; --i) {
        GraphicsControlBlock last{};
        last.TransparentColor = -1;
        if (DGifSavedExtensionToGCB(gif, i, &last) == GIF_OK) {
            out.alphaUsed = last.TransparentColor >= 0;
            break;
        }
    }
    DGifCloseFile(gif, &error);
    return true;
}

// Encodes the indices with giflib as a one-image GIF89a with a global table, so the decoder is
// tested on a second encoder's LZW stream.
std::vector<uint8_t> GiflibEncode(int width, int height, const std::vector<Rgb>& table,
                                  const std::vector<uint8_t>& indices, bool interlaced) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteGif, &error);
    std::vector<GifColorType> colours;
    for (const Rgb& c : table) colours.push_back({c.r, c.g, c.b});
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
    EGifSetGifVersion(gif, true);
    // Colour resolution 8 and background index 0, with the table as the screen's global map.
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr);
    std::vector<GifPixelType> line(width);
    auto putRow = [&](int y) {
        std::copy(indices.begin() + y * width, indices.begin() + (y + 1) * width, line.begin());
        EGifPutLine(gif, line.data(), width);
    };
    // EGifPutLine takes lines in stored order, so an interlaced image is fed pass by pass, just as
    // GifWriter::image stores it.
    if (interlaced) {
        const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
            for (int y = start[p]; y < height; y += step[p]) putRow(y);
    } else {
        for (int y = 0; y < height; ++y) putRow(y);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

TEST(PictureGif, AgreesWithGiflib) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    // Each sample file is read only if present; a missing file reads as empty and is skipped, so
    // the test still runs on the generated files alone.
    const std::filesystem::path dir = "/usr/share/doc/libsixel-examples/examples/images";
    for (const char* name : {"snake.gif", "seq2gif.gif"}) {
        std::ifstream in(dir / name, std::ios::binary);
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        if (!bytes.empty()) files.emplace_back(name, std::move(bytes));
    }
    std::mt19937 rng(23);
    // The cases mix sizes and table sizes, and two of them are interlaced.
    for (auto [w, h, colours, interlaced] : {std::tuple{400, 300, 256, false}, std::tuple{97, 61, 256, true},
                                             std::tuple{64, 64, 2, false}, std::tuple{33, 200, 16, true}}) {
        auto table = RandomTable(rng, static_cast<size_t>(colours));
        files.emplace_back(
            "giflib " + std::to_string(w) + "x" + std::to_string(h),
            GiflibEncode(w, h, table, RandomIndices(rng, static_cast<size_t>(w) * h, colours), interlaced));
    }
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        DecodedPicture ours, theirs;
        // giflib must read each file first; then both readers must agree on screen size, the alpha
        // flag and every pixel byte.
        ASSERT_TRUE(GiflibPicture(bytes, theirs));
        ASSERT_EQ(DecodeGif(bytes, ours), 0);
        EXPECT_EQ(ours.width, theirs.width);
        EXPECT_EQ(ours.height, theirs.height);
        EXPECT_EQ(ours.alphaUsed, theirs.alphaUsed);
        EXPECT_TRUE(SamePixels(ours, theirs));
    }
}

#endif

}  // namespace
}  // namespace kr
