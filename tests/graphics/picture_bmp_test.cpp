// The bitmap reader: every bit depth it draws, palettes, strides, bottom-up rows, refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "graphics/picture_decode.h"

namespace kr {
namespace {

bool SamePixels(const DecodedPicture& a, const DecodedPicture& b) {
    return a.pixels.size() == b.pixels.size() &&
           std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0;
}

void Put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
    f[at] = static_cast<uint8_t>(v);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A bitmap file: headers, `palette` at offset 54, then `rows` (already in file order,
// bottom row first, each padded to its stride).
struct BmpFile {
    int32_t width = 0, height = 0;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    uint32_t headerSize = 40;
    std::vector<uint32_t> palette;
    std::vector<uint8_t> pixelData;

    std::vector<uint8_t> bytes() const {
        uint32_t offset = 54 + 4 * static_cast<uint32_t>(palette.size());
        std::vector<uint8_t> f(offset, 0);
        f[0] = 'B';
        f[1] = 'M';
        Put32(f, 2, offset + static_cast<uint32_t>(pixelData.size()));
        Put32(f, 10, offset);
        Put32(f, 14, headerSize);
        Put32(f, 18, static_cast<uint32_t>(width));
        Put32(f, 22, static_cast<uint32_t>(height));
        Put16(f, 26, 1);
        Put16(f, 28, bits);
        Put32(f, 30, compression);
        Put32(f, 46, coloursUsed);
        for (size_t i = 0; i < palette.size(); ++i) Put32(f, 54 + 4 * i, palette[i]);
        f.insert(f.end(), pixelData.begin(), pixelData.end());
        return f;
    }
};

size_t Stride(int bits, int width) {
    return (static_cast<size_t>(width) * bits + 31) / 32 * 4;
}

// Expected pixel as 0xAARRGGBB, read from the decoded bytes.
uint32_t PixelAt(const DecodedPicture& p, int x, int y) {
    const uint8_t* px = p.row(y) + 4 * x;
    return px[0] | (px[1] << 8) | (px[2] << 16) | (static_cast<uint32_t>(px[3]) << 24);
}

// Builds a random picture of every drawn depth, encodes it bottom-up as the format lays it
// out, and expects the reader to give back exactly the picture.
TEST(PictureBmp, EveryDepthDecodesPixelByPixel) {
    std::mt19937 rng(7);
    struct Case {
        int bits;
        int width, height;
        uint32_t coloursUsed;  // 0: the full table
    };
    const Case cases[] = {
        {1, 1, 1, 0},   {1, 10, 3, 0}, {1, 33, 2, 2}, {4, 5, 2, 0},  {4, 9, 4, 16}, {8, 3, 2, 0},
        {8, 7, 5, 200}, {24, 1, 3, 0}, {24, 3, 2, 0}, {24, 6, 4, 0}, {32, 3, 3, 0}, {32, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit " << c.width << "x" << c.height);
        BmpFile bmp;
        bmp.width = c.width;
        bmp.height = c.height;
        bmp.bits = static_cast<uint16_t>(c.bits);
        bmp.coloursUsed = c.coloursUsed;
        size_t tableSize = 0;
        if (c.bits <= 8) {
            tableSize = c.coloursUsed ? c.coloursUsed : (1u << c.bits);
            // The fourth byte of an entry is ignored: entries are always opaque.
            for (size_t i = 0; i < tableSize; ++i) bmp.palette.push_back(rng());
        }
        std::vector<uint32_t> expected(static_cast<size_t>(c.width) * c.height);
        size_t stride = Stride(c.bits, c.width);
        bmp.pixelData.assign(stride * c.height, 0);
        for (int y = 0; y < c.height; ++y) {
            uint8_t* row = bmp.pixelData.data() + stride * (c.height - 1 - y);  // bottom-up
            for (int x = 0; x < c.width; ++x) {
                uint32_t& e = expected[static_cast<size_t>(y) * c.width + x];
                if (c.bits <= 8) {
                    uint32_t index = rng() % tableSize;
                    e = bmp.palette[index] | 0xFF000000u;
                    if (c.bits == 1) row[x / 8] |= static_cast<uint8_t>(index << (7 - x % 8));
                    if (c.bits == 4) row[x / 2] |= static_cast<uint8_t>(x % 2 ? index : index << 4);
                    if (c.bits == 8) row[x] = static_cast<uint8_t>(index);
                } else if (c.bits == 24) {
                    e = (rng() & 0xFFFFFF) | 0xFF000000u;
                    for (int i = 0; i < 3; ++i) row[3 * x + i] = static_cast<uint8_t>(e >> (8 * i));
                } else {
                    e = rng();
                    for (int i = 0; i < 4; ++i) row[4 * x + i] = static_cast<uint8_t>(e >> (8 * i));
                }
            }
        }
        DecodedPicture pic;
        ASSERT_EQ(DecodeBmp(bmp.bytes(), pic), 0);
        ASSERT_EQ(pic.width, c.width);
        ASSERT_EQ(pic.height, c.height);
        EXPECT_EQ(pic.alphaUsed, c.bits == 32);
        ASSERT_EQ(pic.pixels.size(), static_cast<size_t>(c.width) * 4 * (c.height + 1) + 4);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(PixelAt(pic, x, y), expected[static_cast<size_t>(y) * c.width + x])
                    << x << "," << y;
        // The spare row and bytes stay zero.
        for (size_t i = static_cast<size_t>(c.width) * 4 * c.height; i < pic.pixels.size(); ++i)
            ASSERT_EQ(pic.pixels.data()[i], 0);
    }
}

TEST(PictureBmp, PaletteQuirks) {
    // A short table: indices past it draw opaque black; the header size is not consulted
    // for where the table starts.
    BmpFile bmp;
    bmp.width = 4;
    bmp.height = 1;
    bmp.bits = 8;
    bmp.coloursUsed = 2;
    bmp.headerSize = 108;
    bmp.palette = {0x00112233, 0x7F445566};
    bmp.pixelData = {0, 1, 2, 255};
    DecodedPicture pic;
    ASSERT_EQ(DecodeBmp(bmp.bytes(), pic), 0);
    EXPECT_EQ(PixelAt(pic, 0, 0), 0xFF112233u);
    EXPECT_EQ(PixelAt(pic, 1, 0), 0xFF445566u);
    EXPECT_EQ(PixelAt(pic, 2, 0), 0xFF000000u);
    EXPECT_EQ(PixelAt(pic, 3, 0), 0xFF000000u);
    EXPECT_FALSE(pic.alphaUsed);

    // A colours-used count larger than the depth allows is cut to the depth's table.
    bmp.bits = 1;
    bmp.coloursUsed = 0xFFFFFFFF;
    bmp.pixelData = {0x50, 0, 0, 0};  // 0101...
    ASSERT_EQ(DecodeBmp(bmp.bytes(), pic), 0);
    EXPECT_EQ(PixelAt(pic, 0, 0), 0xFF112233u);
    EXPECT_EQ(PixelAt(pic, 1, 0), 0xFF445566u);
}

TEST(PictureBmp, OtherDepthsAndShortFilesStayZero) {
    // 16-bit pictures are not drawn: a zero-filled picture and no error.
    BmpFile bmp;
    bmp.width = 3;
    bmp.height = 2;
    bmp.bits = 16;
    bmp.pixelData.assign(16, 0xAB);
    DecodedPicture pic;
    ASSERT_EQ(DecodeBmp(bmp.bytes(), pic), 0);
    EXPECT_EQ(pic.width, 3);
    for (size_t i = 0; i < pic.pixels.size(); ++i) ASSERT_EQ(pic.pixels.data()[i], 0);

    // Pixel data cut short: the rows that are there are drawn (the file's first row is the
    // picture's last), the missing bytes read as zero.
    bmp.bits = 24;
    bmp.height = 3;
    bmp.pixelData.assign(12 + 5, 0xFF);  // one full row of stride 12 and 5 bytes
    ASSERT_EQ(DecodeBmp(bmp.bytes(), pic), 0);
    EXPECT_EQ(PixelAt(pic, 0, 2), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(pic, 2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(pic, 0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(pic, 1, 1), 0xFF00FFFFu);  // blue and green present, red cut off
    EXPECT_EQ(PixelAt(pic, 2, 1), 0xFF000000u);
    EXPECT_EQ(PixelAt(pic, 0, 0), 0xFF000000u);

    // Compressed 24- and 32-bit files are read as they are.
    bmp.pixelData.assign(36, 0x10);
    bmp.compression = 3;
    ASSERT_EQ(DecodeBmp(bmp.bytes(), pic), 0);
    EXPECT_EQ(PixelAt(pic, 1, 1), 0xFF101010u);

    // Zero sizes give an empty picture with its spare bytes.
    bmp.compression = 0;
    bmp.width = 0;
    bmp.height = 0;
    bmp.pixelData.clear();
    ASSERT_EQ(DecodeBmp(bmp.bytes(), pic), 0);
    EXPECT_EQ(pic.width, 0);
    EXPECT_EQ(pic.pixels.size(), 4u);
}

TEST(PictureBmp, RefusalsInHeaderOrder) {
    auto base = [] {
        BmpFile b;
        b.width = 2;
        b.height = 2;
        b.bits = 24;
        b.pixelData.assign(16, 0);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int error;
    };
    std::vector<Case> cases;
    cases.push_back({"empty file", {}, kErrBmpSignature});
    cases.push_back({"one byte", {'B'}, kErrBmpSignature});
    {
        auto f = base().bytes();
        f[1] = 'A';
        cases.push_back({"signature BA", f, kErrBmpSignature});
        // The signature is checked before anything else.
        Put32(f, 10, 3);
        cases.push_back({"signature before offset", f, kErrBmpSignature});
    }
    {
        auto f = base().bytes();
        Put32(f, 10, 10);
        cases.push_back({"offset 10", f, kErrBmpHeader});
        Put32(f, 10, 11);
        Put32(f, 18, 9000);
        cases.push_back({"offset 11 accepted, then the width", f, kErrPictureTooLarge});
        Put32(f, 10, static_cast<uint32_t>(f.size() + 1));
        cases.push_back({"offset past the end", f, kErrBmpHeader});
    }
    {
        auto f = base().bytes();
        f.resize(40);
        cases.push_back({"information header cut", f, kErrBmpHeader});
        cases.push_back({"file header cut", std::vector<uint8_t>(f.begin(), f.begin() + 12), kErrBmpHeader});
    }
    for (auto [w, h] : {std::pair{8193, 1}, std::pair{1, 8193}, std::pair{-1, 2}, std::pair{8193, -5}}) {
        BmpFile b = base();
        b.width = w;
        b.height = h;
        cases.push_back({"size out of range", b.bytes(), kErrPictureTooLarge});
    }
    {
        BmpFile b = base();
        b.height = -2;
        cases.push_back({"top-down", b.bytes(), kErrBmpTopDown});
        b.bits = 8;
        b.compression = 1;
        cases.push_back({"top-down before compression", b.bytes(), kErrBmpTopDown});
    }
    for (auto [bits, compression] : {std::pair{8, 1}, std::pair{4, 2}, std::pair{8, 3}}) {
        BmpFile b = base();
        b.bits = static_cast<uint16_t>(bits);
        b.compression = static_cast<uint32_t>(compression);
        cases.push_back({"compressed palette picture", b.bytes(), kErrBmpCompressed});
    }
    for (const Case& c : cases) {
        DecodedPicture pic;
        EXPECT_EQ(DecodeBmp(c.bytes, pic), c.error) << c.what;
    }
}

TEST(PictureBmp, WidestPictureIsAccepted) {
    BmpFile bmp;
    bmp.width = 8192;
    bmp.height = 1;
    bmp.bits = 24;
    bmp.pixelData.assign(8192 * 3, 0x7F);
    DecodedPicture pic;
    ASSERT_EQ(DecodeBmp(bmp.bytes(), pic), 0);
    EXPECT_EQ(pic.width, 8192);
    EXPECT_EQ(PixelAt(pic, 8191, 0), 0xFF7F7F7Fu);
}

// A real 24-bit bitmap with a version-5 information header (pixels at offset 138) shows
// the same picture as the PNG file of the same image.
TEST(PictureBmp, RealFileMatchesItsPngTwin) {
    const std::filesystem::path dir = "/usr/share/doc/libsixel-examples/examples/images";
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    auto bmpBytes = read(dir / "snake.bmp");
    auto pngBytes = read(dir / "snake.png");
    if (bmpBytes.empty() || pngBytes.empty()) GTEST_SKIP() << "libsixel-examples is not installed";
    DecodedPicture bmp, png;
    ASSERT_EQ(DecodeBmp(bmpBytes, bmp), 0);
    ASSERT_EQ(DecodePng(pngBytes, png), 0);
    ASSERT_EQ(bmp.width, 600);
    ASSERT_EQ(bmp.height, 450);
    ASSERT_EQ(png.width, bmp.width);
    ASSERT_EQ(png.height, bmp.height);
    EXPECT_TRUE(SamePixels(bmp, png));
}

}  // namespace
}  // namespace kr
