// The PNG reader: colour types and depths written by libpng, transparency, gamma, sizes,
// damaged files, and the PngSuite collection.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "graphics/picture_decode.h"

namespace kr {
namespace {

// The buffers must be byte-for-byte equal, including any bytes past the picture's rows.
bool SamePixels(const DecodedPicture& a, const DecodedPicture& b) {
    return a.pixels.size() == b.pixels.size() &&
           std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0;
}

// Describes the PNG that WritePng builds. Palette, transparency and gamma chunks are added only
// when their fields are set.
struct PngSpec {
    int width = 1, height = 1;
    int colourType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha;  // tRNS of a palette picture
    bool colourKey = false;              // tRNS of a grey or RGB picture
    // The colour key: gray is used for grey files, and red, green and blue for RGB files, all at
    // the file's sample depth.
    png_color_16 key{};
    double gamma = 0;  // gAMA chunk when not 0
    // The zlib level handed to png_set_compression_level.
    int level = 6;
};

// libpng's write callback appends each block to the vector registered as its io pointer.
void WriteToVector(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Has nothing to flush, since every block is already in the vector.
void FlushNothing(png_structp) {}

// Gives the samples per pixel for each colour type. A palette pixel is a single index, and the
// default case covers RGBA.
int Channels(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        default:
            return 4;
    }
}

// Writes a PNG file from samples (one value per channel per pixel, row-major; values up to
// 2^depth - 1).
std::vector<uint8_t> WritePng(const PngSpec& s, const std::vector<uint16_t>& samples) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng long-jumps back here on any write error. The structs are freed, a test failure is
    // added, and an empty file is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    // Output goes into out through WriteToVector instead of a FILE.
    png_set_write_fn(png, &out, WriteToVector, FlushNothing);
    png_set_compression_level(png, s.level);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.paletteAlpha.empty())
        png_set_tRNS(png, info, s.paletteAlpha.data(), static_cast<int>(s.paletteAlpha.size()), nullptr);
    // Only the key is passed for grey or RGB files; the palette-alpha arguments are null and 0.
    if (s.colourKey) png_set_tRNS(png, info, nullptr, 0, &s.key);
    if (s.gamma != 0) png_set_gAMA(png, info, s.gamma);
    png_write_info(png, info);
    // Below depth 8, the packing transform lets each sample sit in its own byte, and libpng packs
    // them into the file's bit width.
    if (s.bitDepth < 8) png_set_packing(png);
    int channels = Channels(s.colourType);
    // 16-bit samples take two bytes, stored high byte first as PNG requires.
    size_t sampleBytes = s.bitDepth == 16 ? 2 : 1;
    // The image is sized from the spec. samples must hold exactly width*height*channels values for
    // the rows to be filled.
    std::vector<uint8_t> image(static_cast<size_t>(s.width) * s.height * channels * sampleBytes);
    for (size_t i = 0; i < samples.size(); ++i) {
        if (sampleBytes == 2) {
            image[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
            image[2 * i + 1] = static_cast<uint8_t>(samples[i]);
        } else {
            image[i] = static_cast<uint8_t>(samples[i]);
        }
    }
    // One row pointer per row into the contiguous image. For example, a 13-wide RGB 16-bit row
    // spans 13*3*2 = 78 bytes.
    std::vector<png_bytep> rows(s.height);
    for (int y = 0; y < s.height; ++y)
        rows[y] = image.data() + static_cast<size_t>(y) * s.width * channels * sampleBytes;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

uint32_t PixelAt(const DecodedPicture& p, int x, int y) {
    const uint8_t* px = p.row(y) + 4 * x;
    return px[0] | (px[1] << 8) | (px[2] << 16) | (static_cast<uint32_t>(px[3]) << 24);
}

// Builds the 0xAARRGGBB value that PixelAt returns for a decoded pixel.
uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

// Every colour type and depth, plain and interlaced: random samples written by libpng,
// read back and compared with the BGRA the format's rules give.
TEST(PicturePng, ColourTypesAndDepthsDecodePixelByPixel) {
    // transparency means a tRNS chunk: a colour key for grey or RGB, or alpha for some palette
    // entries.
    struct Case {
        int colourType, bitDepth;
        bool transparency;
    };
    const Case cases[] = {
        {PNG_COLOR_TYPE_GRAY, 1, false},        {PNG_COLOR_TYPE_GRAY, 2, false},
        {PNG_COLOR_TYPE_GRAY, 4, false},        {PNG_COLOR_TYPE_GRAY, 8, false},
        {PNG_COLOR_TYPE_GRAY, 16, false},       {PNG_COLOR_TYPE_GRAY, 4, true},
        {PNG_COLOR_TYPE_GRAY, 16, true},        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false}, {PNG_COLOR_TYPE_RGB, 8, false},
        {PNG_COLOR_TYPE_RGB, 16, false},        {PNG_COLOR_TYPE_RGB, 8, true},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, false},   {PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
        {PNG_COLOR_TYPE_PALETTE, 1, false},     {PNG_COLOR_TYPE_PALETTE, 2, false},
        {PNG_COLOR_TYPE_PALETTE, 4, false},     {PNG_COLOR_TYPE_PALETTE, 8, false},
        {PNG_COLOR_TYPE_PALETTE, 8, true},      {PNG_COLOR_TYPE_PALETTE, 2, true},
    };
    // A fixed seed keeps the random palettes and samples the same on every run.
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << c.colourType << " depth " << c.bitDepth << " trns "
                                            << c.transparency << " interlaced " << interlaced);
            PngSpec s;
            s.width = 13;
            s.height = 9;
            s.colourType = c.colourType;
            s.bitDepth = c.bitDepth;
            s.interlaced = interlaced;
            // The largest sample at this depth: 1 for depth 1, 15 for depth 4, 65535 for depth 16.
            const uint32_t maxSample = (1u << c.bitDepth) - 1;
            const int channels = Channels(c.colourType);
            // The palette gets maxSample+1 entries, so every index that can be drawn exists.
            if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
                for (uint32_t i = 0; i <= maxSample; ++i)
                    s.palette.push_back({static_cast<png_byte>(rng()), static_cast<png_byte>(rng()),
                                         static_cast<png_byte>(rng())});
                // (maxSample+1)/2+1 entries get alpha. For depth 2 that is 4/2+1 = 3, so indices 0
                // to 2 get alpha and index 3 stays opaque. The i <= maxSample check keeps the
                // count within the palette.
                if (c.transparency)  // alpha for the first entries only; the rest are opaque
                    for (uint32_t i = 0; i < (maxSample + 1) / 2 + 1 && i <= maxSample; ++i)
                        s.paletteAlpha.push_back(static_cast<png_byte>(rng()));
            }
            std::vector<uint16_t> samples(static_cast<size_t>(s.width) * s.height * channels);
            // The modulus keeps each sample inside the depth's range.
            for (auto& v : samples) v = static_cast<uint16_t>(rng() % (maxSample + 1));
            if (c.transparency && c.colourType != PNG_COLOR_TYPE_PALETTE) {
                s.colourKey = true;
                // Key on the first pixel's colour so that the picture has some keyed pixels.
                s.key.gray = samples[0];
                // Grey files use only key.gray; the red, green and blue fields are read only for
                // RGB.
                s.key.red = samples[0];
                s.key.green = channels >= 3 ? samples[1] : 0;
                s.key.blue = channels >= 3 ? samples[2] : 0;
                // Every fifth pixel, counting from pixel 0, copies pixel 0's samples, so the keyed
                // colour is certain to repeat.
                for (size_t i = 0; i < samples.size(); i += 5 * channels)
                    for (int k = 0; k < channels; ++k) samples[i + k] = samples[k];
            }
            auto file = WritePng(s, samples);
            DecodedPicture pic;
            ASSERT_EQ(DecodePng(file, pic), 0);
            ASSERT_EQ(pic.width, s.width);
            ASSERT_EQ(pic.height, s.height);
            // alphaUsed must be true only for colour types with an alpha channel. tRNS keys and
            // palette alpha leave it false.
            EXPECT_EQ(pic.alphaUsed,
                      c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA || c.colourType == PNG_COLOR_TYPE_RGB_ALPHA);
            // 16-bit samples keep their high byte. Lower depths scale to 0..255: depth 4 value 9
            // gives 9*255/15 = 153, and depth 2 value 2 gives 170.
            auto to8 = [&](uint32_t v) -> uint32_t {
                if (c.bitDepth == 16) return v >> 8;
                return v * 255 / maxSample;
            };
            int keyed = 0;
            for (int y = 0; y < s.height; ++y) {
                for (int x = 0; x < s.width; ++x) {
                    const uint16_t* v = &samples[(static_cast<size_t>(y) * s.width + x) * channels];
                    uint32_t expected = 0;
                    switch (c.colourType) {
                        case PNG_COLOR_TYPE_GRAY: {
                            // The key is compared on raw samples at file depth, before scaling. A
                            // keyed pixel gets alpha 0 but keeps its colour.
                            bool key = c.transparency && v[0] == s.key.gray;
                            keyed += key;
                            expected = Argb(key ? 0 : 255, to8(v[0]), to8(v[0]), to8(v[0]));
                            break;
                        }
                        case PNG_COLOR_TYPE_GRAY_ALPHA:
                            expected = Argb(to8(v[1]), to8(v[0]), to8(v[0]), to8(v[0]));
                            break;
                        case PNG_COLOR_TYPE_RGB: {
                            bool key = c.transparency && v[0] == s.key.red && v[1] == s.key.green &&
                                       v[2] == s.key.blue;
                            keyed += key;
                            expected = Argb(key ? 0 : 255, to8(v[0]), to8(v[1]), to8(v[2]));
                            break;
                        }
                        case PNG_COLOR_TYPE_RGB_ALPHA:
                            expected = Argb(to8(v[3]), to8(v[0]), to8(v[1]), to8(v[2]));
                            break;
                        case PNG_COLOR_TYPE_PALETTE: {
                            const png_color& e = s.palette[v[0]];
                            // Indices past the end of the tRNS list are opaque.
                            uint32_t a = v[0] < s.paletteAlpha.size() ? s.paletteAlpha[v[0]] : 255;
                            expected = Argb(a, e.red, e.green, e.blue);
                            break;
                        }
                    }
                    // The whole ARGB value must match exactly for every pixel.
                    ASSERT_EQ(PixelAt(pic, x, y), expected) << x << "," << y;
                }
            }
            // Pixel 0 and its copies give more than one keyed pixel.
            if (s.colourKey) {
                EXPECT_GT(keyed, 1);
            }
        }
    }
}

// A one-row, 256-wide 8-bit grey ramp from 0 to 255.
TEST(PicturePng, GammaChunkIsAppliedForAScreenOf2_2) {
    PngSpec s;
    s.width = 256;
    s.colourType = PNG_COLOR_TYPE_GRAY;
    std::vector<uint16_t> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint16_t>(i);

    // A linear file (gamma 1.0) is brightened for the screen.
    s.gamma = 1.0;
    DecodedPicture pic;
    ASSERT_EQ(DecodePng(WritePng(s, ramp), pic), 0);
    for (int i = 0; i < 256; ++i) {
        // The expected value is 255*(i/255)^(1/2.2). For example, i = 64 gives about 136, and the
        // check allows a difference of 1.
        double want = 255.0 * std::pow(i / 255.0, 1 / 2.2);
        EXPECT_NEAR(pic.row(0)[4 * i], want, 1.0) << i;
    }
    // Gamma correction leaves alpha at 255.
    EXPECT_EQ(pic.row(0)[4 * 128 + 3], 255);

    // A file made for such a screen (gamma 1/2.2) keeps its values; so does one without gAMA.
    for (double gamma : {1 / 2.2, 0.0}) {
        s.gamma = gamma;
        ASSERT_EQ(DecodePng(WritePng(s, ramp), pic), 0);
        // For gamma 1/2.2, and for no gAMA chunk when gamma is 0, each value must come back
        // exactly.
        for (int i = 0; i < 256; ++i) ASSERT_EQ(pic.row(0)[4 * i], i) << gamma;
    }
}

TEST(PicturePng, SizeLimits) {
    struct Case {
        int width, height;
        int error;
    };
    // The same limits as the JPEG reader: 8192 per side is accepted and 8193 is refused.
    // 100000x100000 also checks a size whose pixel count is far past the limit.
    for (const Case& c : {Case{8192, 1, 0}, Case{1, 8192, 0}, Case{8193, 1, kErrPictureTooLarge},
                          Case{1, 8193, kErrPictureTooLarge}, Case{100000, 100000, kErrPictureTooLarge}}) {
        PngSpec s;
        s.width = c.width;
        s.height = c.height;
        s.colourType = PNG_COLOR_TYPE_GRAY;
        std::vector<uint8_t> file;
        // Only the 100000x100000 case exceeds 100000 pixels. It is built from a small file instead
        // of writing 10^10 samples.
        if (static_cast<int64_t>(c.width) * c.height > 100000) {
            // Only the header matters: a file of another size with its IHDR fields patched.
            s.width = s.height = 1;
            file = WritePng(s, {0});
            for (int i = 0; i < 4; ++i) {
                // IHDR's width sits big-endian at bytes 16 to 19 and its height at 20 to 23, after
                // the 8-byte signature, the 4-byte length and "IHDR".
                file[16 + i] = static_cast<uint8_t>(c.width >> (24 - 8 * i));
                file[20 + i] = static_cast<uint8_t>(c.height >> (24 - 8 * i));
            }
            // The CRC covers the type and data, 4 + 13 = 17 bytes from offset 12, and is stored at
            // bytes 29 to 32. Without it the file would fail as damaged rather than as too large.
            uint32_t crc = static_cast<uint32_t>(crc32(0, file.data() + 12, 17));
            for (int i = 0; i < 4; ++i) file[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        } else {
            file = WritePng(s, std::vector<uint16_t>(static_cast<size_t>(c.width) * c.height, 9));
        }
        DecodedPicture pic;
        EXPECT_EQ(DecodePng(file, pic), c.error) << c.width << "x" << c.height;
        if (c.error == 0) {
            EXPECT_EQ(pic.width, c.width);
            // Grey 9 comes back as the opaque pixel 0xFF090909.
            EXPECT_EQ(PixelAt(pic, c.width - 1, c.height - 1), 0xFF090909u);
        } else {
            // A refused size leaves no pixels.
            EXPECT_FALSE(pic.pixels);
        }
    }
}

TEST(PicturePng, LargestPictureLoads) {
    PngSpec s;
    s.width = s.height = 8192;
    s.colourType = PNG_COLOR_TYPE_GRAY;
    s.level = 1;
    // 8192*8192 = 67,108,864 samples, all black except the last.
    std::vector<uint16_t> samples(static_cast<size_t>(8192) * 8192, 0);
    samples.back() = 200;
    auto file = WritePng(s, samples);
    samples = {};
    DecodedPicture pic;
    ASSERT_EQ(DecodePng(file, pic), 0);
    EXPECT_EQ(pic.width, 8192);
    EXPECT_EQ(pic.height, 8192);
    // The last sample, 200, is 0xC8 in each of B, G and R.
    EXPECT_EQ(PixelAt(pic, 8191, 8191), 0xFFC8C8C8u);
    EXPECT_EQ(PixelAt(pic, 0, 0), 0xFF000000u);
}

TEST(PicturePng, DamagedFilesFail) {
    PngSpec s;
    s.width = 20;
    s.height = 20;
    std::vector<uint16_t> samples(20 * 20 * 3);
    std::mt19937 rng(3);
    for (auto& v : samples) v = rng() & 0xFF;
    auto file = WritePng(s, samples);
    // The image data ends with the last IDAT chunk; every file cut before that fails.
    size_t idatEnd = 0;
    // Each chunk takes 12+n bytes: a 4-byte length, a 4-byte type, n data bytes and a 4-byte CRC.
    // idatEnd keeps the end of the last IDAT chunk seen.
    for (size_t p = 8; p + 8 <= file.size();) {
        uint32_t n = file[p] << 24 | file[p + 1] << 16 | file[p + 2] << 8 | file[p + 3];
        if (std::memcmp(&file[p + 4], "IDAT", 4) == 0) idatEnd = p + 12 + n;
        p += 12 + n;
    }
    ASSERT_GT(idatEnd, 0u);
    DecodedPicture pic;
    // Every prefix shorter than the end of the image data, including an empty one, must fail with
    // kErrPngDecode.
    for (size_t cut = 0; cut < idatEnd; ++cut)
        ASSERT_EQ(DecodePng(std::span(file.data(), cut), pic), kErrPngDecode) << cut;

    auto flipped = file;
    // idatEnd-6 lies two bytes before the last IDAT's four CRC bytes, so a data byte changes while
    // its CRC does not.
    flipped[idatEnd - 6] ^= 0x40;  // inside the image data: the chunk's CRC no longer matches
    EXPECT_EQ(DecodePng(flipped, pic), kErrPngDecode);
    // JPEG start bytes, which do not begin with the PNG signature.
    const uint8_t jpegStart[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
    EXPECT_EQ(DecodePng(jpegStart, pic), kErrPngDecode);
    // After these failures pic holds no pixels.
    EXPECT_FALSE(pic.pixels);
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// PngSuite: every valid file loads with its header's size and its colour type's alpha
// rule, grey files stay grey, files that differ only in storage give the same pixels,
// and every damaged file (names starting with 'x') fails.
TEST(PicturePng, PngSuite) {
    const std::filesystem::path dir = "/usr/share/doc/libsixel-examples/examples/images/pngsuite";
    // The whole test is skipped when the folder is absent.
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "libsixel-examples is not installed";
    std::map<std::string, DecodedPicture> decoded;
    int valid = 0, damaged = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.path().extension() != ".png") continue;
        std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        auto bytes = ReadAll(entry.path());
        // 33 bytes cover the signature (8) and a full IHDR chunk (25), so the header fields read
        // below exist.
        ASSERT_GT(bytes.size(), 33u);
        DecodedPicture pic;
        int result = DecodePng(bytes, pic);
        // A name starting with 'x' marks a file that must be refused with kErrPngDecode.
        if (name[0] == 'x') {
            ++damaged;
            EXPECT_EQ(result, kErrPngDecode);
            continue;
        }
        ++valid;
        ASSERT_EQ(result, 0);
        // Width and height are read big-endian straight from IHDR. The colour type is byte 25,
        // after the bit depth at byte 24.
        int width = bytes[16] << 24 | bytes[17] << 16 | bytes[18] << 8 | bytes[19];
        int height = bytes[20] << 24 | bytes[21] << 16 | bytes[22] << 8 | bytes[23];
        int colourType = bytes[25];
        EXPECT_EQ(pic.width, width);
        EXPECT_EQ(pic.height, height);
        // Only colour types 4 (grey with alpha) and 6 (RGBA) may set alphaUsed.
        EXPECT_EQ(pic.alphaUsed, colourType == 4 || colourType == 6);
        bool hasTransparency = false;
        // The same chunk walk as above, here only checking whether a tRNS chunk is present.
        for (size_t p = 8; p + 8 <= bytes.size();) {
            uint32_t n = bytes[p] << 24 | bytes[p + 1] << 16 | bytes[p + 2] << 8 | bytes[p + 3];
            if (std::memcmp(&bytes[p + 4], "tRNS", 4) == 0) hasTransparency = true;
            p += 12 + n;
        }
        for (int y = 0; y < pic.height; ++y) {
            for (int x = 0; x < pic.width; ++x) {
                const uint8_t* px = pic.row(y) + 4 * x;
                // In grey types, B, G and R must be equal for every pixel.
                if (colourType == 0 || colourType == 4) {
                    ASSERT_EQ(px[0], px[1]);
                    ASSERT_EQ(px[1], px[2]);
                }
                // Types without an alpha channel must be fully opaque when there is no tRNS chunk.
                if ((colourType == 0 || colourType == 2 || colourType == 3) && !hasTransparency) {
                    ASSERT_EQ(px[3], 255);
                }
            }
        }
        // Kept by name for the storage comparisons below.
        decoded[name] = std::move(pic);
    }
    // At least 150 valid files and exactly 14 damaged ones must have been seen.
    EXPECT_GE(valid, 150);
    EXPECT_EQ(damaged, 14);

    // Both files must have decoded and must give identical pixel buffers.
    auto same = [&](const std::string& a, const std::string& b) {
        ASSERT_TRUE(decoded.count(a) && decoded.count(b)) << a << " " << b;
        EXPECT_TRUE(SamePixels(decoded[a], decoded[b])) << a << " differs from " << b;
    };
    // Interlaced and plain storage of one image.
    for (const char* kind : {"0g01", "0g02", "0g04", "0g08", "0g16", "2c08", "2c16", "3p01", "3p02", "3p04",
                             "3p08", "4a08", "4a16", "6a08", "6a16"})
        same(std::string("basn") + kind, std::string("basi") + kind);
    for (const char* size : {"01", "02", "03", "04", "05", "06", "07", "08", "09", "32", "33", "34", "35",
                             "36", "37", "38", "39", "40"}) {
        // The two digits after 's' choose the depth: below 5 gives 3p01, below 10 gives 3p02,
        // otherwise 3p04. For example, "07" gives 3p02 and "32" gives 3p04.
        std::string depth = std::stoi(size) < 5 ? "3p01" : std::stoi(size) < 10 ? "3p02" : "3p04";
        same(std::string("s") + size + "n" + depth, std::string("s") + size + "i" + depth);
    }
    // Compression levels and IDAT splitting.
    for (const char* z : {"z03n2c08", "z06n2c08", "z09n2c08"}) same("z00n2c08", z);
    // Files that split the same image data into a different number of IDAT chunks must decode
    // identically.
    for (const char* o : {"oi2n0g16", "oi4n0g16", "oi9n0g16"}) same("oi1n0g16", o);
    for (const char* o : {"oi2n2c16", "oi4n2c16", "oi9n2c16"}) same("oi1n2c16", o);
}

}  // namespace
}  // namespace kr
