// Picture sets: the file layout with its byte transform, hostile files refused when opened,
// and the commands drawing pictures with and without usable alpha images into layers.
#include <gtest/gtest.h>

#include "graphics/jpeg_writer.h"
#include "graphics/picture_save.h"
#include "graphics/picture_set.h"
#include "krcom/run_game.h"

namespace kr {
namespace {

// A baseline JPEG of width x height, every pixel `rgb`: colour, or greyscale from its low byte.
std::vector<uint8_t> Jpeg(int width, int height, uint32_t rgb, bool grey) {
    std::vector<uint8_t> out;
    // The colour path builds a BGRA buffer: the low byte of rgb is blue, then green, then red.
    if (!grey) {
        std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
        for (size_t i = 0; i < bgra.size(); i += 4) {
            bgra[i] = rgb & 0xFF;
            bgra[i + 1] = (rgb >> 8) & 0xFF;
            bgra[i + 2] = (rgb >> 16) & 0xFF;
            bgra[i + 3] = 255;
        }
        // Stride width * 4 at quality 95; the EXPECT reports a failed encode but still returns the
        // bytes.
        EXPECT_TRUE(EncodeJpeg(bgra.data(), width, height, width * 4, 95, out));
        return out;
    }
    // The grey path writes one byte per pixel, the low byte of rgb, as a single-component
    // greyscale JPEG.
    std::vector<uint8_t> samples(static_cast<size_t>(width) * height, static_cast<uint8_t>(rgb & 0xFF));
    return test::WriteJpeg(width, height, 1, JCS_GRAYSCALE, samples);
}

// The colour and alpha JPEG bytes of one picture, before the set's byte transform.
struct SetPicture {
    std::vector<uint8_t> colour, alpha;
};

// A picture-set file of `pictures` with the alpha flag and header values 11, 22, 33.
std::vector<uint8_t> BuildSet(const std::vector<SetPicture>& pictures, bool alpha) {
    // Layout: a 32-byte header with the count at 8, the alpha flag at 12 and three info words at
    // 16, 20 and 24, then three tables of n words: offsets at 32, colour lengths at 32 + 4n and
    // alpha lengths at 32 + 8n, then the images.
    const uint32_t n = static_cast<uint32_t>(pictures.size());
    std::vector<uint8_t> file(32 + 12 * n, 0);
    // Writes v little-endian, low byte first.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(8, n);
    put(12, alpha ? 1 : 0);
    put(16, 11);
    put(20, 22);
    put(24, 33);
    for (uint32_t i = 0; i < n; ++i) {
        // The offset is the current file size, where this picture's colour image starts; the alpha
        // image follows it directly, with no offset of its own. With two pictures the tables end
        // at 32 + 24 = 56, so picture 0 starts at 56.
        put(32 + 4 * i, static_cast<uint32_t>(file.size()));
        put(32 + 4 * n + 4 * i, static_cast<uint32_t>(pictures[i].colour.size()));
        put(32 + 8 * n + 4 * i, static_cast<uint32_t>(pictures[i].alpha.size()));
        for (const auto* image : {&pictures[i].colour, &pictures[i].alpha}) {
            std::vector<uint8_t> stored = *image;
            // Images are stored transformed, so OpenPictureSet must undo the transform to pass the
            // comparisons below.
            TransformPictureSetImage(stored);
            file.insert(file.end(), stored.begin(), stored.end());
        }
    }
    return file;
}

TEST(PictureSet, OpensRestoresAndRefusesTablesOutsideTheFile) {
    const std::vector<SetPicture> pictures = {{Jpeg(4, 3, 0xFF0000, false), Jpeg(4, 3, 0, true)},
                                              {Jpeg(2, 2, 0x00FF00, false), Jpeg(2, 2, 0x808080, false)}};
    const std::vector<uint8_t> file = BuildSet(pictures, true);
    PictureSet set;
    ASSERT_TRUE(OpenPictureSet(file, set));
    // Count, alpha flag and the three info words come straight from the header.
    EXPECT_EQ(set.count, 2u);
    EXPECT_TRUE(set.alpha);
    EXPECT_EQ(set.info, (std::array<int32_t, 3>{11, 22, 33}));
    for (uint32_t i = 0; i < 2; ++i) {
        // colourImage and alphaImage give the restored bytes, equal to the originals.
        EXPECT_TRUE(std::ranges::equal(set.colourImage(i), pictures[i].colour));
        EXPECT_TRUE(std::ranges::equal(set.alphaImage(i), pictures[i].alpha));
    }
    // Cut anywhere before the end of the last image: refused, never read past the end.
    for (size_t n = 0; n < file.size(); n += (n < 64 ? 1 : 7)) {
        // Steps of 1 over the first 64 bytes cover the header and tables byte by byte, then steps
        // of 7 keep the count down.
        EXPECT_FALSE(OpenPictureSet(std::vector<uint8_t>(file.begin(), file.begin() + n), set)) << n;
        // A refused file leaves the set closed, even after an earlier successful open.
        EXPECT_FALSE(set.open());
    }
    // Patches one little-endian word of the good file and tries to open the result.
    auto lying = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> f = file;
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return OpenPictureSet(f, set);
    };
    EXPECT_FALSE(lying(8, 0x7FFFFFFF));      // count beyond the tables
    EXPECT_FALSE(lying(8, 0));               // no pictures
    // Offset 32 is picture 0's offset.
    EXPECT_FALSE(lying(32, 0xFFFFFFF0));     // offset
    // 32 + 8 is the start of the colour-length table for two pictures, so this is picture 0's
    // colour length.
    EXPECT_FALSE(lying(32 + 8, 0xFFFFFFFF)); // colour length
    // The alpha-length table starts at 32 + 16 = 48, so 52 is picture 1's alpha length.
    EXPECT_FALSE(lying(32 + 16 + 4, 0x10000));  // alpha length
    // Without the alpha flag the alpha lengths are not used.
    EXPECT_TRUE(lying(12, 0));
    // The open under a zero flag succeeded, and alpha images then come back empty.
    EXPECT_EQ(set.alphaImage(0).size(), 0u);
}

TEST(PictureSet, CommandsDrawCountAndClose) {
    test::GameOptions options;
    options.frames = 3;
    const auto set = BuildSet({{Jpeg(4, 3, 0xFF0000, false), Jpeg(4, 3, 0, true)},
                               {Jpeg(2, 5, 0x0000FF, false), Jpeg(2, 5, 0x808080, false)}},
                              true);
    // The script names the file in another letter case, and the test expects it to open.
    options.files["pics/Set.DAT"] = std::string(set.begin(), set.end());
    std::vector<uint8_t> png;
    const uint8_t pixel[4] = {9, 9, 9, 255};
    // A 1 x 1 PNG with stride 4 gives both layers a starting picture.
    ASSERT_TRUE(EncodePng(pixel, 1, 1, 4, png));
    options.files["p.png"] = std::string(png.begin(), png.end());
    // r[12] starts as -5, so any result the script never sets would show up in the checks.
    auto run = test::RunGame(R"(
INT r[12] = -5
*SYSTEM_START
LAYER NAME="a" FILE="p.png" ORDER=1
LAYER NAME="b" FILE="p.png" ORDER=2
PICSET LAYER="a" FILE="PICS/set.dat" INDEX=1000
PICSET LAYER="b" INDEX=-3
LAYERGET NAME="a" WIDTH RESULT=r[0]
LAYERGET NAME="a" HEIGHT RESULT=r[1]
LAYERGET NAME="b" WIDTH RESULT=r[2]
; picture 1's alpha image has colour components: ignored, the picture stays opaque
LAYERGET NAME="a" BOUNDS PX=1 RESULT=r[3]
; picture 0's alpha image is black: nothing is opaque
LAYERGET NAME="b" BOUNDS PX=1 RESULT=r[4]
PICSETGET COUNT RESULT=r[5]
PICSETGET INFO3 INFO1 RESULT=r[6]
LAYERGET NAME="a" PIXEL PX=1 PY=1 RESULT=r[7]
PICSETCLOSE
PICSETGET COUNT RESULT=r[8]
; with no set open, drawing does nothing
PICSET LAYER="a" INDEX=0
LAYERGET NAME="a" WIDTH RESULT=r[9]
END
)",
                             options);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // The twelve script variables, read back in order.
    std::vector<int64_t> r = test::VarInts(run.vars, 1000);
    ASSERT_EQ(r.size(), 12u);
    // INDEX=1000 drew picture 1, which is 2 x 5, so an index past the end takes the last picture.
    EXPECT_EQ(r[0], 2);
    EXPECT_EQ(r[1], 5);
    // INDEX=-3 drew picture 0, which is 4 wide, so a negative index takes the first.
    EXPECT_EQ(r[2], 4);
    // 0 for the layer with opaque pixels and -1 for the one with none, as the script's notes
    // describe.
    EXPECT_EQ(r[3], 0);
    EXPECT_EQ(r[4], -1);
    EXPECT_EQ(r[5], 2);
    // With INFO3 and INFO1 both given, the result is INFO1's value, 11.
    EXPECT_EQ(r[6], 11);
    // Picture 1 is pure blue, and the pixel value carries blue in its low byte.
    EXPECT_LE(r[7] & 0xFFFF00, 0x030300);  // blue, give or take the JPEG's rounding
    EXPECT_GE(r[7] & 0xFF, 0xF0);
    EXPECT_EQ(r[8], 0);
    // Width 2 is still picture 1's, so drawing with no set open left the layer as it was.
    EXPECT_EQ(r[9], 2);

    auto missing = test::RunGame("*SYSTEM_START\nPICSET FILE=\"none.dat\"\nEND\n", options);
    // A set file that does not exist stops the game with exit code 2 and error 104010.
    EXPECT_EQ(missing.result.exitCode, 2);
    EXPECT_NE(missing.result.err.find("error 104010"), std::string::npos) << missing.result.err;
}

}  // namespace
}  // namespace kr
