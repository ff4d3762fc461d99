#pragma once
// Little-endian writer that grows a byte buffer: the counterpart of ByteReader for the
// files the engine and its tools write.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kr {

class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(size_t reserve) { data_.reserve(reserve); }

    void u8(uint8_t v) { data_.push_back(v); }
    void u16(uint16_t v) { le(v, 2); }
    void u32(uint32_t v) { le(v, 4); }
    void u64(uint64_t v) { le(v, 8); }
    void bytes(std::span<const uint8_t> b) { data_.insert(data_.end(), b.begin(), b.end()); }
    void text(std::string_view s) { data_.insert(data_.end(), s.begin(), s.end()); }
    // The text and its zero terminator.
    void cstring(std::string_view s) {
        text(s);
        u8(0);
    }
    void zeros(size_t n) { data_.resize(data_.size() + n, 0); }
    // Overwrites four bytes already written at `at` (a size or position known only later).
    void patch32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) data_.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
    }

    size_t size() const { return data_.size(); }
    const std::vector<uint8_t>& data() const { return data_; }
    std::vector<uint8_t> take() { return std::move(data_); }

private:
    void le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

    std::vector<uint8_t> data_;
};

}  // namespace kr
