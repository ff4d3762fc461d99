// Loading a picture by name: the extension search, the missing-picture grey, the
// transparent-pixel colour, and the reports of failed loads.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "graphics/picture_decode.h"
#include "graphics/picture_save.h"
#include "test_support.h"

namespace kr {
namespace {

// Each test gets a fresh engine on a headless platform, with its game folder set to a temporary
// directory.
struct LoadFixture {
    LoadFixture() {
        // The trailing slash is added here, so names are joined to the folder with no separator of
        // their own.
        engine.core.gameFolder = dir.path().string() + "/";
        engine.config.pictureExtensionOrder = {1, 2, 3, 4};  // .png, .bmp, .jpg, .gif
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        // Creates any subfolders first, so names such as "sub/deep/pic.png" can be written.
        std::filesystem::create_directories((dir / name).parent_path());
        test::WriteFile(dir / name, std::string(bytes.begin(), bytes.end()));
    }
    // Members are built in declaration order, so the platform exists before the engine that takes
    // it by reference and is destroyed after it. The temporary directory is already built when the
    // constructor body reads dir.path().
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};
    test::TempDir dir;
};

// Packs the B, G, R, A bytes into 0xAARRGGBB. For example, bytes 56 34 12 01 give 0x01123456.
uint32_t PixelAt(const DecodedPicture& p, int x, int y) {
    const uint8_t* px = p.row(y) + 4 * x;
    return px[0] | (px[1] << 8) | (px[2] << 16) | (static_cast<uint32_t>(px[3]) << 24);
}

// A one-pixel PNG of colour 0xAARRGGBB.
std::vector<uint8_t> OnePixelPng(uint32_t argb) {
    // The bytes of argb are stored lowest first, so px reads B, G, R, A and its remaining four
    // bytes are zero. The tests expect loading to give the same argb value back.
    uint8_t px[8] = {static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 8),
                     static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 24)};
    std::vector<uint8_t> out;
    EXPECT_TRUE(EncodePng(px, 1, 1, 4, out));
    return out;
}

// A 32-bit bitmap, bottom row first, from 0xAARRGGBB values given top row first.
std::vector<uint8_t> Bmp32(int w, int h, const std::vector<uint32_t>& argb) {
    // 54 zero bytes hold a 14-byte file header and a 40-byte info header. Only the fields written
    // below are set; compression stays 0 and the file-size field stays 0.
    std::vector<uint8_t> f(54, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    // Offset 10 is where pixel data begins, directly after the 54 header bytes. Offset 14 is the
    // info header's own size, 40.
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    // A positive height marks the rows as stored bottom-up, which is why the loop below starts at
    // y = h-1.
    put32(22, static_cast<uint32_t>(h));
    // One plane at offset 26 and 32 bits per pixel at offset 28.
    f[26] = 1;
    f[28] = 32;
    // Each pixel's bytes go in lowest first, giving B, G, R, A on disk.
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x)
            for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(argb[y * w + x] >> (8 * i)));
    return f;
}

void ExpectMissingPicture(const DecodedPicture& pic) {
    ASSERT_EQ(pic.width, 1);
    ASSERT_EQ(pic.height, 1);
    // The missing picture is a single pixel of kNeutralTransparent, and alphaUsed stays false.
    EXPECT_EQ(PixelAt(pic, 0, 0), kNeutralTransparent);
    EXPECT_FALSE(pic.alphaUsed);
}

TEST(PictureLoad, MissingPictureIsOneNeutralGreyPixel) {
    LoadFixture f;
    // The names cover empty, bare, with an extension and in a subfolder. None of them exists, yet
    // each load succeeds with the grey pixel and neither shows an error nor asks to quit.
    for (const char* name : {"", "nothing", "nothing.png", "dir/nothing"}) {
        DecodedPicture pic;
        ASSERT_EQ(LoadPictureFile(f.engine, name, "LAYER", pic), 0) << name;
        ExpectMissingPicture(pic);
    }
    EXPECT_FALSE(f.engine.errors.errorShown);
    EXPECT_FALSE(f.engine.core.quitRequested.get());
}

TEST(PictureLoad, ExtensionSearchAndNames) {
    LoadFixture f;
    f.write("pic.png", OnePixelPng(0xFFFF0000));
    f.write("pic.bmp", Bmp32(1, 1, {0xFF0000FF}));
    DecodedPicture pic;
    // Both pic.png and pic.bmp exist; with the order {1,2,3,4} the PNG is found first, giving red.
    ASSERT_EQ(LoadPictureFile(f.engine, "pic", "LAYER", pic), 0);
    EXPECT_EQ(PixelAt(pic, 0, 0), 0xFFFF0000u);
    ASSERT_EQ(LoadPictureFile(f.engine, "PIC.BMP", "LAYER", pic), 0);  // named extension, any case
    EXPECT_EQ(PixelAt(pic, 0, 0), 0xFF0000FFu);
    f.engine.config.pictureExtensionOrder = {2, 1, 0, 0};  // .bmp, .png
    // With the bmp-first order, the mixed-case bare name "Pic" now finds the blue bitmap.
    ASSERT_EQ(LoadPictureFile(f.engine, "Pic", "LAYER", pic), 0);
    EXPECT_EQ(PixelAt(pic, 0, 0), 0xFF0000FFu);
    // A slash separates folders like a backslash.
    f.write("sub/deep/pic.png", OnePixelPng(0xFF00FF00));
    ASSERT_EQ(LoadPictureFile(f.engine, "sub/deep/pic", "LAYER", pic), 0);
    EXPECT_EQ(PixelAt(pic, 0, 0), 0xFF00FF00u);
    // Backslashes in the name must find the same file as slashes.
    ASSERT_EQ(LoadPictureFile(f.engine, "sub\\deep\\pic", "LAYER", pic), 0);
    EXPECT_EQ(PixelAt(pic, 0, 0), 0xFF00FF00u);
}

TEST(PictureLoad, TransparentPixelsBecomeNeutralGrey) {
    LoadFixture f;
    // A 32-bit bitmap whose fourth bytes are all 0 is wholly transparent.
    f.write("clear.bmp", Bmp32(2, 2, {0x00123456, 0x00FFFFFF, 0x00000000, 0x00ABCDEF}));
    // Partly transparent: only the pixels with alpha 0 change.
    f.write("part.bmp", Bmp32(2, 1, {0x01123456, 0x00123456}));
    DecodedPicture pic;
    // All four pixels have alpha 0, so every colour is replaced by kNeutralTransparent and
    // alphaUsed is true.
    ASSERT_EQ(LoadPictureFile(f.engine, "clear", "LAYER", pic), 0);
    EXPECT_TRUE(pic.alphaUsed);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(PixelAt(pic, x, y), kNeutralTransparent);
    ASSERT_EQ(LoadPictureFile(f.engine, "part", "LAYER", pic), 0);
    // Alpha 1 is enough to keep the pixel's colour unchanged.
    EXPECT_EQ(PixelAt(pic, 0, 0), 0x01123456u);
    EXPECT_EQ(PixelAt(pic, 1, 0), kNeutralTransparent);

    // A GIF whose image is smaller than its screen: the rest is neutral and transparent.
    const uint8_t gif[] = {'G',  'I',  'F',  '8', '9', 'a',  3, 0, 1, 0, 0x80, 0, 0,  // screen 3x1, 2 colours
                           0xFF, 0,    0,    0,   0,   0xFF,                          // red, blue
                           ',',  0,    0,    0,   0,   1,    0, 1, 0, 0, 2,           // image 1x1 at 0,0
                           2,    0x4C, 0x01, 0,                                       // clear, 1, end
                           ';'};
    // The numbers in the byte comments are the GIF's own fields; the lines below check how the
    // decoded screen is filled.
    f.write("small.gif", std::vector<uint8_t>(std::begin(gif), std::end(gif)));
    ASSERT_EQ(LoadPictureFile(f.engine, "small", "LAYER", pic), 0);
    ASSERT_EQ(pic.width, 3);
    // Palette entry 1 is blue, and it comes back opaque as 0xFF0000FF.
    EXPECT_EQ(PixelAt(pic, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(PixelAt(pic, 1, 0), kNeutralTransparent);
    EXPECT_EQ(PixelAt(pic, 2, 0), kNeutralTransparent);
    // alphaUsed stays false for the GIF even though its uncovered pixels are kNeutralTransparent.
    EXPECT_FALSE(pic.alphaUsed);
}

TEST(PictureLoad, LoadingRestartsTheFramePeriod) {
    LoadFixture f;
    f.write("pic.png", OnePixelPng(0xFF000000));
    f.platform->sleep(1234);
    // A deadline of 5, set after the sleep, must be replaced by the current tick count once the
    // load finishes.
    f.engine.core.frameDeadline = 5;
    DecodedPicture pic;
    ASSERT_EQ(LoadPictureFile(f.engine, "pic", "LAYER", pic), 0);
    EXPECT_EQ(f.engine.core.frameDeadline, f.platform->ticks());
}

// Builds an error-text table: 16 header bytes with the entry count in byte 8, so at most 255
// entries fit. Each entry then holds its 32-bit number lowest byte first, the text and a zero
// byte. For example, {100070, "sig %s"} adds 4+6+1 = 11 bytes.
std::vector<uint8_t> ErrorTexts(const std::vector<std::pair<uint32_t, std::string>>& entries) {
    std::vector<uint8_t> f(16, 0);
    f[8] = static_cast<uint8_t>(entries.size());
    for (const auto& [n, t] : entries) {
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(n >> (8 * i)));
        f.insert(f.end(), t.begin(), t.end());
        f.push_back(0);
    }
    return f;
}

TEST(PictureLoad, FailuresAreReportedWithStop) {
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        std::vector<int> errors;  // reported in this order
    };
    // Each case lists its expected error numbers in the order they must appear on stderr.
    std::vector<Case> cases = {
        {"bad.bmp", {'B', 'A', 0, 0}, {100070}},
        {"png.jpg", OnePixelPng(0xFF000000), {100210}},
        {"cut.png", {0x89, 'P', 'N', 'G'}, {100200}},
        {"bad.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, '#'}, {100215}},
        {"huge.gif", {'G', 'I', 'F', '8', '9', 'a', 0x01, 0x20, 1, 0, 0, 0, 0, ';'}, {100091, 100215}},
        {"huge.bmp", Bmp32(1, 1, {0}), {100091}},
    };
    // Writes the height field as 0x00002001 = 8193, one past the 8192 limit.
    cases.back().bytes[22] = 0x01;  // height 0x2001
    cases.back().bytes[23] = 0x20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A fresh fixture for each case, so the quit flag and firstStopNumber start clean.
        LoadFixture f;
        // Registers texts for every number the cases expect, each with %s for the file name.
        ASSERT_EQ(ParseErrorTexts(f.engine.errors, ErrorTexts({{100070, "sig %s"},
                                                               {100210, "jpeg %s"},
                                                               {100200, "png %s"},
                                                               {100215, "gif %s"},
                                                               {100091, "size %s"}})),
                  0);
        f.write(c.file, c.bytes);
        DecodedPicture pic;
        testing::internal::CaptureStderr();
        // Every failure makes the load return -1.
        EXPECT_EQ(LoadPictureFile(f.engine, c.file, "LAYER", pic), -1);
        std::string err = testing::internal::GetCapturedStderr();
        size_t at = 0;
        for (int e : c.errors) {
            // Searching from the previous match forces the errors to appear in the listed order.
            // The huge GIF must report 100091 before 100215.
            size_t found = err.find("error " + std::to_string(e), at);
            ASSERT_NE(found, std::string::npos) << err;
            // The file name must follow its error number in the message.
            EXPECT_NE(err.find(c.file, found), std::string::npos) << err;
            // Moving one past the match lets the next search find a later occurrence of the same
            // text.
            at = found + 1;
        }
        EXPECT_TRUE(f.engine.core.quitRequested.get());
        // The first reported number is the one recorded as the stop.
        EXPECT_EQ(f.engine.errors.firstStopNumber, c.errors.front());
        // A failed load leaves no pixels behind.
        EXPECT_FALSE(pic.pixels);
    }
}

TEST(PictureLoad, KindsWithoutAReader) {
    DecodedPicture pic;
    const uint8_t psd[] = {'8', 'B', 'P', 'S', 0, 1};
    // kPicturePsd has its own refusal code, distinct from the code for unknown kinds.
    EXPECT_EQ(DecodePicture(psd, kPicturePsd, pic), kErrPsdRefused);
    // Each of these kind numbers must be refused as unknown, whatever the bytes are.
    for (uint8_t kind : {0, 5, 6, 8, 255})
        EXPECT_EQ(DecodePicture(psd, kind, pic), kErrUnknownPictureKind) << int(kind);

    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};
    ASSERT_EQ(
        ParseErrorTexts(engine.errors, ErrorTexts({{100030, "[%s] cannot show [%s]"}, {100220, "psd %s"}})),
        0);
    testing::internal::CaptureStderr();
    // An unknown kind uses text 100030, with the layer name filling the first %s and the file name
    // the second.
    EXPECT_EQ(ReportPictureError(engine, kErrUnknownPictureKind, 0, "x.wav", "LAYER"), -1);
    EXPECT_EQ(ReportPictureError(engine, kErrPsdRefused, kPicturePsd, "y.psd", "LAYER"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    // Both reports go to stderr with the registered texts filled in, and the engine is asked to
    // quit.
    EXPECT_NE(err.find("error 100030: [LAYER] cannot show [x.wav]"), std::string::npos) << err;
    EXPECT_NE(err.find("error 100220: psd y.psd"), std::string::npos) << err;
    EXPECT_TRUE(engine.core.quitRequested.get());
}

}  // namespace
}  // namespace kr
