#pragma once
// The software mixer in place of a hardware sound buffer set: every playing stream is a
// looping byte ring in its own wave format, read at its play cursor with the gain, pan and
// playback rate the engine set on it, and mixed into one 44,100 Hz stereo 16-bit stream.
// Everything here is guarded by the mixer's own lock, so the device's thread never waits for
// the engine's sound pass, only for a copy into a ring or a change of a setting.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "media/sound_format.h"

namespace kr {

constexpr uint32_t kMixRate = 44100;

// Volume and pan in hundredths of a decibel (-10000 to 0, -10000 to 10000), as linear gains.
float GainOfVolume(int32_t hundredthsDb);
// Left and right gains of a pan (negative: the right channel is attenuated).
void PanGains(int32_t pan, float& left, float& right);

// A stream the mixer pulls instead of reading a ring (a movie's sound): 44,100 Hz stereo
// 16-bit frames. pull() runs on the mixing thread under the mixer's lock; it gives at most
// `frames` frames and returns how many (the rest of the call plays silence).
class MixerStream {
public:
    virtual ~MixerStream() = default;
    virtual size_t pull(int16_t* out, size_t frames) = 0;
};

// One stream's ring and playback settings.
struct Voice {
    WaveFormat format;
    std::vector<uint8_t> ring;  // a whole number of frames
    uint32_t playCursor = 0;    // bytes, a multiple of the block align
    uint32_t fraction = 0;      // position between the frame at the cursor and the next (of 2^32)
    bool playing = false;
    uint32_t frequency = 0;     // frames per second the ring is played at
    int32_t volume = 0;         // hundredths of a decibel
    int32_t pan = 0;
    float gainLeft = 1, gainRight = 1;
    uint64_t framesPlayed = 0;  // whole frames the cursor passed since the voice started
    MixerStream* stream = nullptr;  // a pulled stream: no ring, played at the output rate
};

class Mixer {
public:
    // A stopped voice with a silent ring of `bytes` bytes, played at the format's rate.
    std::shared_ptr<Voice> createVoice(const WaveFormat& format, uint32_t bytes);
    // A stopped voice at full level that pulls `stream` (which must outlive the voice's
    // release) while it plays.
    std::shared_ptr<Voice> createStreamVoice(MixerStream& stream);
    void releaseVoice(const std::shared_ptr<Voice>& voice);

    void play(Voice& voice);
    void stop(Voice& voice);
    void setVolume(Voice& voice, int32_t hundredthsDb);
    void setPan(Voice& voice, int32_t pan);
    void setFrequency(Voice& voice, uint32_t framesPerSecond);
    // Moves the play cursor to `offset` bytes (a frame boundary).
    void setPlayCursor(Voice& voice, uint32_t offset);
    uint32_t playCursor(Voice& voice);
    // Copies `bytes` into the ring at `offset` (wrapping at its end).
    void write(Voice& voice, uint32_t offset, std::span<const uint8_t> bytes);
    // The sample magnitude of `channel` in the frame under the play cursor (-1 when the
    // format has no such channel).
    int32_t levelAtCursor(Voice& voice, int channel);

    // Adds every playing voice into `frames` stereo frames and writes them to `out`.
    void render(int16_t* out, size_t frames);
    size_t voiceCount();
    // The number of voices that played their first frames since the last call.
    size_t takeStartedVoices();

private:
    void mixVoice(Voice& v, float* acc, size_t frames);
    void mixStream(Voice& v, float* acc, size_t frames);

    std::mutex lock_;
    std::vector<std::shared_ptr<Voice>> voices_;
    std::vector<float> accumulator_;
    std::vector<int16_t> streamScratch_;
    size_t startedVoices_ = 0;
};

}  // namespace kr
