// Ogg Vorbis decoding through libvorbisfile's callback interface over an image in memory.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

#include "media/sound_format.h"
#include "core/forbidden.h"

namespace kr {

// Holds the vorbisfile handle and the read position over the in-memory image. A pointer to it is
// the datasource that the image callbacks receive, so it must outlive the open file. The mix-down
// weights are filled only for streams of more than two channels.
struct OggStream::Decoder {
    OggVorbis_File file{};
    // Set only after ov_open_callbacks succeeds, so close() calls ov_clear only on a handle that
    // was really opened.
    bool open = false;
    std::span<const uint8_t> image;
    // Byte offset into `image`, shared by the read, seek and tell callbacks; ImageSeek keeps it
    // within 0 to image.size().
    size_t position = 0;
    // Mix-down weights of each source channel to left and right (streams of 3 to 8 channels).
    float weights[8][2] = {};
};

namespace {

// Works like fread and copies whole items only: with 10 bytes left and size 4 it copies 2 items,
// advances 8 bytes and returns 2. At the end of the image it returns 0.
size_t ImageRead(void* out, size_t size, size_t count, void* source) {
    auto* d = static_cast<OggStream::Decoder*>(source);
    if (size == 0) return 0;
    size_t left = d->image.size() - d->position;
    size_t n = std::min(count, left / size);
    std::memcpy(out, d->image.data() + d->position, n * size);
    d->position += n * size;
    return n;
}

// Picks a base (start, current position or image end), then refuses any target outside the image
// with -1, so the position never leaves it. A target exactly at the end is allowed.
int ImageSeek(void* source, ogg_int64_t offset, int whence) {
    auto* d = static_cast<OggStream::Decoder*>(source);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(d->position)
                                                                : static_cast<int64_t>(d->image.size());
    int64_t target = base + offset;
    if (target < 0 || target > static_cast<int64_t>(d->image.size())) return -1;
    d->position = static_cast<size_t>(target);
    return 0;
}

int ImageClose(void*) { return 0; }

long ImageTell(void* source) { return static_cast<long>(static_cast<OggStream::Decoder*>(source)->position); }

// The callback table that ov_open_callbacks takes. Closing does nothing because the image is not
// owned here.
constexpr ov_callbacks kImageCallbacks{ImageRead, ImageSeek, ImageClose, ImageTell};

// Vorbis channel orders for 3 to 8 channels; each channel goes to left, right or both.
enum Place : uint8_t { L, R, C, SL, SR, RC, LFE };
// Indexed by channel count minus 3. SetMixDown stops at `channels`, so the unused tail of the
// shorter rows is never read.
constexpr Place kLayouts[6][8] = {
    {L, C, R},                    // 3
    {L, R, SL, SR},               // 4
    {L, C, R, SL, SR},            // 5
    {L, C, R, SL, SR, LFE},       // 5.1
    {L, C, R, SL, SR, RC, LFE},   // 6.1
    {L, C, R, SL, SR, SL, SR, LFE},  // 7.1
};

void SetMixDown(OggStream::Decoder& d, int channels) {
    // One row per Place, in enum order. Front left and right go fully to their own side. Center
    // goes to both at 0.7071. The side channels go to their own side at 0.7071. Rear center goes
    // at 0.5 to each side. LFE is dropped.
    static constexpr float kPlaceWeights[][2] = {{1, 0}, {0, 1}, {0.7071f, 0.7071f}, {0.7071f, 0},
                                                 {0, 0.7071f}, {0.5f, 0.5f}, {0, 0}};
    // Only the left column is summed. Every layout pairs each side channel with its mirror, so the
    // right column gives the same sum. For 5.1 the sum is 1 + 0.7071 + 0.7071 = 2.4142, so front
    // left ends at about 0.414.
    float sum = 0;
    for (int c = 0; c < channels; ++c) {
        const float* w = kPlaceWeights[kLayouts[channels - 3][c]];
        d.weights[c][0] = w[0];
        d.weights[c][1] = w[1];
        sum += w[0];
    }
    // Full-scale input on every channel at once stays within full scale.
    for (int c = 0; c < channels; ++c) {
        d.weights[c][0] /= sum;
        d.weights[c][1] /= sum;
    }
}

// Clamps before the cast, so mixes beyond full scale saturate instead of wrapping. Rounds half
// away from zero: -0.00002 gives -0.655, then -1.155, then -1.
int16_t ToSample(float v) {
    float s = v * 32768.0f;
    if (s >= 32767.0f) return 32767;
    if (s <= -32768.0f) return -32768;
    return static_cast<int16_t>(s >= 0 ? s + 0.5f : s - 0.5f);
}

}  // namespace

OggStream::OggStream() : d_(std::make_unique<Decoder>()) {}
OggStream::~OggStream() { close(); }

bool OggStream::isOpen() const { return d_->open; }

void OggStream::close() {
    if (d_->open) ov_clear(&d_->file);
    d_->open = false;
}

// Every failure after the handle is open goes through close(), so no half-open stream stays. The
// span is stored as is, so the bytes it views must stay alive while the stream is open.
int OggStream::open(std::span<const uint8_t> image) {
    close();
    d_->image = image;
    d_->position = 0;
    if (ov_open_callbacks(d_.get(), &d_->file, nullptr, 0, kImageCallbacks) != 0) return -1030;
    d_->open = true;
    if (!ov_seekable(&d_->file)) return close(), -1040;
    // Chained files, with more than one logical stream, are refused.
    if (ov_streams(&d_->file) != 1) return close(), -1045;
    const vorbis_info* info = ov_info(&d_->file, -1);
    ogg_int64_t frames = ov_pcm_total(&d_->file, -1);
    if (!info || info->channels < 1 || info->channels > 8 || info->rate < 1 || info->rate > 384000 || frames < 0)
        return close(), -1050;
    sourceChannels_ = info->channels;
    // Mono and stereo are decoded as they are; only more channels need weights.
    if (sourceChannels_ > 2) SetMixDown(*d_, sourceChannels_);
    format_ = WaveFormat{};
    format_.channels = static_cast<uint16_t>(std::min(sourceChannels_, 2));
    format_.samplesPerSecond = static_cast<uint32_t>(info->rate);
    format_.bitsPerSample = 16;
    format_.blockAlign = static_cast<uint16_t>(format_.channels * 2);
    format_.averageBytesPerSecond = format_.samplesPerSecond * format_.blockAlign;
    totalFrames_ = frames;
    // Truncated to whole milliseconds: 44100 frames at 44100 Hz give 1000, and 44099 frames give
    // 999.
    lengthMs_ = frames * 1000 / info->rate;
    return 0;
}

int OggStream::seekFrame(int64_t frame) {
    if (!d_->open) return -2020;
    // Out-of-range frames are clamped, so a seek past the end goes to totalFrames_ rather than
    // failing.
    frame = std::clamp<int64_t>(frame, 0, totalFrames_);
    return ov_pcm_seek(&d_->file, frame) == 0 ? 0 : -2020;
}

int64_t OggStream::rawOffset() const { return d_->open ? ov_raw_tell(&d_->file) : 0; }

int OggStream::read(uint8_t* out, int bytes) {
    if (!d_->open) return -3010;
    int block = format_.blockAlign;
    // Rounded down to whole frames: with 4-byte stereo blocks, a request for 10 bytes reads at
    // most 8. Less than one frame returns 0.
    bytes -= bytes % block;
    if (bytes <= 0) return 0;
    int bitstream = 0;
    if (sourceChannels_ <= 2) {
        // Asks for little-endian, 16-bit, signed samples. A short count, 0 at the end, or a
        // negative error is passed back unchanged.
        long n = ov_read(&d_->file, reinterpret_cast<char*>(out), bytes, 0, 2, 1, &bitstream);
        return static_cast<int>(n);
    }
    float** pcm = nullptr;
    // Limits the frames to what fits in `bytes` of output, since each mixed frame becomes one
    // 4-byte stereo block.
    long frames = ov_read_float(&d_->file, &pcm, bytes / block, &bitstream);
    if (frames <= 0) return static_cast<int>(frames);
    for (long i = 0; i < frames; ++i) {
        float left = 0, right = 0;
        for (int c = 0; c < sourceChannels_; ++c) {
            left += pcm[c][i] * d_->weights[c][0];
            right += pcm[c][i] * d_->weights[c][1];
        }
        int16_t s[2] = {ToSample(left), ToSample(right)};
        std::memcpy(out + i * 4, s, 4);  // little-endian host
    }
    return static_cast<int>(frames * block);
}

}  // namespace kr
