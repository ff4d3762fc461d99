// RIFF WAVE images parsed in place: every chunk's size and offset is checked against the
// image before anything is read from it.
#include <array>
#include <cstring>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "media/sound_format.h"
#include "core/forbidden.h"

namespace kr {

namespace {

bool IsTag(std::span<const uint8_t> bytes, const char (&tag)[5]) {
    return bytes.size() == 4 && std::memcmp(bytes.data(), tag, 4) == 0;
}

struct Chunk {
    uint32_t offset = 0;  // of the chunk's body
    uint32_t size = 0;
};

// Walks the chunks from `from` up to `end` until one tagged `tag`. 1 found, 0 not found,
// -1 when a chunk runs past `end`.
int FindChunk(std::span<const uint8_t> image, size_t from, size_t end, const char (&tag)[5], Chunk& out) {
    ByteReader r(image.first(end));
    if (!r.seek(from)) return -1;
    while (r.remaining() >= 8) {
        auto id = r.bytes(4);
        uint32_t size = r.u32();
        size_t body = r.pos();
        if (size > end - body) return -1;
        if (IsTag(id, tag)) {
            out = {static_cast<uint32_t>(body), size};
            return 1;
        }
        // Chunks start on even offsets; the pad byte of the last one may be missing.
        size_t next = body + size + (size & 1);
        if (next >= end) return 0;
        r.seek(next);
    }
    return 0;
}

int CheckFormat(const WaveFormat& f) {
    if (f.formatTag != 1) return -10200;
    if (f.channels == 0 || f.channels > 2 || f.samplesPerSecond == 0 || f.blockAlign == 0) return -10200;
    if (f.bitsPerSample != 8 && f.bitsPerSample != 16) return -10200;
    if (f.blockAlign != f.channels * f.bitsPerSample / 8) return -10200;
    // Rates beyond what any device plays would only overflow the buffer arithmetic.
    if (f.samplesPerSecond > 384000) return -10200;
    return 0;
}

}  // namespace

int ParseWav(std::span<const uint8_t> image, WavInfo& out) {
    if (image.empty()) return -10030;
    if (image.size() < 12) return -10040;
    ByteReader r(image);
    if (!IsTag(r.bytes(4), "RIFF")) return -10040;
    uint32_t riffSize = r.u32();
    if (!IsTag(r.bytes(4), "WAVE")) return -10050;
    // Writers often leave the RIFF size wrong: the chunks are walked up to the smaller end.
    size_t end = riffSize < image.size() - 8 ? size_t{riffSize} + 8 : image.size();
    if (end < 12) return -10050;

    Chunk fmt;
    int found = FindChunk(image, 12, end, "fmt ", fmt);
    if (found < 0) return -10080;
    if (found == 0 || fmt.size < 16) return -10060;
    ByteReader f(image.subspan(fmt.offset, fmt.size));
    WaveFormat w;
    w.formatTag = f.u16();
    w.channels = f.u16();
    w.samplesPerSecond = f.u32();
    w.averageBytesPerSecond = f.u32();
    w.blockAlign = f.u16();
    w.bitsPerSample = f.u16();
    if (fmt.size >= 18) w.extraSize = f.u16();
    if (int e = CheckFormat(w); e != 0) return e;
    w.averageBytesPerSecond = w.samplesPerSecond * w.blockAlign;

    Chunk data;
    found = FindChunk(image, fmt.offset + fmt.size + (fmt.size & 1), end, "data", data);
    if (found < 0) return -10080;
    if (found == 0) return -10070;
    out.format = w;
    out.dataOffset = data.offset;
    out.dataSize = data.size - data.size % w.blockAlign;
    return 0;
}

std::span<const uint8_t> SilentWavImage() {
    // "RIFF" 1922 "WAVE", an 18-byte "fmt " (PCM, 2 channels, 44100 Hz, 176400 bytes/s, block
    // 4, 16 bits, no extra), "fact" 468, and 1872 bytes of silence.
    static const std::array<uint8_t, 1930> image = [] {
        std::array<uint8_t, 1930> b{};
        const uint8_t head[] = {'R', 'I', 'F', 'F', 0x82, 0x07, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                18,  0,   0,   0,   1,    0,    2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,
                                4,   0,   16,  0,   0,    0,    'f', 'a', 'c', 't', 4, 0, 0, 0, 0xD4, 0x01,
                                0,   0,   'd', 'a', 't', 'a', 0x50, 0x07, 0, 0};
        std::memcpy(b.data(), head, sizeof head);
        return b;
    }();
    return image;
}

std::vector<uint8_t> EncodeWav16(std::span<const int16_t> samples, uint16_t channels, uint32_t rate) {
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    ByteWriter w;
    w.text("RIFF");
    w.u32(36 + bytes);
    w.text("WAVEfmt ");
    w.u32(16);
    w.u16(1);  // PCM
    w.u16(channels);
    w.u32(rate);
    w.u32(rate * channels * 2);
    w.u16(static_cast<uint16_t>(channels * 2));
    w.u16(16);
    w.text("data");
    w.u32(bytes);
    for (int16_t v : samples) w.u16(static_cast<uint16_t>(v));
    return w.take();
}

}  // namespace kr
