#pragma once
// A layer's pixel memory: 32-bit pixels (blue, green, red, alpha), rows top first with a
// stride of width * 4, one spare row and 4 spare bytes beyond the picture, so that a reader
// of a pixel and its right or lower neighbour never leaves the buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/limits.h"

namespace kr {

constexpr int64_t kMaxPixelWidth = kMaxPictureSide;

// Bytes of a buffer for width x height pixels, or 0 when either side is below 1 or the width
// above the limit. Heights have no limit of their own; the product is checked for overflow.
inline size_t PixelBufferBytes(int64_t width, int64_t height) {
    if (width < 1 || height < 1 || width > kMaxPixelWidth) return 0;
    const uint64_t row = static_cast<uint64_t>(width) * 4;
    const uint64_t rows = static_cast<uint64_t>(height) + 1;
    if (rows > (UINT64_MAX - 4) / row || rows * row + 4 > SIZE_MAX / 2) return 0;
    return static_cast<size_t>(rows * row + 4);
}

class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(PixelBuffer&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) { other.size_ = 0; }
    PixelBuffer& operator=(PixelBuffer&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = other.size_;
        other.size_ = 0;
        return *this;
    }

    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    void reset() {
        data_.reset();
        size_ = 0;
    }

    // A zero-filled buffer of `bytes`; false (and the buffer unchanged) when memory is short.
    [[nodiscard]] bool allocate(size_t bytes) {
        Owned fresh(static_cast<uint8_t*>(::operator new(bytes, kAlign, std::nothrow)));
        if (!fresh) return false;
        std::memset(fresh.get(), 0, bytes);
        data_ = std::move(fresh);
        size_ = bytes;
        return true;
    }
    // A buffer of `bytes` that keeps the common prefix of the old content and zero-fills the
    // rest; false (and the old buffer kept) when memory is short.
    [[nodiscard]] bool reallocate(size_t bytes) {
        Owned fresh(static_cast<uint8_t*>(::operator new(bytes, kAlign, std::nothrow)));
        if (!fresh) return false;
        size_t keep = data_ ? std::min(bytes, size_) : 0;
        if (keep) std::memcpy(fresh.get(), data_.get(), keep);
        std::memset(fresh.get() + keep, 0, bytes - keep);
        data_ = std::move(fresh);
        size_ = bytes;
        return true;
    }

private:
    static constexpr std::align_val_t kAlign{64};
    struct Free {
        void operator()(uint8_t* p) const { ::operator delete(p, kAlign); }
    };
    using Owned = std::unique_ptr<uint8_t, Free>;
    Owned data_;
    size_t size_ = 0;
};

}  // namespace kr
