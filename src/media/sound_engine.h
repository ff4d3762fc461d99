#pragma once
// The sound engine: sound objects in the sound tree, the request ring between the script
// commands and the sound pass, and the pass itself (inactivity suspension, serving the ring,
// fades, position tracking, refills), run by the sound thread, or in lockstep with the
// frames of a headless run.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/object_tree.h"
#include "media/sound_format.h"
#include "media/sound_mixer.h"
#include "platform/platform.h"

namespace kr {

struct Engine;

enum class SoundState : uint8_t { Empty = 0, Loaded = 1, Fading = 2, Playing = 3, FadingOut = 4 };

enum SoundRequestCode : uint8_t {
    ReqLoad = 1,
    ReqPlay = 2,
    ReqPause = 3,
    ReqStop = 4,
    ReqVolume = 5,
    ReqFadeTarget = 6,
    ReqLoops = 7,
    ReqEnd = 8,
    ReqStart = 9,
    ReqLoopStart = 10,
    ReqPan = 11,
    ReqFrequency = 12,
    ReqNop = 13,
    ReqUnload = 14,
};

constexpr uint8_t kFormatNone = 0, kFormatOgg = 1, kFormatWav = 2;
// The order key of the keep-alive sound, which plays the built-in silent WAV.
constexpr int64_t kKeepAliveKey = 999999999;

// Payload of every sound-tree item, sounds and groups alike.
struct SoundObject final : TreePayload {
    std::string fileName;  // the resolved game file name (Shift-JIS)
    uint8_t format = kFormatNone;
    uint8_t enable = 1;
    SoundState state = SoundState::Empty;
    uint8_t pause = 0;
    int32_t loopLimit = 0;
    int32_t loopCounter = 0;
    int32_t decoderPassesLeft = 0;
    int64_t bytesPlayed = 0;
    int64_t length = 0;  // ms
    int32_t startPosition = 0;
    int32_t loopStart = 0;
    uint32_t suspendTime = 0;
    bool suspended = false;  // the clock may read 0 at any moment: suspension has its own flag
    int32_t endPoint = 0;
    int32_t pan = 256;
    int32_t frequency = 256;
    int32_t level = 256;
    int32_t fadeStartLevel = 0;
    int32_t fadeTarget = 256;
    int32_t previousTarget = 256;
    int32_t fadeDuration = 0;
    int32_t fadeSlope = 0;  // level x 1024 per ms
    uint32_t fadeStartTime = 0;
    uint32_t fadeFinishedTime = 0;
    bool fadeFinished = false;

    std::vector<uint8_t> image;  // the whole file
    std::vector<uint8_t> decodeBuffer, carryBuffer;
    int32_t fillOffset = 0;
    uint32_t lastPlayCursor = 0;
    int64_t decodedBytes = 0;
    int32_t halfFilledLast = 1;
    int64_t sourcePosition = 0;
    int32_t carriedBytes = 0;
    int64_t pendingSilence = 0;
    int64_t bytesPerSecond = 0;
    std::shared_ptr<Voice> buffer;
    std::unique_ptr<OggStream> ogg;
    WavInfo wav;
    int32_t bufferSize = 0;
    WaveFormat waveFormat;
};

struct SoundRequest {
    TreeItem* item = nullptr;
    uint8_t code = 0;
    std::string name;
    int32_t parameter = 0;
    std::atomic<int32_t> done{0};
};

constexpr uint32_t kSoundRingSize = 1024;

// The sound subsystem's part of the engine context. The ring, the flags and every
// SoundObject are guarded by the engine's globalLock; the mixer has its own lock.
struct SoundSystem final : AudioSource {
    explicit SoundSystem(Engine& engine) : engine(engine) {}
    ~SoundSystem() override;
    void renderAudio(int16_t* out, size_t frames) override;

    Engine& engine;
    std::array<SoundRequest, kSoundRingSize> ring;
    uint32_t readIndex = 0, writeIndex = 0;
    bool ringFullReported = false;
    bool available = false;
    bool allSuspended = false;
    bool lockstep = false;  // headless: passes and mixing run in the frame tick
    Mixer mixer;
    std::unique_ptr<AudioDevice> device;
    std::thread thread;
    int error = 0;  // the first error of a pass
    // Lockstep output: frames mixed so far, and the whole mix when --audio-out asks for it.
    uint64_t mixedFrames = 0;
    std::atomic<bool> capture{false};  // read on the device thread
    std::vector<int16_t> captured;
    // Real device: the tick of the last play request and whether its first samples went out.
    std::atomic<uint32_t> playRequestTick{0};
    std::atomic<bool> playPending{false};
    std::atomic<uint32_t> firstSampleDelayMs{0};
};

SoundSystem* SoundOf(Engine& engine);
SoundObject* SoundObjectOf(const TreeItem* item);

// ---- Requests (script side; take globalLock themselves)
// Queues a request; waits for room when the ring is full. Returns the slot.
uint32_t EnqueueRequest(Engine& engine, TreeItem* item, uint8_t code, int32_t parameter, std::string_view name = {});
// Waits until the request in `slot` has been served.
void WaitRequest(Engine& engine, uint32_t slot);
// Waits until the item's object is Empty (after a ReqUnload).
void WaitUntilEmpty(Engine& engine, TreeItem* item);

// ---- The pass (sound side; the caller holds globalLock)
// One pass at time `now`: suspension, the ring, fades, tracking, refills. 0, or the first
// negative error code.
[[nodiscard]] int SoundPass(Engine& engine, uint32_t now);
[[nodiscard]] int ServeRing(Engine& engine, uint32_t now);
// Fades, position tracking and refills of one object (the parts of a pass after the ring).
[[nodiscard]] int FadeObject(Engine& engine, TreeItem* item, uint32_t now);
[[nodiscard]] int TrackObject(Engine& engine, TreeItem* item);
[[nodiscard]] int RefillObject(Engine& engine, TreeItem* item);
// Handles one request for `item`: 1 done, 0 retry in the next pass, negative an error.
[[nodiscard]] int HandleRequest(Engine& engine, TreeItem* item, uint8_t code, int32_t parameter, std::string_view name,
                                uint32_t now);

// ---- Levels
int32_t EffectiveLevel(const TreeItem* item);
int32_t VolumeOfLevel(int32_t level);  // hundredths of a decibel
int32_t PanOfSetting(int32_t pan);     // 0-512 -> hundredths of a decibel
uint32_t FrequencyOfSetting(uint32_t rate, int32_t factor);

// The best format a wave output device offers, from its capability bits, for the environment
// report ("44.1kHz(16-bit)" ... "Disable").
const char* BestWaveFormatName(uint32_t formatBits);

// The text shown for a sound error code (UTF-8), with the number put in.
std::string SoundErrorText(int code);
// Reports a sound pass error: a message box in a window, standard error and exit code 2 in a
// headless run; the run ends.
void ReportSoundError(Engine& engine, int code);

// Starts, steps and stops the engine's sound.
void SoundFrame(Engine& engine);  // the lockstep work of one frame
// Lockstep: mixes the output up to the clock's now with the state the last frame left, so that
// a change made now (a voice started, stopped or set louder) starts at this frame's time. Does
// nothing for a real device. Takes globalLock.
void MixUpToNow(Engine& engine);
// The mixer when the sound engine runs with an output (null otherwise).
Mixer* ActiveMixer(Engine& engine);
[[nodiscard]] bool WriteAudioOut(Engine& engine);

}  // namespace kr
