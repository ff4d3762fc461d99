/*
 * Every voice is created and kept in one list under the mixer's lock, and the engine's setters
 * change a voice's gains, rate or cursor under that same lock. render() adds each playing voice
 * into a float accumulator and clamps the sum to 16 bits once. A ring voice is read at its play
 * cursor, either sample by sample when it plays at exactly 44,100 Hz from a frame boundary or
 * through four-point cubic interpolation with a 32.32 fixed-point step. A stream voice is pulled
 * from its MixerStream instead. Rendering advances the cursor and framesPlayed, and setPlayCursor
 * moves the cursor.
 */
#include "media/sound_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/forbidden.h"

namespace kr {

// Converts hundredths of a decibel to amplitude as 10^(dB/20), so -2000 gives 0.1 and -600 about
// 0.5. Positive values are held at unity.
float GainOfVolume(int32_t hundredthsDb) {
    if (hundredthsDb <= -10000) return 0.0f;  // the floor of the scale is silence
    if (hundredthsDb >= 0) return 1.0f;
    return static_cast<float>(std::pow(10.0, hundredthsDb / 2000.0));
}

// Only one side is lowered: a positive pan attenuates the left by that many hundredths of a
// decibel and a negative one the right. A pan of 1000 gives a left gain of about 0.316 and a right
// gain of 1.
void PanGains(int32_t pan, float& left, float& right) {
    left = pan > 0 ? GainOfVolume(-pan) : 1.0f;
    right = pan < 0 ? GainOfVolume(pan) : 1.0f;
}

namespace {

void UpdateGains(Voice& v) {
    float volume = GainOfVolume(v.volume), left = 1, right = 1;
    PanGains(v.pan, left, right);
    v.gainLeft = volume * left;
    v.gainRight = volume * right;
}

// One sample of `channel` in frame `frame`, on the 16-bit scale.
inline float SampleAt(const Voice& v, uint32_t frame, int channel) {
    // 8-bit samples are unsigned around 128 and are scaled by 256 to the 16-bit range, so 200
    // becomes 18432. 16-bit samples are signed little-endian.
    const uint8_t* p = v.ring.data() + static_cast<size_t>(frame) * v.format.blockAlign;
    if (v.format.bitsPerSample == 8) return static_cast<float>((p[channel] - 128) * 256);
    return static_cast<float>(static_cast<int16_t>(p[channel * 2] | p[channel * 2 + 1] << 8));
}

// Catmull-Rom interpolation between b and c at t in [0, 1).
inline float Cubic(float a, float b, float c, float d, float t) {
    return b + 0.5f * t * (c - a + t * (2.0f * a - 5.0f * b + 4.0f * c - d + t * (3.0f * (b - c) + d - a)));
}

}  // namespace

std::shared_ptr<Voice> Mixer::createVoice(const WaveFormat& format, uint32_t bytes) {
    auto v = std::make_shared<Voice>();
    v->format = format;
    // The ring is cut to whole frames (1001 bytes at block align 4 give 1000) and filled with the
    // format's silence: 128 for unsigned 8-bit, 0 for 16-bit.
    v->ring.assign(bytes - bytes % std::max<uint32_t>(format.blockAlign, 1), format.bitsPerSample == 8 ? 128 : 0);
    v->frequency = format.samplesPerSecond;
    std::lock_guard guard(lock_);
    voices_.push_back(v);
    return v;
}

std::shared_ptr<Voice> Mixer::createStreamVoice(MixerStream& stream) {
    auto v = std::make_shared<Voice>();
    v->format = WaveFormat{};
    v->format.channels = 2;
    v->format.samplesPerSecond = kMixRate;
    v->format.bitsPerSample = 16;
    v->format.blockAlign = 4;
    v->format.averageBytesPerSecond = kMixRate * 4;
    v->frequency = kMixRate;
    v->stream = &stream;
    std::lock_guard guard(lock_);
    voices_.push_back(v);
    return v;
}

void Mixer::releaseVoice(const std::shared_ptr<Voice>& voice) {
    std::lock_guard guard(lock_);
    std::erase(voices_, voice);
}

void Mixer::play(Voice& voice) {
    std::lock_guard guard(lock_);
    voice.playing = true;
}

void Mixer::stop(Voice& voice) {
    std::lock_guard guard(lock_);
    voice.playing = false;
}

void Mixer::setVolume(Voice& voice, int32_t hundredthsDb) {
    std::lock_guard guard(lock_);
    voice.volume = std::clamp(hundredthsDb, -10000, 0);
    UpdateGains(voice);
}

void Mixer::setPan(Voice& voice, int32_t pan) {
    std::lock_guard guard(lock_);
    voice.pan = std::clamp(pan, -10000, 10000);
    UpdateGains(voice);
}

void Mixer::setFrequency(Voice& voice, uint32_t framesPerSecond) {
    std::lock_guard guard(lock_);
    voice.frequency = framesPerSecond;
}

uint32_t Mixer::playCursor(Voice& voice) {
    std::lock_guard guard(lock_);
    return voice.playCursor;
}

void Mixer::write(Voice& voice, uint32_t offset, std::span<const uint8_t> bytes) {
    std::lock_guard guard(lock_);
    size_t size = voice.ring.size();
    if (size == 0) return;
    // The offset wraps first, then the copy splits at the ring's end. With a 100-byte ring, 20
    // bytes at offset 90 land as 10 at the end and 10 at the start.
    offset %= size;
    size_t first = std::min(bytes.size(), size - offset);
    std::memcpy(voice.ring.data() + offset, bytes.data(), first);
    std::memcpy(voice.ring.data(), bytes.data() + first, std::min(bytes.size() - first, size));
}

int32_t Mixer::levelAtCursor(Voice& voice, int channel) {
    std::lock_guard guard(lock_);
    if (channel >= voice.format.channels || voice.ring.empty()) return -1;
    uint32_t frame = voice.playCursor / voice.format.blockAlign;
    // An 8-bit sample was scaled up in SampleAt and is scaled back here. The result is 0 to 128
    // for 8-bit and 0 to 32768 for 16-bit.
    return static_cast<int32_t>(std::abs(SampleAt(voice, frame, channel)) / (voice.format.bitsPerSample == 8 ? 256 : 1));
}

void Mixer::setPlayCursor(Voice& voice, uint32_t offset) {
    std::lock_guard guard(lock_);
    uint32_t block = std::max<uint32_t>(voice.format.blockAlign, 1);
    // The offset wraps into the ring and rounds down to a frame, so offset 10 at block align 4
    // becomes 8. Clearing the fraction makes the next render start exactly on that frame.
    voice.playCursor = voice.ring.empty() ? 0 : static_cast<uint32_t>(offset % voice.ring.size()) / block * block;
    voice.fraction = 0;
}

size_t Mixer::takeStartedVoices() {
    std::lock_guard guard(lock_);
    return std::exchange(startedVoices_, 0);
}

size_t Mixer::voiceCount() {
    std::lock_guard guard(lock_);
    return voices_.size();
}

void Mixer::mixStream(Voice& v, float* acc, size_t frames) {
    // The scratch only grows. When pull gives fewer than `frames` frames, the rest of the
    // accumulator is left untouched, which plays as silence for this voice.
    if (streamScratch_.size() < frames * 2) streamScratch_.resize(frames * 2);
    const size_t got = std::min(v.stream->pull(streamScratch_.data(), frames), frames);
    const float gl = v.gainLeft, gr = v.gainRight;
    const int16_t* s = streamScratch_.data();
    for (size_t i = 0; i < got; ++i) {
        acc[2 * i] += static_cast<float>(s[2 * i]) * gl;
        acc[2 * i + 1] += static_cast<float>(s[2 * i + 1]) * gr;
    }
    v.framesPlayed += got;
}

void Mixer::mixVoice(Voice& v, float* acc, size_t frames) {
    if (v.stream) {
        mixStream(v, acc, frames);
        return;
    }
    const uint32_t block = v.format.blockAlign;
    const uint32_t ringFrames = block ? static_cast<uint32_t>(v.ring.size() / block) : 0;
    // The step is how many ring frames each output frame advances, in 32.32 fixed point: a voice
    // at 22,050 Hz gets 2^31, half a frame. A frequency of 0 or an empty ring skips the voice.
    const uint64_t step = (static_cast<uint64_t>(v.frequency) << 32) / kMixRate;
    if (ringFrames == 0 || step == 0) return;
    const int right = v.format.channels == 2 ? 1 : 0;  // a mono stream feeds both sides
    const float gl = v.gainLeft, gr = v.gainRight;
    uint32_t pos = v.playCursor / block;
    uint64_t advanced = 0;
    // The direct path needs an exact 1:1 step and no leftover fraction. With a step of exactly one
    // frame the fraction never changes, so a voice with a fraction keeps interpolating until
    // setPlayCursor clears it.
    if (step == (uint64_t{1} << 32) && v.fraction == 0) {
        // Played at the output rate: the samples as they are.
        for (size_t i = 0; i < frames; ++i) {
            acc[2 * i] += SampleAt(v, pos, 0) * gl;
            acc[2 * i + 1] += SampleAt(v, pos, right) * gr;
            if (++pos == ringFrames) pos = 0;
        }
        advanced = frames;
    } else {
        const float scale = 1.0f / 4294967296.0f;
        uint64_t fraction = v.fraction;
        for (size_t i = 0; i < frames; ++i) {
            uint32_t p0 = pos == 0 ? ringFrames - 1 : pos - 1;
            uint32_t p2 = pos + 1 == ringFrames ? 0 : pos + 1;
            uint32_t p3 = p2 + 1 == ringFrames ? 0 : p2 + 1;
            float t = static_cast<float>(fraction) * scale;
            acc[2 * i] += Cubic(SampleAt(v, p0, 0), SampleAt(v, pos, 0), SampleAt(v, p2, 0), SampleAt(v, p3, 0), t) * gl;
            acc[2 * i + 1] += Cubic(SampleAt(v, p0, right), SampleAt(v, pos, right), SampleAt(v, p2, right),
                                    SampleAt(v, p3, right), t) * gr;
            // The whole part of the step moves the cursor and the fraction keeps the rest. At a
            // step of 1.5 frames the cursor moves 1, 2, 1, 2 frames.
            fraction += step;
            uint64_t whole = fraction >> 32;
            fraction &= 0xFFFFFFFFu;
            advanced += whole;
            pos = static_cast<uint32_t>((pos + whole) % ringFrames);
        }
        v.fraction = static_cast<uint32_t>(fraction);
    }
    v.playCursor = pos * block;
    v.framesPlayed += advanced;
}

void Mixer::render(int16_t* out, size_t frames) {
    std::lock_guard guard(lock_);
    if (accumulator_.size() < frames * 2) accumulator_.resize(frames * 2);
    float* acc = accumulator_.data();
    // Voices sum in float without wrapping, and the sum is clamped to 16 bits only once, below.
    std::fill_n(acc, frames * 2, 0.0f);
    for (const auto& v : voices_) {
        if (!v->playing) continue;
        // A playing voice whose framesPlayed is still 0 is counted as starting in this render.
        if (v->framesPlayed == 0) ++startedVoices_;
        mixVoice(*v, acc, frames);
    }
    for (size_t i = 0; i < frames * 2; ++i) {
        float s = std::clamp(acc[i], -32768.0f, 32767.0f);
        out[i] = static_cast<int16_t>(std::lrint(s));
    }
}

}  // namespace kr
