// Placement of the game picture in a window or screen, the inverse mouse mapping, and the
// aspect-keeping client size.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "window/window_modes.h"

namespace kr {
namespace {

TEST(PresentRect, ScalingModes) {
    struct Case {
        const char* what;
        int32_t fw, fh, aw, ah;
        ScalingMode mode;
        bool integer;
        PresentRect expected;
    };
    // Integer fit rounds 2.25 down to 2, giving 1280x960 at (320, 60). When even 1x does not fit,
    // as in 600x400, the expected rect is the plain fit one: 640 * 400 / 480 = 533 wide, at x =
    // (600 - 533) / 2 = 33. A 3x2 frame in 10x10 is 6.67 tall, which becomes 7, at y = 1.
    const Case cases[] = {
        {"fit, pillarbox", 640, 480, 1920, 1080, ScalingMode::Fit, false, {240, 0, 1440, 1080}},
        {"fit, letterbox", 640, 480, 1000, 1000, ScalingMode::Fit, false, {0, 125, 1000, 750}},
        {"fill crops", 640, 480, 1920, 1080, ScalingMode::Fill, false, {0, -180, 1920, 1440}},
        {"stretch", 640, 480, 1920, 1080, ScalingMode::Stretch, false, {0, 0, 1920, 1080}},
        {"none, centred", 640, 480, 1920, 1080, ScalingMode::None, false, {640, 300, 640, 480}},
        {"none, cropped", 640, 480, 320, 200, ScalingMode::None, false, {-160, -140, 640, 480}},
        {"integer fit", 640, 480, 1920, 1080, ScalingMode::Fit, true, {320, 60, 1280, 960}},
        {"integer fill", 640, 480, 1920, 1080, ScalingMode::Fill, true, {0, -180, 1920, 1440}},
        {"integer fit, area too small", 640, 480, 600, 400, ScalingMode::Fit, true, {33, 0, 533, 400}},
        {"same size", 800, 600, 800, 600, ScalingMode::Fit, false, {0, 0, 800, 600}},
        {"odd rounding", 3, 2, 10, 10, ScalingMode::Fit, false, {0, 1, 10, 7}},
        {"empty area", 640, 480, 0, 0, ScalingMode::Fit, false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        ScalingOptions o;
        o.mode = c.mode;
        o.integerScale = c.integer;
        PresentRect r = ComputePresentRect(c.fw, c.fh, c.aw, c.ah, o);
        // Comparing the four fields as one array prints all of them on a mismatch, followed by the
        // case name.
        EXPECT_EQ((std::array<int32_t, 4>{r.x, r.y, r.width, r.height}),
                  (std::array<int32_t, 4>{c.expected.x, c.expected.y, c.expected.width, c.expected.height}))
            << c.what;
    }
}

// Sampled area pixels must map inside exactly when they lie in the half-open placed rectangle,
// negative offsets included, and then onto the frame pixel whose span covers them.
TEST(PresentRect, MouseMapsBackToTheSamePixel) {
    // Every area pixel maps to the frame pixel that the placement shows there.
    for (auto [fw, fh, aw, ah, mode] : {std::tuple{640, 480, 1920, 1080, ScalingMode::Fit},
                                        std::tuple{640, 480, 1366, 768, ScalingMode::Fill},
                                        std::tuple{320, 240, 1000, 333, ScalingMode::Stretch},
                                        std::tuple{640, 480, 500, 300, ScalingMode::None}}) {
        ScalingOptions o;
        o.mode = mode;
        PresentRect r = ComputePresentRect(fw, fh, aw, ah, o);
        // Steps of 7 rows and 5 columns sample the area instead of visiting every pixel.
        for (int32_t ay = 0; ay < ah; ay += 7) {
            for (int32_t ax = 0; ax < aw; ax += 5) {
                int32_t fx = 0, fy = 0;
                bool inside = MapAreaToFrame(r, fw, fh, ax, ay, fx, fy);
                bool expectInside = ax >= r.x && ay >= r.y && ax < r.x + r.width && ay < r.y + r.height;
                ASSERT_EQ(inside, expectInside) << ax << "," << ay;
                if (!inside) continue;
                // The frame pixel's span in the area holds the point.
                EXPECT_LE(r.x + int64_t(fx) * r.width / fw, ax);
                // When the width is not a multiple of fw, the span's end may be one pixel further,
                // to allow for rounding.
                EXPECT_GT(r.x + int64_t(fx + 1) * r.width / fw + (r.width % fw ? 1 : 0), ax);
                EXPECT_LE(r.y + int64_t(fy) * r.height / fh, ay);
            }
        }
    }
    // Exact corners and the pixel just outside.
    ScalingOptions o;
    o.integerScale = true;
    // With integer scaling each frame pixel is a 2x2 block at columns 320 + 2fx and 321 + 2fx.
    PresentRect r = ComputePresentRect(640, 480, 1920, 1080, o);  // 2x at 320, 60
    int32_t fx, fy;
    EXPECT_TRUE(MapAreaToFrame(r, 640, 480, 320, 60, fx, fy));
    EXPECT_EQ(std::pair(fx, fy), std::pair(0, 0));
    // The odd pixel of a block still maps to it: (521 - 320) / 2 = 100 and (161 - 60) / 2 = 50.
    EXPECT_TRUE(MapAreaToFrame(r, 640, 480, 321 + 2 * 100, 61 + 2 * 50, fx, fy));
    EXPECT_EQ(std::pair(fx, fy), std::pair(100, 50));
    // 1599 = 320 + 1280 - 1 and 1019 = 60 + 960 - 1, the last pixel inside.
    EXPECT_TRUE(MapAreaToFrame(r, 640, 480, 1599, 1019, fx, fy));
    EXPECT_EQ(std::pair(fx, fy), std::pair(639, 479));
    // Points outside still write fx, and one pixel left gives -1, so the mapping rounds down;
    // truncating -1 / 2 would give 0.
    EXPECT_FALSE(MapAreaToFrame(r, 640, 480, 319, 60, fx, fy));
    EXPECT_EQ(fx, -1);
    // One past the right edge gives 1280 / 2 = 640.
    EXPECT_FALSE(MapAreaToFrame(r, 640, 480, 1600, 60, fx, fy));
    EXPECT_EQ(fx, 640);
}

// The limiting side stays and the other side is scaled and rounded to the nearest value. For
// example, 100x300 in 500x100 keeps the height 100 and gets a width of 100 * 100 / 300 = 33.
TEST(WindowModes, ResizingKeepsTheAspectRatio) {
    struct Case {
        int32_t gw, gh, aw, ah, w, h;
    };
    const Case cases[] = {
        {640, 480, 1000, 600, 800, 600},   // wider than the game: the height stays
        {640, 480, 800, 800, 800, 600},    // narrower: the width stays
        {640, 480, 640, 480, 640, 480},
        {1280, 720, 1001, 1000, 1001, 563},  // 563.06 rounds to 563
        {1280, 720, 1000, 563, 1000, 563},   // 1000.9 > 1000: the width limits, 562.5 rounds up
        {100, 300, 500, 100, 33, 100},       // 33.3
    };
    for (const Case& c : cases) {
        int32_t w = 0, h = 0;
        AspectClientSize(c.gw, c.gh, c.aw, c.ah, w, h);
        EXPECT_EQ(std::pair(w, h), std::pair(c.w, c.h)) << c.gw << "x" << c.gh << " in " << c.aw << "x" << c.ah;
    }
}

}  // namespace
}  // namespace kr
