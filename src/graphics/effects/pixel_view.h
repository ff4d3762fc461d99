#pragma once
// Views over 32-bit pixel buffers and the common results of the picture operations.
//
// Pixels are 4 bytes in the order blue, green, red, alpha; rows top to bottom, `stride` bytes
// apart. The operations take views, never layers: the layer command owns the buffers, asks an
// operation for the size of the picture it makes, allocates it, and hands both views over.
// Every operation clips what it touches to the views it is given, so a view is the whole
// contract: nothing outside `height` rows of `width` pixels is read or written.
// Rectangles are the layer system's LayerRect (inclusive corners).
#include <cstddef>
#include <cstdint>

#include "graphics/layer.h"
#include "graphics/pixel_buffer.h"

namespace kr::effects {

// Widest and tallest picture an operation makes.
constexpr int32_t kMaxEffectSide = 8192;

// The whole of a width x height picture.
inline LayerRect WholeRect(int64_t width, int64_t height) { return {0, 0, width - 1, height - 1}; }
inline int32_t RectWidth(const LayerRect& r) { return r.empty() ? 0 : static_cast<int32_t>(r.right - r.left + 1); }
inline int32_t RectHeight(const LayerRect& r) { return r.empty() ? 0 : static_cast<int32_t>(r.bottom - r.top + 1); }

struct PixelView {
    uint8_t* data = nullptr;
    int32_t width = 0, height = 0;
    size_t stride = 0;

    bool empty() const { return data == nullptr || width <= 0 || height <= 0; }
    uint8_t* row(int64_t y) const { return data + static_cast<size_t>(y) * stride; }
    uint8_t* at(int64_t x, int64_t y) const { return row(y) + static_cast<size_t>(x) * 4; }
};

struct ConstPixelView {
    const uint8_t* data = nullptr;
    int32_t width = 0, height = 0;
    size_t stride = 0;

    ConstPixelView() = default;
    ConstPixelView(const uint8_t* data, int32_t width, int32_t height, size_t stride)
        : data(data), width(width), height(height), stride(stride) {}
    ConstPixelView(const PixelView& v) : data(v.data), width(v.width), height(v.height), stride(v.stride) {}

    bool empty() const { return data == nullptr || width <= 0 || height <= 0; }
    const uint8_t* row(int64_t y) const { return data + static_cast<size_t>(y) * stride; }
    const uint8_t* at(int64_t x, int64_t y) const { return row(y) + static_cast<size_t>(x) * 4; }
};

// A view of a buffer laid out as a layer's (stride width * 4); an empty view without pixels.
inline PixelView ViewOf(uint8_t* data, int32_t width, int32_t height) {
    if (data == nullptr) return PixelView{};
    return {data, width, height, static_cast<size_t>(width) * 4};
}
inline PixelView ViewOf(Layer& layer) { return ViewOf(layer.pixels.data(), layer.width, layer.height); }
inline ConstPixelView ViewOf(const Layer& layer) {
    if (!layer.pixels) return ConstPixelView{};
    return ConstPixelView(layer.pixels.data(), layer.width, layer.height, layer.stride());
}

enum class EffectStatus : uint8_t {
    Ok = 0,          // done; `dirty` holds the area that changed (may be empty)
    NoPixels,        // a picture without a buffer is involved: nothing done, not an error
    SizeOutOfRange,  // a size outside 1..8192, or a rectangle that does not fit its picture
    InvalidSize,     // a computed size of 0 or less (the margins cut the whole picture away)
    NoMemory,        // a working buffer could not be had
    BadMethod,       // a filter code, scaling method, rotation variant or fill variant that does not exist
};

// What an operation does to the written layer's alpha-in-use flag. A layer that receives a new
// picture from another first takes that one's flag (the command does that); the change applies
// after it.
enum class AlphaChange : uint8_t { Keep, Set, Clear };

inline bool ApplyAlphaChange(AlphaChange change, bool flag) {
    return change == AlphaChange::Keep ? flag : change == AlphaChange::Set;
}

struct EffectResult {
    EffectStatus status = EffectStatus::Ok;
    // Area of the written picture that changed, in its own pixel coordinates.
    LayerRect dirty = LayerRect::Empty();
    AlphaChange alpha = AlphaChange::Keep;
    // False when the operation drew nothing into the written picture (a reduction asked to
    // enlarge, a placement outside the destination).
    bool drawn = false;

    bool ok() const { return status == EffectStatus::Ok || status == EffectStatus::NoPixels; }
};

// 1..8192 for both sides, computed in 64 bits so that no caller arithmetic can wrap first.
EffectStatus CheckPictureSize(int64_t width, int64_t height);

// A zero-filled working picture in a layer's layout (stride width * 4, one spare row and four
// spare bytes).
struct PictureBuffer {
    int32_t width = 0, height = 0;
    PixelBuffer pixels;

    PixelView view() { return ViewOf(pixels.data(), width, height); }
    ConstPixelView view() const {
        return ConstPixelView(pixels.data(), width, height, static_cast<size_t>(width) * 4);
    }
};

// Sizes `out` to width x height (checked as CheckPictureSize does); NoMemory when the
// allocation fails, the buffer is then left empty.
EffectStatus AllocatePicture(PictureBuffer& out, int64_t width, int64_t height);

// Byte ranges of the two views' pictures overlap.
bool Overlaps(const ConstPixelView& a, const ConstPixelView& b);

// When `source` overlaps `written`, copies the source picture into `holder` and points
// `source` at the copy, so that an operation whose destination is its source reads the
// picture as it was before the operation.
EffectStatus DetachIfOverlapping(ConstPixelView& source, const ConstPixelView& written, PictureBuffer& holder);

// Splitting of the row loops. Each large operation runs its rows through a function taking a
// row range [begin, end); a runner may hand stripes of it to worker threads and must return
// only when all of them are done. Stripes never write the same row.
struct RowRange {
    void (*run)(const void* job, int32_t begin, int32_t end) = nullptr;
    const void* job = nullptr;
    void operator()(int32_t begin, int32_t end) const { run(job, begin, end); }
};

class StripeRunner {
public:
    virtual ~StripeRunner() = default;
    // Runs `body` over the rows [0, rows) and returns when every stripe is done. `pixels` is
    // the size of the whole job (small jobs are better run on the calling thread).
    virtual void run(int32_t rows, int64_t pixels, RowRange body) = 0;
};

inline void RunStripes(StripeRunner* runner, int32_t rows, int64_t pixels, RowRange body) {
    if (rows <= 0) return;
    if (runner != nullptr) {
        runner->run(rows, pixels, body);
    } else {
        body(0, rows);
    }
}

// RunStripes over a job record and its row function `Fn(const Job&, begin, end)`.
template <auto Fn, typename Job>
void RunRows(StripeRunner* runner, int32_t rows, int32_t width, const Job& job) {
    RowRange body;
    body.run = [](const void* j, int32_t begin, int32_t end) { Fn(*static_cast<const Job*>(j), begin, end); };
    body.job = &job;
    RunStripes(runner, rows, static_cast<int64_t>(rows) * width, body);
}

}  // namespace kr::effects
