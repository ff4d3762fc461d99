/*
 * Runs a MovieDecoder on two threads and hands the results to the engine's thread. The reader
 * thread reads packets: it queues video packets for the video thread and decodes audio packets
 * into a shared interleaved sample buffer. The video thread decodes pictures and scales them into
 * a fixed ring of buffers that move between free_ and ready_. One mutex guards all shared state,
 * and changed_ is notified on each change. Soft and hard bounds keep either stream from running
 * far ahead unless the other is starving. In lockstep, takePicture, pullAudio and finished wait
 * for the threads, so results depend only on the clock. In real time they do not wait, and late
 * pictures are dropped.
 */
#include "media/movie_player.h"

#include <algorithm>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/forbidden.h"

namespace kr {

namespace {

// Sound queued ahead: up to the soft bound normally, up to the hard bound while the pictures
// wait for packets behind it. Video packets likewise, the other way round.
constexpr size_t kSoftAudioFrames = 2 * kMovieAudioRate;
// Thirty seconds of sound.
constexpr size_t kHardAudioFrames = 30 * kMovieAudioRate;
constexpr size_t kLowAudioFrames = kMovieAudioRate / 4;    // real time: the sound runs short below this
// A tenth of a second of sound counts as primed.
constexpr size_t kPrimedAudioFrames = kMovieAudioRate / 10;
// Queued video packets: by count and by bytes, each with a soft and a hard bound.
constexpr size_t kSoftPackets = 256;
constexpr int64_t kSoftPacketBytes = 32 << 20;
constexpr size_t kHardPackets = 8192;
constexpr int64_t kHardPacketBytes = 256 << 20;
constexpr int64_t kLagSkipNs = 100'000'000;  // real time: behind by this much, skip unreferenced pictures
constexpr int64_t kMaxPictureGapNs = 100'000'000;  // real time: late pictures are shown at least this often
constexpr uint32_t kStallMs = 30000;          // lockstep: a wait longer than this gives up (damaged file)
// The real-time polling interval for a full queue.
constexpr auto kPoll = std::chrono::milliseconds(5);

}  // namespace

MoviePlayer::MoviePlayer(std::unique_ptr<MovieDecoder> decoder) : decoder_(std::move(decoder)) {
    // The ring's buffers stay owned by ring_ for the player's lifetime; free_ and ready_ hold only
    // pointers into it.
    for (size_t i = 0; i < kMoviePictureRing; ++i) {
        ring_.push_back(std::make_unique<MoviePicture>());
        free_.push_back(ring_.back().get());
    }
}

MoviePlayer::~MoviePlayer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so every waiting thread sees it after the notify.
        stopping_ = true;
    }
    changed_.notify_all();
    // Makes a reader blocked in readPacket return End, so the join below can finish.
    decoder_->interrupt();
    if (reader_.joinable()) reader_.join();
    if (video_.joinable()) video_.join();
    // Packets still queued are freed only after both threads have exited.
    for (Packet& p : packets_) av_packet_free(&p.packet);
}

void MoviePlayer::setTargetSize(int32_t width, int32_t height) {
    std::lock_guard lock(mutex_);
    // The video thread reads the target for each picture; 0 means do not scale.
    targetWidth_ = width;
    targetHeight_ = height;
}

void MoviePlayer::start(bool lockstep, bool playAudio, uint32_t (*realTimeMs)(void*), void* clockContext) {
    lockstep_ = lockstep;
    realTimeMs_ = realTimeMs;
    clockContext_ = clockContext;
    // The flags are set before the threads start, so the threads see them. Without video no video
    // thread runs, and the video counts as ended.
    videoEnded_ = !info().hasVideo;
    audioOn_ = playAudio && info().hasAudio;
    audioEnded_ = !audioOn_;
    reader_ = std::thread([this] { readerMain(); });
    if (info().hasVideo) video_ = std::thread([this] { videoMain(); });
}

void MoviePlayer::setClock(int64_t timeNs) {
    std::lock_guard lock(mutex_);
    clockNs_ = timeNs;
}

template <typename Condition>
bool MoviePlayer::waitLockstep(std::unique_lock<std::mutex>& lock, Condition condition) {
    // Returns false when stopping, or after kStallMs real milliseconds, which counts a stall. With
    // no clock callback there is no time limit. The caller holds the lock, and `condition` runs
    // under it.
    uint32_t since = realTimeMs_ ? realTimeMs_(clockContext_) : 0;
    while (!condition()) {
        if (stopping_) return false;
        // Wakes a thread blocked on a full queue before waiting in 50 ms steps.
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::milliseconds(50));
        if (realTimeMs_ && realTimeMs_(clockContext_) - since > kStallMs) {
            ++stats_.stalls;
            return false;
        }
    }
    return true;
}

bool MoviePlayer::audioStarving() const {
    // In lockstep the sound is short exactly when the engine is waiting for it. In real time it is
    // short below a quarter second buffered, counted in frames of two samples.
    if (!audioOn_ || audioEnded_) return false;
    if (lockstep_) return audioAwaited_;
    return (audio_.size() - audioRead_) / 2 < kLowAudioFrames;
}

bool MoviePlayer::videoStarving() const {
    // In lockstep the pictures are short when the engine waits for one. In real time they are
    // short when nothing is ready and nothing is queued.
    if (videoEnded_ || videoClosed_) return false;
    if (lockstep_) return videoAwaited_;
    return ready_.empty() && packets_.empty();
}

// Takes over the packet's reference, by moving or unreferencing it. Returns false only when
// stopping.
bool MoviePlayer::pushVideoPacket(std::unique_lock<std::mutex>& lock, AVPacket* packet) {
    for (;;) {
        if (stopping_) return false;
        // The video thread has exited, so further video packets are discarded.
        if (videoClosed_) {
            av_packet_unref(packet);
            return true;
        }
        const bool full = packets_.size() >= kSoftPackets || packetBytes_ >= kSoftPacketBytes;
        const bool overHard = packets_.size() >= kHardPackets || packetBytes_ >= kHardPacketBytes;
        if (!full) break;
        if (lockstep_) {
            // Lockstep never drops packets. It waits, except that a starving sound lets the queue
            // grow up to the hard bound.
            if (audioStarving() && !overHard) break;
            changed_.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        if (audioStarving() || overHard) {
            // The video decoder cannot keep up and the sound is running out: drop what waits
            // and go on from the next key frame.
            for (Packet& p : packets_) {
                if (p.kind == Packet::Data) ++stats_.packetsDropped;
                av_packet_free(&p.packet);
            }
            packets_.clear();
            packetBytes_ = 0;
            // The Flush entry makes the video thread flush its decoder before the next key frame
            // arrives.
            packets_.push_back(Packet{nullptr, Packet::Flush});
            droppingToKeyFrame_ = true;
            break;
        }
        changed_.wait_for(lock, kPoll);
    }
    // After a drop, every packet before the next key frame is discarded, since it could not be
    // decoded.
    if (droppingToKeyFrame_) {
        if (!(packet->flags & AV_PKT_FLAG_KEY)) {
            ++stats_.packetsDropped;
            av_packet_unref(packet);
            return true;
        }
        droppingToKeyFrame_ = false;
    }
    AVPacket* queued = av_packet_alloc();
    // When allocation fails, the packet is discarded and reading goes on.
    if (!queued) {
        av_packet_unref(packet);
        return true;
    }
    av_packet_move_ref(queued, packet);
    // packetBytes_ counts queued bytes; the video thread subtracts each packet it takes.
    packetBytes_ += queued->size;
    packets_.push_back(Packet{queued, Packet::Data});
    changed_.notify_all();
    return true;
}

bool MoviePlayer::pushAudio(std::unique_lock<std::mutex>& lock, const std::vector<int16_t>& samples) {
    // Nothing to add, so it returns without waiting.
    if (samples.empty()) return !stopping_;
    for (;;) {
        if (stopping_) return false;
        const size_t queued = (audio_.size() - audioRead_) / 2;
        // The buffer grows to 2 seconds, or up to 30 seconds while the pictures wait for packets
        // behind the sound.
        if (queued < kSoftAudioFrames) break;
        if (queued < kHardAudioFrames && videoStarving()) break;
        if (lockstep_) changed_.wait_for(lock, std::chrono::milliseconds(50));
        else changed_.wait_for(lock, kPoll);
    }
    // The consumed front is erased only once it is at least half the buffer. Example: 100000
    // samples with 60000 read leaves 40000. Samples are moved at most when half are spent.
    if (audioRead_ > 0 && audioRead_ * 2 >= audio_.size()) {
        audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(audioRead_));
        audioRead_ = 0;
    }
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    changed_.notify_all();
    return true;
}

void MoviePlayer::readerMain() {
    AVPacket* packet = av_packet_alloc();
    std::vector<int16_t> samples;
    bool audioLive = audioOn_;
    // If allocation fails, nothing is read, but the end is still marked below.
    bool going = packet != nullptr;
    while (going) {
        PacketKind kind = decoder_->readPacket(packet);
        if (kind == PacketKind::End) break;
        // Deferred, so that decodeAudio runs without the lock.
        std::unique_lock lock(mutex_, std::defer_lock);
        if (kind == PacketKind::Video) {
            lock.lock();
            going = pushVideoPacket(lock, packet);
            continue;
        }
        // Audio packets are discarded when the sound is not played or has ended.
        if (!audioLive) {
            av_packet_unref(packet);
            continue;
        }
        samples.clear();
        bool ok = decoder_->decodeAudio(packet, samples);
        av_packet_unref(packet);
        lock.lock();
        going = pushAudio(lock, samples);
        // After an audio failure, reading goes on for the video.
        if (!ok) {
            audioLive = false;  // the sound cannot be decoded any further: it ends here
            audioEnded_ = true;
            changed_.notify_all();
        }
    }
    // A null packet drains the decoder and the resampler into the last samples.
    if (audioLive) {
        samples.clear();
        (void)decoder_->decodeAudio(nullptr, samples);
        std::unique_lock lock(mutex_);
        (void)pushAudio(lock, samples);
    }
    std::lock_guard lock(mutex_);
    if (audioOn_) audioEnded_ = true;
    // The End entry makes the video thread drain its decoder and stop.
    packets_.push_back(Packet{nullptr, Packet::End});
    changed_.notify_all();
    av_packet_free(&packet);
}

void MoviePlayer::videoMain() {
    AVFrame* frame = av_frame_alloc();
    bool ended = frame == nullptr;
    bool skipping = false;
    while (!ended) {
        Packet next;
        {
            std::unique_lock lock(mutex_);
            // Waits for a packet; the notify after popping wakes a reader blocked on a full queue.
            changed_.wait(lock, [&] { return !packets_.empty() || stopping_; });
            if (stopping_) break;
            next = packets_.front();
            packets_.pop_front();
            if (next.packet) packetBytes_ -= next.packet->size;
            changed_.notify_all();
        }
        if (next.kind == Packet::Flush) {
            decoder_->flushVideo();
            continue;
        }
        // End is sent as null, which makes the decoder hand out the pictures it still holds.
        decoder_->sendVideo(next.kind == Packet::End ? nullptr : next.packet);
        av_packet_free(&next.packet);
        for (;;) {
            int r = decoder_->receivePicture(frame);
            if (r == 0) break;
            // A negative result (end of stream or a refused picture size) stops the thread after
            // this packet.
            if (r < 0) {
                ended = true;
                break;
            }
            const int64_t at = decoder_->pictureTimeNs(frame);
            const int64_t duration = decoder_->pictureDurationNs(frame);
            MoviePicture* picture = nullptr;
            int32_t width = 0, height = 0;
            {
                std::unique_lock lock(mutex_);
                ++stats_.decoded;
                // The end of the latest picture; finished() waits for the clock to pass it.
                videoEndNs_ = std::max(videoEndNs_, at + duration);
                if (!lockstep_) {
                    // Real time: a picture whose time is over is not scaled; far behind, the
                    // decoder leaves out what no other picture needs.
                    bool lagging = clockNs_ - at > kLagSkipNs;
                    if (lagging != skipping) {
                        skipping = lagging;
                        decoder_->skipNonReferencePictures(skipping);
                    }
                    // A late picture is shown all the same when the last one shown is long past:
                    // a machine too slow for the movie shows fewer pictures, never none.
                    if (at + duration < clockNs_ && at - lastScaledNs_ < kMaxPictureGapNs) {
                        ++stats_.dropped;
                        av_frame_unref(frame);
                        continue;
                    }
                    // The movie time of the last picture kept, for the gap rule above.
                    lastScaledNs_ = at;
                }
                // Waits in both modes until the engine gives a buffer back.
                changed_.wait(lock, [&] { return !free_.empty() || stopping_; });
                if (stopping_) {
                    ended = true;
                    break;
                }
                picture = free_.back();
                free_.pop_back();
                // The target is copied under the lock, and scaling runs outside it.
                width = targetWidth_;
                height = targetHeight_;
            }
            bool scaled = false;
            if (width > 0 && height > 0) {
                const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
                // Reallocates only when the target size changed.
                if (picture->pixels.size() != bytes) picture->pixels.resize(bytes);
                scaled = decoder_->scalePicture(frame, width, height, picture->pixels.data(), width * 4);
            }
            av_frame_unref(frame);
            picture->timeNs = at;
            // Width 0 marks a picture that was not scaled: either there was no target or the size
            // was refused.
            picture->width = scaled ? width : 0;
            picture->height = scaled ? height : 0;
            std::lock_guard lock(mutex_);
            ready_.push_back(picture);
            changed_.notify_all();
        }
        if (next.kind == Packet::End) ended = true;
    }
    av_frame_free(&frame);
    std::lock_guard lock(mutex_);
    videoEnded_ = true;
    // From now on pushVideoPacket discards packets and videoStarving() is false, so the reader
    // never waits on this thread.
    videoClosed_ = true;
    for (Packet& p : packets_) av_packet_free(&p.packet);
    packets_.clear();
    packetBytes_ = 0;
    changed_.notify_all();
}

bool MoviePlayer::primed() {
    std::lock_guard lock(mutex_);
    // The real-time start condition: a picture ready (or no video) and a tenth of a second of
    // sound (or no sound playing).
    bool video = videoEnded_ || !ready_.empty();
    bool audio = !audioOn_ || audioEnded_ || (audio_.size() - audioRead_) / 2 >= kPrimedAudioFrames;
    return video && audio;
}

MoviePicture* MoviePlayer::takePicture(int64_t timeNs) {
    std::unique_lock lock(mutex_);
    MoviePicture* candidate = nullptr;
    // Takes the latest ready picture due by `timeNs`, giving earlier ones back as dropped.
    // Example: ready at 0, 40 and 80 ms with timeNs 50: 40 is taken, 0 is freed, 80 stays.
    auto gather = [&] {
        while (!ready_.empty() && ready_.front()->timeNs <= timeNs) {
            if (candidate) {
                free_.push_back(candidate);
                ++stats_.dropped;
            }
            candidate = ready_.front();
            ready_.pop_front();
        }
    };
    gather();
    if (lockstep_) {
        videoAwaited_ = true;
        (void)waitLockstep(lock, [&] {
            gather();
            return !ready_.empty() || videoEnded_;
        });
        videoAwaited_ = false;
    }
    // On the first call, the first picture is shown even when its time is still ahead of the
    // clock.
    if (!candidate && !anyTaken_ && !ready_.empty()) {
        candidate = ready_.front();
        ready_.pop_front();
    }
    if (candidate) {
        anyTaken_ = true;
        ++stats_.shown;
    }
    changed_.notify_all();
    return candidate;
}

void MoviePlayer::releasePicture(MoviePicture* picture) {
    if (!picture) return;
    std::lock_guard lock(mutex_);
    free_.push_back(picture);
    changed_.notify_all();
}

// Copies at most `frames` stereo frames and returns how many. Short only at the end in lockstep,
// or when too little is buffered in real time.
size_t MoviePlayer::pullAudio(int16_t* out, size_t frames) {
    std::unique_lock lock(mutex_);
    if (!audioOn_) return 0;
    auto available = [&] { return (audio_.size() - audioRead_) / 2; };
    if (lockstep_ && available() < frames && !audioEnded_) {
        audioAwaited_ = true;
        (void)waitLockstep(lock, [&] { return available() >= frames || audioEnded_; });
        audioAwaited_ = false;
    }
    size_t n = std::min(frames, available());
    if (n > 0) std::memcpy(out, audio_.data() + audioRead_, n * 2 * sizeof(int16_t));
    audioRead_ += n * 2;
    changed_.notify_all();
    return n;
}

bool MoviePlayer::finished(int64_t timeNs) {
    std::unique_lock lock(mutex_);
    auto audioLeft = [&] { return (audio_.size() - audioRead_) / 2; };
    if (lockstep_) {
        // Decided only once the threads have shown whether anything is still to come.
        videoAwaited_ = true;
        audioAwaited_ = true;
        (void)waitLockstep(lock, [&] {
            return (videoEnded_ || !ready_.empty()) && (!audioOn_ || audioEnded_ || audioLeft() > 0);
        });
        videoAwaited_ = false;
        audioAwaited_ = false;
    }
    // The video is done only when no picture is left and the clock has passed the end of the last
    // picture.
    const bool videoDone = videoEnded_ && ready_.empty() && timeNs >= videoEndNs_;
    const bool audioDone = !audioOn_ || (audioEnded_ && audioLeft() == 0);
    return videoDone && audioDone;
}

MovieStats MoviePlayer::stats() {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock.
    return stats_;
}

}  // namespace kr
