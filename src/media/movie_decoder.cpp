/*
 * Opens one movie file through FFmpeg, reading it only through the given FileReader, and decodes
 * the first video stream that is not a cover picture and the first decodable audio stream. Impl
 * holds the FFmpeg contexts, the read position and the movie clock. Every time it reports is in
 * nanoseconds from an origin: the first start time or time stamp seen. open must succeed first.
 * The caller then loops on readPacket and hands video packets to sendVideo, receivePicture,
 * pictureTimeNs and scalePicture, and audio packets to decodeAudio, which a null packet drains.
 * interrupt sets an atomic flag that ends reading.
 */
#include "media/movie_decoder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/host.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// Size of the buffer handed to avio_alloc_context; Read is asked for at most this many bytes at a
// time.
constexpr int kIoBufferBytes = 64 * 1024;
constexpr int64_t kNs = 1'000'000'000;
// All times are rescaled into this base, so one unit is one nanosecond.
constexpr AVRational kNsBase{1, 1'000'000'000};
// Set as max_streams so that a file declaring more streams is refused while it is opened.
constexpr int kMaxStreams = 32;
// These three bounds are checked in resample; a frame outside any of them breaks the sound for the
// rest of the movie.
constexpr int kMaxChannels = 64;
constexpr int kMaxSampleRate = 768000;
constexpr int kMaxFrameSamples = 1 << 20;       // samples of one channel in one decoded frame
// An audio stream whose first stamp is 25 s after the origin gets 10 s of leading silence, not 25
// s.
constexpr int64_t kMaxLeadSilenceNs = 10 * kNs;  // silence put before a late audio stream at most

// FFmpeg says nothing on standard error: what matters is reported by the engine.
void QuietFfmpeg() {
    // call_once sets the log level exactly once, even if several decoders open at the same time.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int64_t ToNs(int64_t value, AVRational base) {
    // Rounds down: 3 ticks in base 1/90000 are 33333.3 ns, so 33333. PASS_MINMAX leaves INT64_MIN
    // and INT64_MAX unchanged.
    return av_rescale_q_rnd(value, base, kNsBase, static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
}

bool PictureSizeAllowed(int64_t width, int64_t height, const MovieLimits& limits) {
    // The area is computed in 64 bits, so a claimed 40000x40000 picture is compared with maxPixels
    // without overflow.
    return width >= 1 && height >= 1 && width <= limits.maxSide && height <= limits.maxSide &&
           width * height <= limits.maxPixels;
}

}  // namespace

std::string FfmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct MovieDecoder::Impl {
    // The format context is closed before the I/O context it reads through. The I/O buffer is
    // freed on its own because it was allocated here with av_malloc.
    ~Impl() {
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        sws_freeContext(sws);
        swr_free(&swr);
        av_frame_free(&audioFrame);
        avformat_close_input(&format);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    // The file, read by FFmpeg through these callbacks only.
    std::unique_ptr<FileReader> file;
    // fileSize is read once in open; position is the cursor that Read and Seek share.
    uint64_t fileSize = 0, position = 0;
    std::atomic<bool> interrupted{false};
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;

    MovieLimits limits;
    // -1 means no stream was chosen; readPacket only returns kinds whose index is at least 0.
    int videoIndex = -1, audioIndex = -1;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVRational videoBase{1, 1}, audioBase{1, 1};
    // 40 ms (25 pictures a second) until open finds a frame rate between 1 and 1000.
    int64_t defaultDurationNs = 40'000'000;

    // Movie time: the origin in nanoseconds of the stream clock, once known.
    bool originKnown = false;
    int64_t originNs = 0;
    int64_t nextPictureNs = 0;  // where a picture without a time stamp goes

    // Scaling.
    SwsContext* sws = nullptr;
    // The colour settings last given to sws; -1 makes the first picture set them.
    int swsColorspace = -1, swsRange = -1;

    // Audio.
    AVFrame* audioFrame = nullptr;
    SwrContext* swr = nullptr;
    // The input the resampler was built for; a frame that differs in any of these rebuilds it.
    int swrFormat = -1, swrRate = 0;
    AVChannelLayout swrLayout{};
    // Set by the first decoded audio frame, which alone decides the leading silence or cut.
    bool audioAligned = false;
    int64_t audioDropFrames = 0;  // output frames still to cut (the sound before time 0)
    std::vector<int16_t> audioScratch;
    // Once set, decodeAudio returns false for every later packet.
    bool audioBroken = false;

    static int Read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<Impl*>(opaque);
        // AVERROR_EXIT makes FFmpeg abandon the current read at once when interrupt has been
        // called.
        if (self->interrupted.load(std::memory_order_relaxed)) return AVERROR_EXIT;
        if (size <= 0) return 0;
        if (self->position >= self->fileSize) return AVERROR_EOF;
        // The count is clamped to what is left: with fileSize 100 and position 90, a request for
        // 64 bytes gets 10, and the next call gets EOF.
        size_t count = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), self->fileSize - self->position));
        if (!self->file->readAt(self->position, buffer, count)) return AVERROR(EIO);
        self->position += count;
        return static_cast<int>(count);
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<Impl*>(opaque);
        // A size query answers without moving the cursor.
        if (whence & AVSEEK_SIZE) return static_cast<int64_t>(self->fileSize);
        whence &= ~AVSEEK_FORCE;
        int64_t base = 0;
        if (whence == SEEK_CUR) base = static_cast<int64_t>(self->position);
        else if (whence == SEEK_END) base = static_cast<int64_t>(self->fileSize);
        else if (whence != SEEK_SET) return AVERROR(EINVAL);
        // Seeks that overflow or land before 0 are refused; a position past the end is allowed,
        // and Read then reports EOF.
        if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0) return AVERROR(EINVAL);
        self->position = static_cast<uint64_t>(base + offset);
        return base + offset;
    }

    // FFmpeg polls this during blocking operations; a nonzero result aborts them.
    static int Interrupted(void* opaque) { return static_cast<Impl*>(opaque)->interrupted.load() ? 1 : 0; }

    // Demuxers that would read further files or addresses (playlists, concatenation lists) get
    // nothing: a movie is one file.
    static int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
        return AVERROR(EPERM);
    }

    // The first caller fixes the origin and later calls change nothing. open passes the stream
    // start times; pictures and audio pass their first stamps.
    void noteOrigin(int64_t absoluteNs) {
        if (originKnown) return;
        originKnown = true;
        originNs = absoluteNs;
    }

    // On failure `error` is set and `context` is freed, so it holds no live decoder.
    [[nodiscard]] bool openCodec(int index, AVCodecContext*& context, int threads, std::string& error) {
        const AVCodecParameters* par = format->streams[index]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) {
            error = std::string("no decoder for ") + avcodec_get_name(par->codec_id);
            return false;
        }
        context = avcodec_alloc_context3(codec);
        if (!context) {
            error = "out of memory";
            return false;
        }
        int r = avcodec_parameters_to_context(context, par);
        if (r >= 0) {
            // The packet time base lets the decoder read packet stamps in the stream's own units;
            // max_pixels holds decoding to the same size limit as the demuxer checks.
            context->pkt_timebase = format->streams[index]->time_base;
            context->max_pixels = limits.maxPixels;
            context->flags |= AV_CODEC_FLAG_BITEXACT;
            context->thread_count = threads;
            context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
            r = avcodec_open2(context, codec, nullptr);
        }
        if (r < 0) {
            error = std::string("cannot open the ") + avcodec_get_name(par->codec_id) + " decoder: " + FfmpegErrorText(r);
            avcodec_free_context(&context);
            return false;
        }
        return true;
    }

    // Appends `frames` stereo frames of the resampler's output (`data`) to `out`, after the
    // cut of the sound before time 0.
    void append(const int16_t* data, int64_t frames, std::vector<int16_t>& out) {
        // With 300 frames still to cut and 1024 given, 300 are dropped and frames 300 to 1023 are
        // appended. The samples are interleaved stereo, hence the factor 2.
        int64_t drop = std::min(frames, audioDropFrames);
        audioDropFrames -= drop;
        if (frames > drop) out.insert(out.end(), data + drop * 2, data + frames * 2);
    }

    [[nodiscard]] bool prepareResampler(const AVFrame* frame) {
        AVChannelLayout layout{};
        // An unspecified or invalid layout is replaced by the default layout for the frame's
        // channel count.
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame->ch_layout) == 0)
            av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
        else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
            return false;
        // A resampler already built for the same format, rate and layout is kept; only the new
        // copy of the layout is released.
        if (swr && swrFormat == frame->format && swrRate == frame->sample_rate &&
            av_channel_layout_compare(&swrLayout, &layout) == 0) {
            av_channel_layout_uninit(&layout);
            return true;
        }
        swr_free(&swr);
        av_channel_layout_uninit(&swrLayout);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        // Output is always interleaved stereo 16-bit at kMovieAudioRate, whatever the input.
        int r = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, kMovieAudioRate, &layout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        // A mono sound plays at full level on both sides, as a mono sound of the mixer does
        // (the resampler's own mix would lower it by 3 dB).
        static const double kMonoToStereo[2] = {1.0, 1.0};
        // An input stride of 1 makes both output channels take the single input channel at gain
        // 1.0.
        if (r >= 0 && layout.nb_channels == 1) r = swr_set_matrix(swr, kMonoToStereo, 1);
        if (r < 0 || swr_init(swr) < 0) {
            swr_free(&swr);
            av_channel_layout_uninit(&layout);
            return false;
        }
        // swrLayout takes over the copied layout, so it is not uninitialised here.
        swrLayout = layout;
        swrFormat = frame->format;
        swrRate = frame->sample_rate;
        return true;
    }

    // Resamples one decoded frame (null: drains the resampler) into `out`.
    [[nodiscard]] bool resample(const AVFrame* frame, std::vector<int16_t>& out) {
        if (frame) {
            if (frame->ch_layout.nb_channels < 1 || frame->ch_layout.nb_channels > kMaxChannels ||
                frame->sample_rate < 1 || frame->sample_rate > kMaxSampleRate || frame->nb_samples < 0 ||
                frame->nb_samples > kMaxFrameSamples)
                return false;
            if (!prepareResampler(frame)) return false;
            // First frame only: if the origin came from video at 0 and audio starts at 0.5 s, 0.5
            // s of silence is prepended. If audio starts at -0.2 s, the first 0.2 s of output is
            // cut by append.
            if (!audioAligned) {
                audioAligned = true;
                int64_t pts = frame->best_effort_timestamp;
                if (pts != AV_NOPTS_VALUE) {
                    int64_t at = ToNs(pts, audioBase);
                    noteOrigin(at);
                    int64_t gap = at - originNs;
                    if (gap > 0) {
                        int64_t silence = av_rescale(std::min(gap, kMaxLeadSilenceNs), kMovieAudioRate, kNs);
                        out.insert(out.end(), static_cast<size_t>(silence) * 2, 0);
                    } else if (gap < 0) {
                        audioDropFrames = av_rescale(-gap, kMovieAudioRate, kNs);
                    }
                } else {
                    // Without a stamp the origin becomes 0 if nothing set it yet; no silence is
                    // added and nothing is cut.
                    noteOrigin(0);
                }
            }
        }
        // Draining before any frame built a resampler yields nothing and is not a failure.
        if (!swr) return true;
        int capacity = swr_get_out_samples(swr, frame ? frame->nb_samples : 0);
        // An estimate above four times the frame limit is refused; 32 frames of margin are added
        // to the rest.
        if (capacity < 0 || capacity > 4 * kMaxFrameSamples) return false;
        capacity += 32;
        // The scratch buffer only grows and holds two samples per stereo frame.
        if (audioScratch.size() < static_cast<size_t>(capacity) * 2) audioScratch.resize(static_cast<size_t>(capacity) * 2);
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(audioScratch.data())};
        // A null input with count 0 makes swr_convert return the samples still buffered.
        int n = frame ? swr_convert(swr, outPlanes, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                    frame->nb_samples)
                      : swr_convert(swr, outPlanes, capacity, nullptr, 0);
        if (n < 0) return false;
        append(audioScratch.data(), n, out);
        return true;
    }
};

MovieDecoder::MovieDecoder() : impl_(std::make_unique<Impl>()) {}
MovieDecoder::~MovieDecoder() = default;

// On failure `error` says why; whatever was built so far is released by Impl's destructor.
bool MovieDecoder::open(std::unique_ptr<FileReader> file, const MovieLimits& limits, bool wantAudio, std::string& error) {
    QuietFfmpeg();
    Impl& m = *impl_;
    if (!file) {
        error = "the file cannot be read";
        return false;
    }
    m.limits = limits;
    m.file = std::move(file);
    m.fileSize = m.file->size();
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    // After this succeeds the buffer belongs to the I/O context; if it fails the buffer is freed
    // just below.
    if (buffer) m.io = avio_alloc_context(buffer, kIoBufferBytes, 0, &m, &Impl::Read, nullptr, &Impl::Seek);
    if (!m.io) {
        av_free(buffer);
        error = "out of memory";
        return false;
    }
    m.format = avformat_alloc_context();
    if (!m.format) {
        error = "out of memory";
        return false;
    }
    m.format->pb = m.io;
    // With custom I/O, avformat_close_input leaves pb alone, and the destructor frees it.
    m.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Probing reads at least 32 bytes, and format detection at most 1 MiB.
    m.format->probesize = std::max<int64_t>(limits.probeBytes, 32);
    m.format->format_probesize = static_cast<int>(std::min<int64_t>(m.format->probesize, 1 << 20));
    m.format->max_analyze_duration = limits.analyzeMicroseconds;
    m.format->max_streams = kMaxStreams;
    m.format->io_open = &Impl::RefuseOpen;
    m.format->interrupt_callback = AVIOInterruptCB{&Impl::Interrupted, &m};
    // The name is empty because every byte comes through pb and io_open refuses anything else.
    int r = avformat_open_input(&m.format, "", nullptr, nullptr);
    if (r < 0) {
        error = "not a movie FFmpeg can read: " + FfmpegErrorText(r);
        return false;  // avformat_open_input freed the context
    }
    info_.container = m.format->iformat ? m.format->iformat->name : "";

    // The stream analysis decodes a few pictures: they are held to the same limits.
    std::vector<AVDictionary*> options(m.format->nb_streams, nullptr);
    // Each stream gets the picture limit and one thread for the analysis.
    for (AVDictionary*& o : options) {
        av_dict_set_int(&o, "max_pixels", limits.maxPixels, 0);
        av_dict_set(&o, "threads", "1", 0);
    }
    r = avformat_find_stream_info(m.format, options.data());
    for (AVDictionary*& o : options) av_dict_free(&o);
    if (r < 0) {
        error = "the movie's streams cannot be read: " + FfmpegErrorText(r);
        return false;
    }

    // The first video stream (not a cover picture) and the first audio stream with a decoder.
    for (unsigned i = 0; i < m.format->nb_streams; ++i) {
        AVStream* st = m.format->streams[i];
        const AVCodecParameters* par = st->codecpar;
        // Every stream starts discarded; only the two chosen below are set back to default, so the
        // demuxer can drop the others.
        st->discard = AVDISCARD_ALL;
        // A video stream with a refused size fails the whole open. An audio stream counts only
        // when wanted and when a decoder exists.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && m.videoIndex < 0 && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            if (!PictureSizeAllowed(par->width, par->height, limits)) {
                error = "the video stream's picture size " + std::to_string(par->width) + "x" +
                        std::to_string(par->height) + " is refused";
                return false;
            }
            m.videoIndex = static_cast<int>(i);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && m.audioIndex < 0 && wantAudio &&
                   avcodec_find_decoder(par->codec_id)) {
            m.audioIndex = static_cast<int>(i);
        }
    }
    if (m.videoIndex >= 0) {
        if (!m.openCodec(m.videoIndex, m.video, limits.threads, error)) return false;
        AVStream* st = m.format->streams[m.videoIndex];
        st->discard = AVDISCARD_DEFAULT;
        m.videoBase = st->time_base;
        info_.hasVideo = true;
        info_.width = st->codecpar->width;
        info_.height = st->codecpar->height;
        info_.videoCodec = avcodec_get_name(st->codecpar->codec_id);
        // The average rate is preferred, then r_frame_rate. 30000/1001 gives 1e9*1001/30000 =
        // 33366667 ns per picture.
        AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
        if (rate.num > 0 && rate.den > 0) {
            info_.frameRate = av_q2d(rate);
            if (info_.frameRate >= 1 && info_.frameRate <= 1000) m.defaultDurationNs = av_rescale(kNs, rate.den, rate.num);
        }
        // The video start time sets the origin; the audio start time is used only when there is no
        // video.
        if (st->start_time != AV_NOPTS_VALUE) m.noteOrigin(ToNs(st->start_time, m.videoBase));
    }
    if (m.audioIndex >= 0) {
        std::string audioError;
        // Audio decodes on one thread; a decoder that fails to open leaves the movie silent
        // instead of failing open.
        if (m.openCodec(m.audioIndex, m.audio, 1, audioError)) {
            AVStream* st = m.format->streams[m.audioIndex];
            st->discard = AVDISCARD_DEFAULT;
            m.audioBase = st->time_base;
            m.audioFrame = av_frame_alloc();
            // If no frame can be allocated the movie also counts as having no audio.
            info_.hasAudio = m.audioFrame != nullptr;
            info_.audioCodec = avcodec_get_name(st->codecpar->codec_id);
            if (m.videoIndex < 0 && st->start_time != AV_NOPTS_VALUE) m.noteOrigin(ToNs(st->start_time, m.audioBase));
        } else {
            m.audioIndex = -1;  // a sound that cannot be decoded: the movie plays silently
        }
        if (!info_.hasAudio) m.audioIndex = -1;
    }
    if (!info_.hasVideo && !info_.hasAudio) {
        error = "the movie has no video or audio stream that can be decoded";
        return false;
    }
    if (m.format->duration != AV_NOPTS_VALUE && m.format->duration > 0)
        info_.durationNs = ToNs(m.format->duration, AVRational{1, AV_TIME_BASE});
    return true;
}

PacketKind MovieDecoder::readPacket(AVPacket* packet) {
    Impl& m = *impl_;
    // Only EAGAIN counts toward the 1000 retries; packets of other streams are released and
    // skipped without limit until a wanted one, an error or the end. Every error, including end of
    // file, returns End. A returned packet is left for the caller to release.
    for (int again = 0; again < 1000;) {
        if (m.interrupted.load()) return PacketKind::End;
        int r = av_read_frame(m.format, packet);
        if (r == AVERROR(EAGAIN)) {
            ++again;
            continue;
        }
        if (r < 0) return PacketKind::End;
        if (packet->stream_index == m.videoIndex && m.videoIndex >= 0) return PacketKind::Video;
        if (packet->stream_index == m.audioIndex && m.audioIndex >= 0) return PacketKind::Audio;
        av_packet_unref(packet);
    }
    return PacketKind::End;
}

void MovieDecoder::interrupt() { impl_->interrupted.store(true); }

void MovieDecoder::sendVideo(const AVPacket* packet) {
    // Without a video decoder the packet is ignored.
    if (!impl_->video) return;
    // A damaged packet is skipped; the decoder goes on with the next one.
    (void)avcodec_send_packet(impl_->video, packet);
}

// Returns 1 with a picture, 0 when the decoder needs more input, and -1 at the end, on error, or
// for a picture of refused size or unknown format, which is released.
int MovieDecoder::receivePicture(AVFrame* frame) {
    Impl& m = *impl_;
    if (!m.video) return -1;
    int r = avcodec_receive_frame(m.video, frame);
    if (r == AVERROR(EAGAIN)) return 0;
    if (r < 0) return -1;
    if (!PictureSizeAllowed(frame->width, frame->height, m.limits) || frame->format < 0) {
        av_frame_unref(frame);
        return -1;
    }
    return 1;
}

void MovieDecoder::flushVideo() {
    if (impl_->video) avcodec_flush_buffers(impl_->video);
}

void MovieDecoder::skipNonReferencePictures(bool skip) {
    // Skipping pictures no other picture depends on lets playback catch up at the cost of those
    // pictures.
    if (impl_->video) impl_->video->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

int64_t MovieDecoder::pictureDurationNs(const AVFrame* frame) const {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    int64_t duration = frame->duration;
#else
    int64_t duration = frame->pkt_duration;
#endif
    // A stated duration counts only when it comes to more than 0 and at most 10 s; otherwise the
    // frame-rate default applies.
    if (duration > 0) {
        int64_t ns = ToNs(duration, impl_->videoBase);
        if (ns > 0 && ns <= 10 * kNs) return ns;
    }
    return impl_->defaultDurationNs;
}

int64_t MovieDecoder::pictureTimeNs(const AVFrame* frame) {
    Impl& m = *impl_;
    int64_t pts = frame->best_effort_timestamp;
    int64_t at;
    if (pts == AV_NOPTS_VALUE) {
        // An unstamped picture follows the last one: a picture at 1.000 s lasting 40 ms puts the
        // next unstamped one at 1.040 s.
        at = m.nextPictureNs;
    } else {
        int64_t absolute = ToNs(pts, m.videoBase);
        m.noteOrigin(absolute);
        at = absolute - m.originNs;
    }
    int64_t duration = pictureDurationNs(frame);
    // Near the top of the range the next time stays put instead of overflowing.
    m.nextPictureNs = at > std::numeric_limits<int64_t>::max() - duration ? at : at + duration;
    return at;
}

bool MovieDecoder::scalePicture(const AVFrame* frame, int32_t width, int32_t height, uint8_t* out, int stride) {
    Impl& m = *impl_;
    // The target size is checked against default-constructed limits and the source against the
    // movie's own limits. `out` needs `height` rows of `stride` bytes, four bytes a pixel, in
    // BGRA.
    if (!PictureSizeAllowed(width, height, MovieLimits{}) || !PictureSizeAllowed(frame->width, frame->height, m.limits))
        return false;
    SwsContext* before = m.sws;
    // sws_getCachedContext returns the same context when nothing changed, so a new pointer means
    // the colour details must be set again.
    m.sws = sws_getCachedContext(m.sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width,
                                 height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m.sws) return false;
    // The colour matrix and range the stream declares (BT.601 when it says nothing).
    int range = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    if (m.sws != before || m.swsColorspace != frame->colorspace || m.swsRange != range) {
        const int* table = sws_getCoefficients(frame->colorspace);
        (void)sws_setColorspaceDetails(m.sws, table, range, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        m.swsColorspace = frame->colorspace;
        m.swsRange = range;
    }
    uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    // Success means every output row was written.
    return sws_scale(m.sws, frame->data, frame->linesize, 0, frame->height, planes, strides) == height;
}

bool MovieDecoder::decodeAudio(const AVPacket* packet, std::vector<int16_t>& out) {
    Impl& m = *impl_;
    // A null packet drains: the decoder is flushed, its frames are resampled, then the resampler
    // itself is drained.
    if (!m.audio || m.audioBroken) return false;
    int r = avcodec_send_packet(m.audio, packet);
    // Other send failures break the sound for good; invalid data, EAGAIN and end of stream only
    // spoil that packet.
    if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF && r != AVERROR_INVALIDDATA && packet) {
        m.audioBroken = true;
        return false;
    }
    while ((r = avcodec_receive_frame(m.audio, m.audioFrame)) == 0) {
        bool ok = m.resample(m.audioFrame, out);
        av_frame_unref(m.audioFrame);
        if (!ok) {
            m.audioBroken = true;
            return false;
        }
    }
    // Running out of memory while decoding also stops the sound for the rest of the movie.
    if (r == AVERROR(ENOMEM)) {
        m.audioBroken = true;
        return false;
    }
    // Any other error spoils one packet only; the sound goes on with the next.
    return packet ? true : m.resample(nullptr, out);
}

}  // namespace kr
