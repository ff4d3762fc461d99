#pragma once
// One movie file read through FFmpeg (libavformat, libavcodec, libswscale, libswresample),
// without threads of its own: the container's packets, the first video stream's pictures and
// the first audio stream's sound resampled to 44,100 Hz stereo 16-bit. The player
// (movie_player.h) runs it on its threads; the fuzz target drives it directly.
//
// Everything a file says is checked before it reaches an allocation: the picture size of the
// video stream (and of every decoded picture) against MovieLimits, the audio format, the
// amount the probe and the stream analysis read. Files come only through a FileReader, so
// FFmpeg never opens a path, a protocol or a second file by itself.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVPacket;
struct AVFrame;

namespace kr {

class FileReader;

struct MovieLimits {
    int32_t maxSide = 8192;               // widest and highest picture accepted
    int64_t maxPixels = 4096LL * 4096;    // largest picture area accepted (a 4K frame fits)
    int64_t probeBytes = 5 << 20;         // what the format probe and the stream analysis read at most
    int64_t analyzeMicroseconds = 5'000'000;
    int threads = 0;                      // decoder threads; 0 lets FFmpeg choose
};

// Movie time, nanoseconds from the first presentation time of the movie's video stream (of its
// audio stream when it has no video).
struct MovieInfo {
    bool hasVideo = false, hasAudio = false;
    int32_t width = 0, height = 0;  // the video stream's picture size
    double frameRate = 0;           // pictures per second the stream declares (0: unknown)
    int64_t durationNs = -1;        // -1: unknown
    std::string container, videoCodec, audioCodec;
};

enum class PacketKind : uint8_t { Video, Audio, End };

constexpr uint32_t kMovieAudioRate = 44100;  // the sound handed on: this rate, stereo, 16-bit

class MovieDecoder {
public:
    MovieDecoder();
    ~MovieDecoder();
    MovieDecoder(const MovieDecoder&) = delete;
    MovieDecoder& operator=(const MovieDecoder&) = delete;

    // Opens the movie in `file`; `wantAudio` false ignores every audio stream. False with
    // `error` (English) when the container cannot be read, has neither a video nor an audio
    // stream that can be decoded, or a stream is refused by the limits.
    [[nodiscard]] bool open(std::unique_ptr<FileReader> file, const MovieLimits& limits, bool wantAudio,
                            std::string& error);
    const MovieInfo& info() const { return info_; }

    // Reads the next packet of the chosen streams into `packet` (the caller unreferences it).
    // End at the end of the file or on a read error.
    PacketKind readPacket(AVPacket* packet);
    // Makes the next readPacket() return End at once (another thread may call it).
    void interrupt();

    // Video: hands a packet to the decoder (null: the end of the stream) and takes the pictures
    // it has ready. receivePicture() is 1 with a picture in `frame`, 0 when the decoder needs
    // more, -1 at the end of the stream or when a picture is refused (its size outside the
    // limits: the stream ends there).
    void sendVideo(const AVPacket* packet);
    int receivePicture(AVFrame* frame);
    // Drops what the video decoder holds (before a jump to a key frame).
    void flushVideo();
    // Skips pictures no other picture refers to, while the player is late.
    void skipNonReferencePictures(bool skip);
    // Movie time of a decoded picture, and how long it shows.
    int64_t pictureTimeNs(const AVFrame* frame);
    int64_t pictureDurationNs(const AVFrame* frame) const;
    // Converts and scales `frame` to `width` x `height` 32-bit pixels (bytes blue, green, red,
    // alpha 255) at `out` with `stride` bytes a row. False when the sizes are refused.
    [[nodiscard]] bool scalePicture(const AVFrame* frame, int32_t width, int32_t height, uint8_t* out, int stride);

    // Audio: decodes a packet (null: the end of the stream, which also drains the resampler) and
    // appends its samples to `out` (interleaved left, right), aligned to movie time: the sound
    // before time 0 is cut, a stream starting later begins with silence. False when the stream
    // cannot be decoded any further (it ends there).
    bool decodeAudio(const AVPacket* packet, std::vector<int16_t>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    MovieInfo info_;
};

// The English text of an FFmpeg error code.
std::string FfmpegErrorText(int code);

}  // namespace kr
