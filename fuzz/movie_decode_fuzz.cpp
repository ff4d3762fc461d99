// Movie files as the engine opens them: FFmpeg's probe, demuxers and decoders behind the
// engine's own reader, with the limits that keep one input small: a short probe and analysis,
// pictures of at most 256 x 256, one decoder thread, at most 64 packets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/movie_decoder.h"
#include "platform/host.h"

namespace {

// Serves the fuzz input to the decoder as its file, without copying it.
class MemoryReader final : public kr::FileReader {
public:
    MemoryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t size() override { return size_; }
    bool readAt(uint64_t offset, void* out, size_t count) override {
        // The offset is checked before the subtraction, so size_ - offset cannot wrap. For
        // example, with size 10, offset 8 and count 3 the read fails because 3 > 2.
        if (offset > size_ || count > size_ - offset) return false;
        std::memcpy(out, data_ + offset, count);
        return true;
    }

private:
    // Borrowed bytes: they must stay valid while the decoder, which owns this reader after open,
    // still uses it.
    const uint8_t* data_;
    size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kr::MovieLimits limits;
    limits.maxSide = 256;
    limits.maxPixels = 256 * 256;
    limits.probeBytes = 64 * 1024;
    limits.analyzeMicroseconds = 200'000;
    limits.threads = 1;
    kr::MovieDecoder decoder;
    std::string error;
    if (!decoder.open(std::make_unique<MemoryReader>(data, size), limits, true, error)) return 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<int16_t> samples;
    // A 48 x 32 target with four bytes a pixel, matching the width, height and 48 * 4 stride
    // passed to scalePicture.
    std::vector<uint8_t> pixels(48 * 32 * 4);
    auto takePictures = [&] {
        // Takes at most 16 pictures a call and stops at the first result other than 1.
        for (int n = 0; n < 16 && decoder.receivePicture(frame) == 1; ++n) {
            (void)decoder.pictureTimeNs(frame);
            (void)decoder.scalePicture(frame, 48, 32, pixels.data(), 48 * 4);
            // Releases the picture's buffers so the same frame can take the next one.
            av_frame_unref(frame);
        }
    };
    // If either allocation failed, both this loop and the final pass are skipped and only the
    // frees run.
    for (int i = 0; i < 64 && packet && frame; ++i) {
        kr::PacketKind kind = decoder.readPacket(packet);
        if (kind == kr::PacketKind::End) break;
        if (kind == kr::PacketKind::Video) {
            decoder.sendVideo(packet);
            takePictures();
        } else {
            samples.clear();
            (void)decoder.decodeAudio(packet, samples);
        }
        av_packet_unref(packet);
    }
    // After an End or 64 packets, null packets go to the video and audio paths, and any pictures
    // that follow are taken.
    if (packet && frame) {
        decoder.sendVideo(nullptr);
        takePictures();
        samples.clear();
        (void)decoder.decodeAudio(nullptr, samples);
    }
    // Both frees accept null pointers, so a failed allocation needs no separate cleanup.
    av_frame_free(&frame);
    av_packet_free(&packet);
    return 0;
}
