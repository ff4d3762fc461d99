#pragma once
// A movie played from a MovieDecoder on two threads of its own: the reader takes the
// container's packets in file order and decodes the sound at once into a sample queue; the
// video thread decodes the pictures and scales them to the size the screen asks for, into a
// small ring of ready pictures (kMoviePictureRing). The frame tick takes the picture of its
// movie time; the mixer pulls the samples.
//
// Two ways to keep time:
// - Lockstep (headless runs): nothing is dropped; whoever asks for a picture or for samples
//   waits until the threads have them (or the stream has ended), so a run shows the same
//   pictures and plays the same samples every time. The waits cannot block each other: while
//   the frame tick waits for a picture the reader may queue more sound than usual, and while the
//   mixer waits for samples it may queue more video packets than usual (each up to a hard
//   bound).
// - Real time: nobody waits. Pictures that come too late are dropped (and while the video
//   decoder falls behind, the pictures nothing refers to are not decoded at all; when its packet
//   queue overflows while the sound runs short, the queued packets are dropped up to the next key
//   frame), so that the sound always keeps flowing.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/movie_decoder.h"

namespace kr {

// One picture ready to show: 32-bit pixels (blue, green, red, alpha 255), rows of width * 4.
struct MoviePicture {
    int64_t timeNs = 0;
    int32_t width = 0, height = 0;  // 0 x 0: the screen wanted no picture when it was made
    std::vector<uint8_t> pixels;    // kept between pictures: no allocation while the size stays
};

constexpr size_t kMoviePictureRing = 3;

struct MovieStats {
    uint64_t decoded = 0;         // pictures the decoder gave
    uint64_t shown = 0;           // pictures taken by the frame tick
    uint64_t dropped = 0;         // pictures never shown (late, or skipped in real time)
    uint64_t packetsDropped = 0;  // video packets dropped to catch up (real time)
    uint64_t stalls = 0;          // lockstep waits that gave up (a damaged file)
};

class MoviePlayer {
public:
    // Takes an opened decoder.
    explicit MoviePlayer(std::unique_ptr<MovieDecoder> decoder);
    ~MoviePlayer();  // stops and joins the threads
    MoviePlayer(const MoviePlayer&) = delete;
    MoviePlayer& operator=(const MoviePlayer&) = delete;

    const MovieInfo& info() const { return decoder_->info(); }
    // The size pictures are scaled to from now on (0 x 0: none are scaled).
    void setTargetSize(int32_t width, int32_t height);
    // Starts the threads. `playAudio` false leaves the sound out (no sound device). `realTimeMs`
    // is a clock in milliseconds for the limit of lockstep waits (never for movie time).
    void start(bool lockstep, bool playAudio, uint32_t (*realTimeMs)(void*), void* clockContext);

    // Real time: the movie time now, which the video thread compares pictures with.
    void setClock(int64_t timeNs);
    // True when the first picture and some sound are there (real time starts its clock then).
    bool primed();

    // The picture for movie time `timeNs`: the latest not yet taken whose time is not after
    // `timeNs` (or the very first picture, while nothing has been shown); null when there is no
    // such picture. Lockstep waits until the video thread has passed `timeNs` or ended. Give the
    // picture back with releasePicture().
    MoviePicture* takePicture(int64_t timeNs);
    void releasePicture(MoviePicture* picture);

    // The mixer's pull: up to `frames` stereo frames into `out`; the number given. Lockstep
    // waits until `frames` frames are there or the sound has ended.
    size_t pullAudio(int16_t* out, size_t frames);
    // Every stream has ended and been taken: the video's last picture has shown its duration at
    // `timeNs` and the last sample has been pulled. Lockstep waits until that is decided.
    bool finished(int64_t timeNs);

    MovieStats stats();

private:
    // A video packet between the reader and the video thread, or one of two marks.
    struct Packet {
        enum Kind : uint8_t { Data, Flush, End };  // Flush: drop the decoder's pictures before a jump
        AVPacket* packet = nullptr;
        Kind kind = Data;
    };
    void readerMain();
    void videoMain();
    // Lockstep wait on `condition` (true when it may go on); false after the stall limit.
    template <typename Condition>
    bool waitLockstep(std::unique_lock<std::mutex>& lock, Condition condition);
    bool audioStarving() const;
    bool videoStarving() const;
    bool pushVideoPacket(std::unique_lock<std::mutex>& lock, AVPacket* packet);
    bool pushAudio(std::unique_lock<std::mutex>& lock, const std::vector<int16_t>& samples);

    std::unique_ptr<MovieDecoder> decoder_;
    bool lockstep_ = true;
    uint32_t (*realTimeMs_)(void*) = nullptr;
    void* clockContext_ = nullptr;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;

    // Video packets between the reader and the video thread.
    std::deque<Packet> packets_;
    bool videoClosed_ = false;  // the video thread has stopped taking packets
    int64_t packetBytes_ = 0;
    bool droppingToKeyFrame_ = false;

    // The picture ring: pictures free for the video thread, and ready ones in time order.
    std::vector<std::unique_ptr<MoviePicture>> ring_;
    std::vector<MoviePicture*> free_;
    std::deque<MoviePicture*> ready_;
    int32_t targetWidth_ = 0, targetHeight_ = 0;
    bool videoEnded_ = true;
    int64_t videoEndNs_ = 0;  // the end of the last picture's showing
    bool anyTaken_ = false;
    bool videoAwaited_ = false;  // lockstep: the frame tick waits for a picture
    int64_t clockNs_ = 0;
    int64_t lastScaledNs_ = INT64_MIN / 2;  // real time: the movie time of the last picture scaled

    // Sound: stereo frames, interleaved, from audioRead_ on.
    std::vector<int16_t> audio_;
    size_t audioRead_ = 0;
    bool audioOn_ = false;  // the sound is decoded and pulled
    bool audioEnded_ = true;
    bool audioAwaited_ = false;  // lockstep: the mixer waits for samples

    MovieStats stats_;
    std::thread reader_, video_;
};

}  // namespace kr
