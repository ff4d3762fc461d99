#pragma once
// The wave format of a sound stream and the two readers of sound files held in memory: WAV
// (PCM, parsed in place) and Ogg Vorbis (decoded through libvorbisfile over the image).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kr {

struct WaveFormat {
    uint16_t formatTag = 1;  // PCM
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint32_t averageBytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
};

// A PCM WAV image: its format and where its samples lie in the image.
struct WavInfo {
    WaveFormat format;
    uint32_t dataOffset = 0;
    uint32_t dataSize = 0;  // whole sample frames only
};

// Parses a RIFF WAVE image. 0, or the WAV error code: -10030 not an image, -10040 no "RIFF",
// -10050 no "WAVE" form, -10060 no "fmt " chunk first or one shorter than 16 bytes, -10070 no
// "data" chunk, -10080 a chunk that runs past the image, -10200 not PCM, or a format the
// mixer cannot play (channels, rate or block align 0, channels beyond 2, other than 8 or 16
// bits, a block align that does not match).
[[nodiscard]] int ParseWav(std::span<const uint8_t> image, WavInfo& out);

// A 16-bit PCM WAV image of interleaved `samples` (`channels` of them a frame, at `rate` Hz).
std::vector<uint8_t> EncodeWav16(std::span<const int16_t> samples, uint16_t channels, uint32_t rate);

// The engine's built-in silent WAV: 468 frames of 16-bit stereo at 44,100 Hz.
std::span<const uint8_t> SilentWavImage();

// An Ogg Vorbis stream decoded from an image in memory, always as 16-bit little-endian PCM of
// one or two channels: streams of more channels are mixed down to stereo.
class OggStream {
public:
    OggStream();
    ~OggStream();
    OggStream(const OggStream&) = delete;
    OggStream& operator=(const OggStream&) = delete;

    // Opens the image (which must outlive the stream). 0, or -1030 not Ogg Vorbis, -1040 not
    // seekable, -1045 more than one logical stream, -1050 no stream information.
    [[nodiscard]] int open(std::span<const uint8_t> image);
    void close();
    bool isOpen() const;

    // The output format (PCM, 16 bits, the stream's rate, 1 or 2 channels).
    const WaveFormat& format() const { return format_; }
    int sourceChannels() const { return sourceChannels_; }
    int64_t totalFrames() const { return totalFrames_; }
    int64_t lengthMs() const { return lengthMs_; }

    // Positions the decoder at sample frame `frame` (clamped to the stream). 0, or -2020.
    [[nodiscard]] int seekFrame(int64_t frame);
    // Decodes up to `bytes` bytes (whole frames) into `out`: the count, 0 at the end, or the
    // decoder's negative error code.
    [[nodiscard]] int read(uint8_t* out, int bytes);
    // The raw byte offset of the decoder in the image.
    int64_t rawOffset() const;

    struct Decoder;  // libvorbisfile's state and the image it reads

private:
    std::unique_ptr<Decoder> d_;
    WaveFormat format_;
    int sourceChannels_ = 0;
    int64_t totalFrames_ = 0;
    int64_t lengthMs_ = 0;
};

}  // namespace kr
