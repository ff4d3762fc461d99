// Writes small pictures for the picture readers' fuzz targets into DIR/picture_bmp,
// DIR/picture_gif and DIR/picture_jpeg: Windows bitmaps of every depth the reader knows (with
// RLE and top-down rows), GIF files (global and local palettes, transparency, interlacing,
// two frames) and JPEG files from the engine's own encoder. Each is a few hundred bytes, so
// that the fuzzer starts past the signatures and headers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "graphics/picture_save.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, as both BMP and GIF store their 16-bit fields.
void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half, then high half: four bytes, least significant first.
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// False when the file cannot be opened, the write comes up short or the close fails. The file is
// closed even after a short write.
bool Save(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Colour index of pixel (x, y) in a picture of `colours` colours: stripes and a diagonal.
uint8_t Index(int x, int y, int colours) { return static_cast<uint8_t>((x / 2 + y + (x == y ? 3 : 0)) % colours); }

// A bitmap of `bits` per pixel (1, 4, 8 with a palette; 24, 32 without), optionally with
// top-down rows or RLE8 compression.
Bytes Bmp(int width, int height, int bits, bool topDown, bool rle8) {
    // 2, 16 or 256 palette entries for 1, 4 or 8 bits; 0 for 24 and 32 bits, which carry colours
    // in the pixels and get no palette.
    int colours = bits <= 8 ? 1 << bits : 0;
    Bytes pixels;
    // RLE8 in encoded mode only: each pair is a count and one index. A run stops at 255 because
    // the count is one byte, and it never crosses a row end.
    if (rle8) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width;) {
                int run = 1;
                while (x + run < width && run < 255 && Index(x + run, y, 256) == Index(x, y, 256)) ++run;
                pixels.push_back(static_cast<uint8_t>(run));
                pixels.push_back(Index(x, y, 256));
                x += run;
            }
            pixels.push_back(0);
            // The last row's closing pair is end of bitmap (0, 1) instead of end of line (0, 0).
            pixels.push_back(y + 1 == height ? 1 : 0);  // end of line, end of bitmap
        }
    } else {
        // Rows are padded to a multiple of four bytes. For example, width 13 at 1 bit needs (13 +
        // 31) / 32 = 1 word, so 4 bytes; width 5 at 24 bits needs (120 + 31) / 32 = 4 words, so 16
        // bytes, of which 15 are used.
        int rowBytes = ((width * bits + 31) / 32) * 4;
        for (int y = 0; y < height; ++y) {
            Bytes row(static_cast<size_t>(rowBytes), 0);
            for (int x = 0; x < width; ++x) {
                // One byte per channel, made from the coordinates and the channel number; at 32
                // bits the fourth byte gets a value too.
                if (bits >= 24) {
                    for (int c = 0; c < bits / 8; ++c)
                        row[static_cast<size_t>(x * bits / 8 + c)] = static_cast<uint8_t>(x * 40 + y * 20 + c * 90);
                } else {
                    // Packed pixels fill each byte from its high bits down. At 4 bits, x = 0
                    // shifts by 8 - 4 - 0 = 4 into the high nibble and x = 1 shifts by 8 - 4 - 4 =
                    // 0 into the low nibble.
                    int bit = x * bits;
                    row[static_cast<size_t>(bit / 8)] |=
                        static_cast<uint8_t>(Index(x, y, colours) << (8 - bits - bit % 8));
                }
            }
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
    }
    // The 14-byte file header: signature, total size, a reserved zero and the offset of the
    // pixels.
    Bytes b = {'B', 'M'};
    // The pixels follow the file header, the 40-byte info header and 4 bytes per palette entry. At
    // 8 bits that is 14 + 40 + 1024 = 1078.
    uint32_t headers = 14 + 40 + static_cast<uint32_t>(colours) * 4;
    Put32(b, headers + static_cast<uint32_t>(pixels.size()));
    Put32(b, 0);
    Put32(b, headers);
    Put32(b, 40);
    Put32(b, static_cast<uint32_t>(width));
    // A negative height marks rows stored top row first.
    Put32(b, static_cast<uint32_t>(topDown ? -height : height));
    Put16(b, 1);
    Put16(b, static_cast<uint32_t>(bits));
    // Compression 1 is RLE8; 0 means uncompressed rows.
    Put32(b, rle8 ? 1 : 0);
    Put32(b, static_cast<uint32_t>(pixels.size()));
    // Horizontal and vertical resolution in pixels per metre.
    Put32(b, 2835);
    Put32(b, 2835);
    // Colours used equals the palette size written below; important colours is 0.
    Put32(b, static_cast<uint32_t>(colours));
    Put32(b, 0);
    // Each entry is written as blue, green, red and a zero byte, because the 24-bit value goes out
    // low byte first.
    for (int i = 0; i < colours; ++i) Put32(b, static_cast<uint32_t>(i * 0x3F1F0F) & 0xFFFFFF);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// GIF image data: LZW codes of a fixed width (a clear code before the table would grow), in
// sub-blocks.
void GifImageData(Bytes& b, const Bytes& indices, int minCodeSize) {
    // Codes are minCodeSize + 1 bits wide. For example, minCodeSize 2 gives clear 4, end 5 and
    // 3-bit codes.
    const uint32_t clear = 1u << minCodeSize, end = clear + 1, width = static_cast<uint32_t>(minCodeSize) + 1;
    Bytes packed;
    uint32_t acc = 0, accBits = 0;
    // Codes are packed from the least significant bit up, the bit order GIF uses. Whole bytes move
    // to `packed` as soon as eight bits are waiting.
    auto emit = [&](uint32_t code) {
        acc |= code << accBits;
        accBits += width;
        while (accBits >= 8) {
            packed.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            accBits -= 8;
        }
    };
    // Each code is one pixel index, so every code after the first one following a clear adds a
    // single table entry. A clear after every clear - 2 codes keeps the table below the size at
    // which a decoder widens its codes. At minCodeSize 2 this puts a clear before every second
    // pixel.
    const size_t perClear = clear - 2;
    for (size_t i = 0; i < indices.size(); ++i) {
        if (i % perClear == 0) emit(clear);
        emit(indices[i]);
    }
    emit(end);
    // Flushes the last partial byte, with its unused high bits zero.
    if (accBits > 0) packed.push_back(static_cast<uint8_t>(acc));
    // The minimum code size byte, then sub-blocks of at most 255 bytes, each led by its length and
    // all ended by a zero-length block.
    b.push_back(static_cast<uint8_t>(minCodeSize));
    for (size_t at = 0; at < packed.size(); at += 255) {
        size_t n = std::min<size_t>(255, packed.size() - at);
        b.push_back(static_cast<uint8_t>(n));
        b.insert(b.end(), packed.begin() + static_cast<long>(at), packed.begin() + static_cast<long>(at + n));
    }
    b.push_back(0);
}

Bytes Gif(int width, int height, int bits, bool interlaced, bool transparent, bool localPalette, int frames) {
    const int colours = 1 << bits;
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(b, static_cast<uint32_t>(width));
    Put16(b, static_cast<uint32_t>(height));
    // 0xF0 sets the global palette flag and the colour resolution, and bits - 1 gives a table of
    // 2^bits entries. With a local palette, 0x70 keeps only the resolution. The ternary binds
    // looser than `|`, so `(bits - 1)` joins only the 0xF0 branch.
    b.push_back(static_cast<uint8_t>(localPalette ? 0x70 : 0xF0 | (bits - 1)));
    // Background colour index 0 and pixel aspect 0.
    b.push_back(0);
    b.push_back(0);
    auto palette = [&] {
        for (int i = 0; i < colours; ++i)
            b.insert(b.end(), {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * 91), static_cast<uint8_t>(255 - i * 13)});
    };
    if (!localPalette) palette();
    for (int f = 0; f < frames; ++f) {
        // A graphic control extension, written for transparency or for animation: transparent
        // flag, a delay of 10 (two bytes, low first), transparent index 1 and the block
        // terminator.
        if (transparent || frames > 1)
            b.insert(b.end(), {0x21, 0xF9, 4, static_cast<uint8_t>(transparent ? 1 : 0), 10, 0, 1, 0});
        // The image descriptor at position (0, 0) covers the whole screen. 0x40 marks interlacing,
        // and 0x80 plus bits - 1 marks a local palette.
        b.push_back(0x2C);
        Put16(b, 0);
        Put16(b, 0);
        Put16(b, static_cast<uint32_t>(width));
        Put16(b, static_cast<uint32_t>(height));
        b.push_back(static_cast<uint8_t>((interlaced ? 0x40 : 0) | (localPalette ? 0x80 | (bits - 1) : 0)));
        if (localPalette) palette();
        Bytes indices;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) indices.push_back(Index(x + f, y, colours));
        // GIF's minimum code size is at least 2, so a 1-bit picture still uses 3-bit codes.
        GifImageData(b, indices, bits < 2 ? 2 : bits);
    }
    b.push_back(0x3B);
    return b;
}

Bytes Jpeg(int width, int height, int quality) {
    Bytes bgra(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                bgra[(static_cast<size_t>(y) * width + x) * 4 + c] = static_cast<uint8_t>(x * 8 + y * 3 * c + c * 60);
    Bytes out;
    // An encoder failure yields empty bytes, which main reports as a seed it cannot make.
    if (!kr::EncodeJpeg(bgra.data(), width, height, width * 4, quality, out)) out.clear();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument is expected, the corpus directory.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR (with picture_bmp, picture_gif, picture_jpeg in it)\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    struct Seed {
        std::string name;
        Bytes bytes;
    } seeds[] = {
        {"picture_bmp/bits1.bmp", Bmp(13, 5, 1, false, false)},
        {"picture_bmp/bits4.bmp", Bmp(9, 6, 4, false, false)},
        {"picture_bmp/bits8.bmp", Bmp(7, 7, 8, false, false)},
        {"picture_bmp/bits8-rle.bmp", Bmp(16, 8, 8, false, true)},
        {"picture_bmp/bits24.bmp", Bmp(5, 4, 24, false, false)},
        {"picture_bmp/bits32-topdown.bmp", Bmp(6, 3, 32, true, false)},
        {"picture_gif/global.gif", Gif(8, 6, 3, false, false, false, 1)},
        {"picture_gif/two-colours.gif", Gif(5, 5, 1, false, false, false, 1)},
        {"picture_gif/interlaced.gif", Gif(7, 11, 4, true, false, false, 1)},
        {"picture_gif/transparent-local.gif", Gif(6, 4, 2, false, true, true, 1)},
        {"picture_gif/two-frames.gif", Gif(4, 4, 8, false, false, false, 2)},
        {"picture_jpeg/small.jpg", Jpeg(16, 8, 75)},
        {"picture_jpeg/odd-size.jpg", Jpeg(13, 7, 30)},
        {"picture_jpeg/best.jpg", Jpeg(24, 17, 100)},
    };
    // Stops at the first seed that is empty or fails to save. Save creates no folders, so the
    // three subfolders must already exist.
    for (const Seed& s : seeds) {
        if (s.bytes.empty() || !Save(dir + "/" + s.name, s.bytes)) {
            std::fprintf(stderr, "cannot make %s/%s\n", dir.c_str(), s.name.c_str());
            return 1;
        }
    }
    return 0;
}
