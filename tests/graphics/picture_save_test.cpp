// Writing a layer's picture as PNG or JPEG and reading it back.
#include <gtest/gtest.h>

#include <random>

#include "engine/engine.h"
#include "graphics/picture_decode.h"
#include "graphics/picture_save.h"
#include "test_support.h"

namespace kr {
namespace {

// The platform is declared first so it is built before the engine, which takes a reference to it,
// and destroyed after it; the temporary directory receives every file a test writes.
struct SaveFixture {
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};
    test::TempDir dir;
};

// Copies the file's text into bytes, the form the decoders take.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
    std::string s = test::ReadFile(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A layer-shaped buffer: width * 4 * (height + 1) + 4 bytes, random colours and alphas.
std::vector<uint8_t> RandomLayer(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    // Row count height + 1 plus 4 more bytes: for 17 x 11 that is 17 * 4 * 12 + 4 = 820 bytes, of
    // which only the first 748 are randomised and the rest stay zero.
    std::vector<uint8_t> px(static_cast<size_t>(width) * 4 * (height + 1) + 4, 0);
    // Each generator value is cut to its low byte, and a fixed seed gives the same layer on every
    // run.
    for (size_t i = 0; i < static_cast<size_t>(width) * height * 4; ++i) px[i] = static_cast<uint8_t>(rng());
    return px;
}

TEST(PictureSave, PngRoundTripAndOpaqueRule) {
    SaveFixture f;
    const int w = 17, h = 11;
    // Only this prefix, 17 * 11 * 4 = 748 bytes, is compared; the padding past it is never
    // checked.
    const size_t pictureBytes = static_cast<size_t>(w) * h * 4;

    // Alpha not used: the buffer's own alpha bytes become 255, colours stay, and the file
    // holds exactly that.
    auto layer = RandomLayer(w, h, 1);
    // The copy is taken first because savePicture writes into the layer when alpha is not used.
    auto before = layer;
    ASSERT_EQ(savePicture(f.engine, layer.data(), w, h, false, f.dir / "a.png", PictureFileFormat::Png, 5),
              0);
    // Byte 3 of every 4 is the alpha byte and must now be 255; all other bytes must be unchanged.
    for (size_t i = 0; i < pictureBytes; ++i) ASSERT_EQ(layer[i], i % 4 == 3 ? 255 : before[i]) << i;
    auto file = ReadBytes(f.dir / "a.png");
    DecodedPicture back;
    ASSERT_EQ(DecodePng(file, back), 0);
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_TRUE(back.alphaUsed);  // always written with an alpha channel
    // The decoded bytes match the layer's own bytes, so the decoder gives back the layer's channel
    // order.
    EXPECT_TRUE(std::equal(layer.begin(), layer.begin() + pictureBytes, back.pixels.data()));
    // The gamma chunk says 1/2.2 (stored as 45455).
    const uint8_t gama[] = {'g', 'A', 'M', 'A', 0, 0, 0xB1, 0x8F};
    // The chunk type and its big-endian value, found anywhere in the file, are enough to prove the
    // chunk was written.
    EXPECT_NE(std::search(file.begin(), file.end(), std::begin(gama), std::end(gama)), file.end());

    // Alpha used: kept in the buffer and in the file.
    layer = RandomLayer(w, h, 2);
    before = layer;
    ASSERT_EQ(savePicture(f.engine, layer.data(), w, h, true, f.dir / "b.png", PictureFileFormat::Png, 9), 0);
    // With alpha used, savePicture leaves the buffer untouched.
    EXPECT_EQ(layer, before);
    ASSERT_EQ(DecodePng(ReadBytes(f.dir / "b.png"), back), 0);
    EXPECT_TRUE(std::equal(layer.begin(), layer.begin() + pictureBytes, back.pixels.data()));

    // The level changes the size, never the pixels.
    for (size_t i = 0; i < pictureBytes; ++i) layer[i] = static_cast<uint8_t>(i / 64);
    // The data just written is runs of 64 equal bytes, which compress well, so the size gap
    // between the two levels shows.
    for (int level : {0, 9}) {
        auto name = "level" + std::to_string(level) + ".png";
        ASSERT_EQ(
            savePicture(f.engine, layer.data(), w, h, true, f.dir / name, PictureFileFormat::Png, level), 0);
        ASSERT_EQ(DecodePng(ReadBytes(f.dir / name), back), 0);
        EXPECT_TRUE(std::equal(layer.begin(), layer.begin() + pictureBytes, back.pixels.data()));
    }
    // Level 0 must be more than twice the size of level 9.
    EXPECT_GT(ReadBytes(f.dir / "level0.png").size(), 2 * ReadBytes(f.dir / "level9.png").size());
}

TEST(PictureSave, JpegRoundTrip) {
    SaveFixture f;
    const int w = 32, h = 24;
    // Same layer shape as RandomLayer, but filled by hand so the colours vary smoothly and survive
    // lossy coding.
    std::vector<uint8_t> layer(static_cast<size_t>(w) * 4 * (h + 1) + 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixels are 4 bytes each, at (y * w + x) * 4.
            uint8_t* px = &layer[(static_cast<size_t>(y) * w + x) * 4];
            px[0] = static_cast<uint8_t>(x * 8);        // blue
            px[1] = static_cast<uint8_t>(y * 10);       // green
            px[2] = static_cast<uint8_t>(200 - x * 2);  // red
            // The alpha is 7, not 255, so the check below shows the decoded alpha is 255 whatever
            // the layer held.
            px[3] = 7;
        }
    auto before = layer;
    ASSERT_EQ(savePicture(f.engine, layer.data(), w, h, false, f.dir / "a.jpg", PictureFileFormat::Jpeg, 100),
              0);
    EXPECT_EQ(layer, before);  // alpha bytes are not touched for JPEG
    auto best = ReadBytes(f.dir / "a.jpg");
    ASSERT_GE(best.size(), 4u);
    // 0xFF 0xD8 is the JPEG start-of-image marker.
    EXPECT_EQ(best[0], 0xFF);
    EXPECT_EQ(best[1], 0xD8);
    DecodedPicture back;
    ASSERT_EQ(DecodeJpeg(best, back), 0);
    ASSERT_EQ(back.width, w);
    ASSERT_EQ(back.height, h);
    // Lossy coding: at quality 100 each colour byte must come back within 8 of the source.
    for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; ++i) {
        if (i % 4 == 3)
            ASSERT_EQ(back.pixels.data()[i], 255);
        else
            ASSERT_NEAR(back.pixels.data()[i], layer[i], 8) << i;
    }

    // Quality 1 must give a smaller file than quality 100.
    ASSERT_EQ(savePicture(f.engine, layer.data(), w, h, false, f.dir / "b.jpg", PictureFileFormat::Jpeg, 1),
              0);
    EXPECT_LT(ReadBytes(f.dir / "b.jpg").size(), best.size());

    // Sizes the library cannot store are its error: -2.
    std::vector<uint8_t> wide(65501 * 4 * 2 + 4, 0);
    // One pixel high with a layer-shaped buffer, but a width just past what the library accepts;
    // this is told apart from the -1 of a file error.
    EXPECT_EQ(
        savePicture(f.engine, wide.data(), 65501, 1, false, f.dir / "c.jpg", PictureFileFormat::Jpeg, 90),
        -2);
}

TEST(PictureSave, FileThatCannotBeCreated) {
    SaveFixture f;
    auto layer = RandomLayer(2, 2, 3);
    for (PictureFileFormat format : {PictureFileFormat::Png, PictureFileFormat::Jpeg}) {
        // Stderr is captured once per format so each format's message is checked on its own.
        testing::internal::CaptureStderr();
        // The parent folder does not exist, so creating the file fails and savePicture returns -1.
        EXPECT_EQ(savePicture(f.engine, layer.data(), 2, 2, false, f.dir / "no-such-folder" / "x", format, 5),
                  -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("File Create Error."), std::string::npos) << err;
    }
}

TEST(PictureSave, ScreenshotEncoderOptions) {
    auto layer = RandomLayer(5, 4, 4);
    std::vector<uint8_t> file;
    DecodedPicture back;
    // The trailing true makes the written alpha 255, as the next loop checks; without it, at 138,
    // the alpha bytes are kept.
    ASSERT_TRUE(EncodePng(layer.data(), 5, 4, 20, file, true));
    ASSERT_EQ(DecodePng(file, back), 0);
    for (size_t i = 0; i < 5 * 4 * 4; ++i) ASSERT_EQ(back.pixels.data()[i], i % 4 == 3 ? 255 : layer[i]) << i;
    ASSERT_TRUE(EncodePng(layer.data(), 5, 4, 20, file));
    ASSERT_EQ(DecodePng(file, back), 0);
    EXPECT_TRUE(std::equal(back.pixels.data(), back.pixels.data() + 80, layer.begin()));
    // A zero width is refused.
    EXPECT_FALSE(EncodePng(layer.data(), 0, 4, 20, file));
}

}  // namespace
}  // namespace kr
