// GIF87a/GIF89a pictures: the first image of the file, drawn on its logical screen.
#include <array>
#include <cstring>

#include "graphics/picture_decode.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// Reads the file image; bytes beyond its end read as 0, which ends every sub-block chain
// and is no valid block introducer, so a cut file always ends in a failure.
class GifBytes {
  public:
    explicit GifBytes(std::span<const uint8_t> data) : data_(data) {}
    uint8_t u8() { return pos_ < data_.size() ? data_[pos_++] : (++pos_, 0); }
    uint16_t u16() {
        uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    void skip(size_t n) { pos_ = n > SIZE_MAX - pos_ ? SIZE_MAX : pos_ + n; }
    // Steps over data sub-blocks up to and including the empty block that ends them.
    void skipSubBlocks() {
        for (uint8_t n = u8(); n != 0; n = u8()) skip(n);
    }

  private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

// Colours as stored in a pixel: blue in bits 0-7, green 8-15, red 16-23. Entries beyond
// the file's table are black.
using ColourTable = std::array<uint32_t, 256>;

void ReadColourTable(GifBytes& in, uint8_t packed, ColourTable& table) {
    size_t count = size_t{2} << (packed & 7);
    for (size_t i = 0; i < count; ++i) {
        uint32_t r = in.u8(), g = in.u8(), b = in.u8();
        table[i] = b | (g << 8) | (r << 16);
    }
}

struct GraphicControl {
    bool transparent = false;
    uint8_t transparentIndex = 0;
    uint8_t disposal = 0;
    uint16_t delay = 0;
};

// The variable-length codes of an image's data sub-blocks, least significant bit first.
class CodeReader {
  public:
    explicit CodeReader(GifBytes& in) : in_(in) {}
    // False when the sub-blocks have ended before `bits` more bits.
    bool read(int bits, uint32_t& code) {
        while (count_ < bits) {
            if (blockLeft_ == 0) {
                if (ended_) return false;
                blockLeft_ = in_.u8();
                if (blockLeft_ == 0) {
                    ended_ = true;
                    return false;
                }
            }
            buffer_ |= static_cast<uint32_t>(in_.u8()) << count_;
            count_ += 8;
            --blockLeft_;
        }
        code = buffer_ & ((1u << bits) - 1);
        buffer_ >>= bits;
        count_ -= bits;
        return true;
    }
    // Steps over what is left of the image data, the ending empty block included.
    void finish() {
        if (ended_) return;
        in_.skip(blockLeft_);
        in_.skipSubBlocks();
        ended_ = true;
    }

  private:
    GifBytes& in_;
    uint32_t buffer_ = 0;
    int count_ = 0;
    size_t blockLeft_ = 0;
    bool ended_ = false;
};

// Places the decoded indices of one image: row by row, or in the four interlace passes,
// clipped to the logical screen. Indices beyond the image's area are dropped.
class ImageSink {
  public:
    ImageSink(DecodedPicture& screen, const ColourTable& table, const GraphicControl& control, uint32_t left,
              uint32_t top, uint32_t width, uint32_t height, bool interlaced)
        : screen_(screen),
          table_(table),
          control_(control),
          left_(left),
          top_(top),
          width_(width),
          height_(height),
          interlaced_(interlaced) {}

    bool full() const { return y_ >= height_ || width_ == 0; }

    void put(uint16_t index) {
        if (full()) return;
        uint32_t sx = left_ + x_, sy = top_ + y_;
        if (sx < static_cast<uint32_t>(screen_.width) && sy < static_cast<uint32_t>(screen_.height)) {
            uint8_t* px = screen_.row(static_cast<int32_t>(sy)) + 4 * static_cast<size_t>(sx);
            uint32_t colour = index < table_.size() ? table_[index] : 0;
            px[0] = static_cast<uint8_t>(colour);
            px[1] = static_cast<uint8_t>(colour >> 8);
            px[2] = static_cast<uint8_t>(colour >> 16);
            px[3] = control_.transparent && index == control_.transparentIndex ? 0 : 255;
        }
        if (++x_ < width_) return;
        x_ = 0;
        nextRow();
    }

  private:
    void nextRow() {
        static constexpr uint32_t kStart[4] = {0, 4, 2, 1};
        static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
        if (!interlaced_) {
            ++y_;
            return;
        }
        y_ += kStep[pass_];
        while (y_ >= height_ && pass_ < 3) y_ = kStart[++pass_];
    }

    DecodedPicture& screen_;
    const ColourTable& table_;
    const GraphicControl& control_;
    uint32_t left_, top_, width_, height_;
    bool interlaced_;
    uint32_t x_ = 0, y_ = 0;
    int pass_ = 0;
};

constexpr int kMaxCodeBits = 12;
constexpr uint32_t kMaxCodes = 1u << kMaxCodeBits;

// Decodes the LZW data of one image into `sink`. False on a code that cannot occur in a
// valid stream or on an unusable minimum code size.
bool DecodeLzw(GifBytes& in, int minCodeSize, ImageSink& sink) {
    // Below 2 the first free code already needs a wider code than the literals, which
    // encoders settle in different ways: such streams are refused.
    if (minCodeSize < 2 || minCodeSize > kMaxCodeBits - 1) return false;
    struct Entry {
        uint16_t prefix;
        uint16_t suffix;
        uint16_t first;
        uint16_t length;
    };
    std::array<Entry, kMaxCodes> table;
    std::array<uint16_t, kMaxCodes> string;
    const uint32_t clear = 1u << minCodeSize;
    const uint32_t end = clear + 1;
    for (uint32_t i = 0; i < clear; ++i)
        table[i] = {0, static_cast<uint16_t>(i), static_cast<uint16_t>(i), 1};

    CodeReader codes(in);
    int codeBits = minCodeSize + 1;
    uint32_t next = clear + 2;
    int64_t prev = -1;  // none since the last clear
    uint32_t code = 0;
    bool ok = true;
    while (!sink.full() && codes.read(codeBits, code)) {
        if (code == clear) {
            codeBits = minCodeSize + 1;
            next = clear + 2;
            prev = -1;
            continue;
        }
        if (code == end) break;
        uint16_t first;
        if (code < next && code != clear && code != end && (prev >= 0 || code < clear)) {
            first = table[code].first;
        } else if (code == next && prev >= 0) {
            first = table[prev].first;  // the string being defined: previous string + its own first index
        } else {
            ok = false;
            break;
        }
        if (prev >= 0 && next < kMaxCodes) {
            table[next] = {static_cast<uint16_t>(prev), first, table[prev].first,
                           static_cast<uint16_t>(table[prev].length + 1)};
            ++next;
            if (next == (1u << codeBits) && codeBits < kMaxCodeBits) ++codeBits;
        }
        // Unwind the string of `code` back to front, then emit it in order.
        size_t n = table[code].length;
        uint32_t c = code;
        for (size_t i = n; i-- > 0;) {
            string[i] = table[c].suffix;
            c = table[c].prefix;
        }
        for (size_t i = 0; i < n; ++i) sink.put(string[i]);
        prev = code;
    }
    codes.finish();
    return ok;
}

}  // namespace

int DecodeGif(std::span<const uint8_t> bytes, DecodedPicture& out) {
    out = DecodedPicture{};
    auto fail = [&out](int error) {
        out = DecodedPicture{};
        return error;
    };
    GifBytes in(bytes);
    if (in.u8() != 'G' || in.u8() != 'I' || in.u8() != 'F') return fail(kErrGifDecode);
    in.skip(3);  // version "87a" or "89a"
    uint16_t screenWidth = in.u16(), screenHeight = in.u16();
    uint8_t screenFlags = in.u8();
    in.skip(2);  // background index, aspect ratio
    if (screenWidth > kMaxPictureSide || screenHeight > kMaxPictureSide) return fail(kErrPictureTooLarge);

    ColourTable globalTable{};
    if (screenFlags & 0x80) ReadColourTable(in, screenFlags, globalTable);
    if (!AllocatePicture(out, screenWidth, screenHeight)) return fail(kErrPictureMemory);

    GraphicControl control;  // the last one read
    bool imageDone = false;
    for (;;) {
        uint8_t introducer = in.u8();
        if (introducer == ';') break;
        if (introducer == ',') {
            uint16_t left = in.u16(), top = in.u16(), width = in.u16(), height = in.u16();
            uint8_t flags = in.u8();
            // A local table replaces the global one whole for this image.
            ColourTable table = (flags & 0x80) ? ColourTable{} : globalTable;
            if (flags & 0x80) ReadColourTable(in, flags, table);
            int minCodeSize = in.u8();
            if (imageDone) {
                in.skipSubBlocks();
                continue;
            }
            ImageSink sink(out, table, control, left, top, width, height, (flags & 0x40) != 0);
            if (!DecodeLzw(in, minCodeSize, sink)) return fail(kErrGifDecode);
            imageDone = true;
        } else if (introducer == '!') {
            uint8_t label = in.u8();
            if (label == 0xF9) {
                uint8_t fields[4] = {};
                uint8_t size = in.u8();
                for (uint8_t i = 0; i < size; ++i) {
                    uint8_t b = in.u8();
                    if (i < 4) fields[i] = b;
                }
                control.transparent = (fields[0] & 1) != 0;
                control.disposal = static_cast<uint8_t>((fields[0] >> 2) & 7);
                control.delay = static_cast<uint16_t>(fields[1] | (fields[2] << 8));
                control.transparentIndex = fields[3];
                if (size != 0) in.skipSubBlocks();
            } else {
                in.skipSubBlocks();  // comment, plain text, application and unknown extensions
            }
        } else {
            return fail(kErrGifDecode);
        }
    }
    out.alphaUsed = control.transparent;
    return 0;
}

}  // namespace kr
