#pragma once
// Nearest-neighbour and bilinear scaling of a source rectangle to a destination size. A scaler
// keeps its position tables and row scratch between calls with the same geometry, and can
// redraw only the destination area that a changed source area touches. Rows run in stripes on
// the pixel workers.
#include <cstdint>
#include <vector>

#include "graphics/layer.h"
#include "graphics/pixel_workers.h"

namespace kr {

struct Engine;

struct ScaleImage {
    const uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;  // the whole buffer; rows have stride width * 4 and the
                                    // buffer ends with a spare row and 4 spare bytes
};

struct ScaleTarget {
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    size_t stride = 0;
};

class NearestScaler {
public:
    // Source rectangle x0..x1, y0..y1 (inclusive pixels) of a sourceWidth x sourceHeight
    // picture to width x height. Column i takes source column x0 + ((i * fx) >> 16) with
    // fx = (w << 16) / width; positions outside the source give zero pixels.
    void prepare(int32_t sourceWidth, int32_t sourceHeight, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                 int32_t width, int32_t height);
    // The destination pixels that depend on the source pixels of `area`.
    LayerRect affected(const LayerRect& area) const;
    // Draws `area` of the destination (clipped to it).
    void run(Engine& engine, const ScaleImage& source, const ScaleTarget& target, const LayerRect& area);

private:
    struct Job;
    static void RunRows(const StripeJob& job, int stripe, int rowBegin, int rowEnd);
    std::vector<int32_t> columns_, rows_;  // source index, -1 outside
    int64_t key_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

class BilinearScaler {
public:
    // Source rectangle in 1/100 pixel (x0f..x1f, y0f..y1f) to width x height pixels. The
    // presentation passes 0..(w - 1) * 100 so that the first and last pixels line up:
    // column i maps to x0f * 256 / 100 + trunc(i * 256 * (x1f - x0f) / (100 * (width - 1)))
    // in 1/256 pixel; the fraction goes through the sharpening curve; each byte is
    // ((p * (256 - fx) + q * fx) >> 8) across, then the same between the two rows.
    void prepare(int32_t sourceWidth, int32_t sourceHeight, int64_t x0f, int64_t y0f, int64_t x1f, int64_t y1f,
                 int32_t width, int32_t height);
    LayerRect affected(const LayerRect& area) const;
    void run(Engine& engine, const ScaleImage& source, const ScaleTarget& target, const LayerRect& area);

private:
    struct Job;
    static void RunRows(const StripeJob& job, int stripe, int rowBegin, int rowEnd);
    struct Axis {
        std::vector<int32_t> index;  // integer source position, -1 outside
        std::vector<uint8_t> fraction;
    };
    static void BuildAxis(Axis& axis, int32_t sourceSize, int64_t from, int64_t to, int32_t size,
                          const uint8_t* sharpen);
    Axis x_, y_;
    std::vector<uint8_t> scratch_[2][2];   // per stripe: two horizontally scaled rows
    int64_t key_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// One-shot forms for effects: scale the whole destination.
void scaleNearest(Engine& engine, const ScaleTarget& target, const ScaleImage& source, int64_t x0, int64_t y0,
                  int64_t x1, int64_t y1);
void scaleBilinear(Engine& engine, const ScaleTarget& target, const ScaleImage& source, int64_t x0f, int64_t y0f,
                   int64_t x1f, int64_t y1f);

}  // namespace kr
