#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace kr {

// Bounds-checked little-endian reader over a byte range. A read past the end sets the
// failed flag and yields zeros, so a parser checks `ok()` once after a group of reads
// and never touches memory outside the range.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    size_t size() const { return data_.size(); }
    size_t pos() const { return pos_; }
    size_t remaining() const { return failed_ ? 0 : data_.size() - pos_; }
    bool ok() const { return !failed_; }
    void fail() { failed_ = true; }

    bool seek(size_t pos) {
        if (pos > data_.size()) return fail(), false;
        pos_ = pos;
        return true;
    }
    bool skip(size_t n) { return need(n) ? (pos_ += n, true) : false; }

    uint8_t u8() { return need(1) ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(le(2)); }
    uint32_t u32() { return static_cast<uint32_t>(le(4)); }
    uint64_t u64() { return le(8); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int64_t i64() { return static_cast<int64_t>(u64()); }

    // `n` bytes at the current position, or an empty span (and failure) when fewer remain.
    std::span<const uint8_t> bytes(size_t n) {
        if (!need(n)) return {};
        auto out = data_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    // A zero-terminated text; fails when no terminator lies inside the range.
    std::string_view cstring() {
        if (failed_) return {};
        const void* end = std::memchr(data_.data() + pos_, 0, data_.size() - pos_);
        if (!end) return fail(), std::string_view{};
        size_t len = static_cast<const uint8_t*>(end) - (data_.data() + pos_);
        std::string_view s(reinterpret_cast<const char*>(data_.data() + pos_), len);
        pos_ += len + 1;
        return s;
    }

private:
    bool need(size_t n) {
        if (failed_ || n > data_.size() - pos_) return fail(), false;
        return true;
    }
    uint64_t le(int n) {
        if (!need(static_cast<size_t>(n))) return 0;
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
        pos_ += static_cast<size_t>(n);
        return v;
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// Overflow-checked size arithmetic for sizes read from files: false when the result
// would not fit (or exceeds `limit`).
[[nodiscard]] inline bool CheckedMulAdd(size_t a, size_t b, size_t add, size_t& out, size_t limit = SIZE_MAX) {
    if (a != 0 && b > (SIZE_MAX - add) / a) return false;
    size_t r = a * b + add;
    if (r > limit) return false;
    out = r;
    return true;
}

}  // namespace kr
