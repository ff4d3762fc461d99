// The JPEG reader: colour, grey and four-component files against the library's own output,
// channel order, sizes, damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>

#include <jpeglib.h>

#include "graphics/picture_decode.h"
#include "graphics/jpeg_writer.h"

namespace kr {
namespace {

using test::WriteJpeg;


// The library's own decoding with default parameters: interleaved samples.
std::vector<uint8_t> LibraryDecode(const std::vector<uint8_t>& file, int& width, int& height,
                                   int& components) {
    // Errors go through jpeg_std_error, so the library's default handler deals with any failure
    // and nothing here checks for one. Only files the library decodes cleanly should be passed in.
    // No output colour space is set, so a CMYK file comes back as four components per pixel.
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    width = static_cast<int>(d.output_width);
    height = static_cast<int>(d.output_height);
    components = d.output_components;
    // The buffer holds width*height*components bytes, and each scanline is read straight into its
    // own row. For example, row 5 of a 37-wide colour file starts at byte 5*37*3 = 555.
    std::vector<uint8_t> samples(static_cast<size_t>(width) * height * components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = samples.data() + static_cast<size_t>(d.output_scanline) * width * components;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return samples;
}

// Our picture must be the library's samples as BGRA: three components as colour, any
// other count as grey from the first component; alpha always 255.
void ExpectLibraryPicture(const std::vector<uint8_t>& file, int expectComponents) {
    int w = 0, h = 0, comps = 0;
    auto samples = LibraryDecode(file, w, h, comps);
    // The fixture itself must decode to the expected component count, so a wrong fixture fails
    // here rather than in the pixel comparison.
    ASSERT_EQ(comps, expectComponents);
    DecodedPicture pic;
    int components = 0;
    // DecodeJpeg reports the file's component count through its third argument, and that count
    // must agree with the library's.
    ASSERT_EQ(DecodeJpeg(file, pic, &components), 0);
    EXPECT_EQ(components, comps);
    ASSERT_EQ(pic.width, w);
    ASSERT_EQ(pic.height, h);
    EXPECT_FALSE(pic.alphaUsed);
    // The pixel buffer must be exactly w*4*(h+1)+4 bytes, which is one row plus four bytes beyond
    // the picture. For 37x23 that is 148*24+4 = 3556.
    ASSERT_EQ(pic.pixels.size(), static_cast<size_t>(w) * 4 * (h + 1) + 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = &samples[(static_cast<size_t>(y) * w + x) * comps];
            const uint8_t* px = pic.row(y) + 4 * x;
            // With three components, R, G and B go to bytes 2, 1 and 0. With one or four
            // components, all three bytes take s[0], so a CMYK file keeps only its first
            // component.
            uint8_t b = comps == 3 ? s[2] : s[0], g = comps == 3 ? s[1] : s[0], r = s[0];
            ASSERT_EQ(px[0], b) << x << "," << y;
            ASSERT_EQ(px[1], g) << x << "," << y;
            ASSERT_EQ(px[2], r) << x << "," << y;
            ASSERT_EQ(px[3], 255) << x << "," << y;
        }
    }
}

// Gives a repeatable gradient with sample = (7x + 3y + 60c) & 0xFF. For example, x=10, y=2, c=1
// gives 70+6+60 = 136.
std::vector<uint8_t> SmoothSamples(int width, int height, int components) {
    std::vector<uint8_t> s(static_cast<size_t>(width) * height * components);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                s[(static_cast<size_t>(y) * width + x) * components + c] =
                    static_cast<uint8_t>((x * 7 + y * 3 + c * 60) & 0xFF);
    return s;
}

TEST(PictureJpeg, ColourGreyAndFourComponentFiles) {
    // Each file is compared with the library's own decode of the same bytes, so JPEG loss does not
    // matter here; only agreement between the two decoders is tested.
    ExpectLibraryPicture(WriteJpeg(37, 23, 3, JCS_RGB, SmoothSamples(37, 23, 3)), 3);
    ExpectLibraryPicture(WriteJpeg(37, 23, 3, JCS_RGB, SmoothSamples(37, 23, 3), 75, true), 3);
    ExpectLibraryPicture(WriteJpeg(40, 17, 1, JCS_GRAYSCALE, SmoothSamples(40, 17, 1)), 1);
    // Four components: the scanline holds four bytes a pixel; the picture is grey.
    ExpectLibraryPicture(WriteJpeg(45, 16, 4, JCS_CMYK, SmoothSamples(45, 16, 4)), 4);
}

TEST(PictureJpeg, RealFiles) {
    // A file missing from this folder reads as empty and is skipped. The test is skipped only when
    // none of the four could be read.
    const std::filesystem::path dir = "/usr/share/doc/libsixel-examples/examples/images";
    int seen = 0;
    for (auto [name, comps] : {std::pair{"snake.jpg", 3}, std::pair{"snake-progressive.jpg", 3},
                               std::pair{"snake-grayscale.jpg", 1}, std::pair{"egret.jpg", 3}}) {
        std::ifstream in(dir / name, std::ios::binary);
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        if (bytes.empty()) continue;
        SCOPED_TRACE(name);
        ExpectLibraryPicture(bytes, comps);
        ++seen;
    }
    if (seen == 0) GTEST_SKIP() << "libsixel-examples is not installed";
}

TEST(PictureJpeg, ChannelOrder) {
    // Solid colours survive quality 100 closely: red lands in byte 2, blue in byte 0.
    for (auto [r, g, b] : {std::tuple{250, 10, 10}, std::tuple{10, 250, 10}, std::tuple{10, 10, 250}}) {
        std::vector<uint8_t> samples;
        // 256 identical RGB triples make a flat 16x16 picture.
        for (int i = 0; i < 16 * 16; ++i) samples.insert(samples.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
        DecodedPicture pic;
        ASSERT_EQ(DecodeJpeg(WriteJpeg(16, 16, 3, JCS_RGB, samples, 100), pic), 0);
        // Samples the pixel at (8,8), inside the picture.
        const uint8_t* px = pic.row(8) + 4 * 8;
        // A tolerance of 3 allows for JPEG rounding. What is checked is the byte order: blue
        // first, green second, red third.
        EXPECT_NEAR(px[0], b, 3);
        EXPECT_NEAR(px[1], g, 3);
        EXPECT_NEAR(px[2], r, 3);
        EXPECT_EQ(px[3], 255);
    }
}

// 8192 is accepted in either dimension and 8193 is refused. Keeping the other side at 1 tests each
// dimension on its own.
TEST(PictureJpeg, SizeLimits) {
    for (auto [w, h, error] :
         {std::tuple{8192, 1, 0}, std::tuple{1, 8192, 0}, std::tuple{8193, 1, int(kErrPictureTooLarge)},
          std::tuple{1, 8193, int(kErrPictureTooLarge)}}) {
        auto file = WriteJpeg(w, h, 1, JCS_GRAYSCALE, std::vector<uint8_t>(static_cast<size_t>(w) * h, 77));
        DecodedPicture pic;
        EXPECT_EQ(DecodeJpeg(file, pic), error) << w << "x" << h;
        // Pixels must be unset exactly when an error is expected.
        EXPECT_EQ(!pic.pixels, error != 0);
        if (error == 0) {
            // The blue byte of the bottom-right pixel must still be about the grey 77, within a
            // lossy tolerance of 2.
            EXPECT_NEAR(pic.row(h - 1)[4 * (w - 1)], 77, 2);
        }
    }
}

TEST(PictureJpeg, DamagedFilesFail) {
    auto file = WriteJpeg(24, 24, 3, JCS_RGB, SmoothSamples(24, 24, 3));
    DecodedPicture pic;
    // This good decode fills pic, so the later empty-pixels check shows that the failing decodes
    // cleared it.
    ASSERT_EQ(DecodeJpeg(file, pic), 0);
    // Data that ends early is a decoding error, never a picture filled with guesses.
    for (size_t cut = 0; cut + 4 < file.size(); ++cut)
        ASSERT_EQ(DecodeJpeg(std::span(file.data(), cut), pic), kErrJpegDecode) << cut;
    // Every prefix up to five bytes short of the whole file must fail with kErrJpegDecode, and pic
    // must be left empty.
    EXPECT_FALSE(pic.pixels);

    // These bytes start with the PNG signature and an IHDR chunk header, so there is no JPEG start
    // marker.
    const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    EXPECT_EQ(DecodeJpeg(png, pic), kErrJpegDecode);
    // The copy has its second byte changed from 0xD8 to 0xD9, so the file opens with FF D9 instead
    // of FF D8.
    auto noStart = file;
    noStart[1] = 0xD9;  // no start-of-image marker
    EXPECT_EQ(DecodeJpeg(noStart, pic), kErrJpegDecode);
    // A header of tables only, without an image.
    const uint8_t tablesOnly[] = {0xFF, 0xD8, 0xFF, 0xD9};
    // A start-of-image marker followed at once by end-of-image, with no frame between them.
    EXPECT_EQ(DecodeJpeg(tablesOnly, pic), kErrJpegDecode);
}

}  // namespace
}  // namespace kr
