// The sound pass: request handlers, the state machine, opening files, seeking, filling the
// halves of a stream's ring, fades, position tracking with loop passes, suspension.
#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "files/file_access.h"
#include "media/sound_engine.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// Bytes per read. This is also the carry buffer's size and the decode buffer's room beyond half
// the ring, since one read may run past the half by up to this much.
constexpr int32_t kPiece = 4096;

bool Sounding(const SoundObject& o) {
    return o.state == SoundState::Fading || o.state == SoundState::Playing || o.state == SoundState::FadingOut;
}

Mixer& MixerOf(Engine& engine) { return SoundOf(engine)->mixer; }

// The object's level scaled by its groups, applied to its stream.
void ApplyObjectLevel(Engine& engine, TreeItem* item, int32_t level) {
    SoundObject* o = SoundObjectOf(item);
    if (!o || !o->buffer) return;
    int32_t own = o->enable == 1 ? level : 0;
    // Groups scale the level multiplicatively: own 128 under a parent of effective level 128 gives
    // 64. A disabled object is silent whatever its level.
    int32_t effective = static_cast<int32_t>(static_cast<int64_t>(own) * EffectiveLevel(item->parent) / 256);
    MixerOf(engine).setVolume(*o->buffer, VolumeOfLevel(effective));
}

// A group passes its effective level on to every member, depth first.
void ApplyLevelTree(Engine& engine, TreeItem* item) {
    if (item->isGroup) {
        for (TreeItem* c = item->firstChild; c; c = c->next) ApplyLevelTree(engine, c);
    } else if (SoundObject* o = SoundObjectOf(item)) {
        ApplyObjectLevel(engine, item, o->level);
    }
}

// Silences the object and releases its stream, buffers and file image.
void Release(Engine& engine, SoundObject& o) {
    // The volume drops before the voice leaves the mixer list. The file name stays, so a later
    // play can reopen the file.
    if (o.buffer) {
        MixerOf(engine).setVolume(*o.buffer, -10000);
        MixerOf(engine).releaseVoice(o.buffer);
    }
    o.buffer.reset();
    o.ogg.reset();
    o.image.clear();
    o.image.shrink_to_fit();
    o.decodeBuffer.clear();
    o.carryBuffer.clear();
    o.suspended = false;
}

void MakeEmpty(Engine& engine, SoundObject& o) {
    Release(engine, o);
    o.state = SoundState::Empty;
}

int64_t MsToBytes(const SoundObject& o, int64_t ms) { return ms * o.bytesPerSecond / 1000; }

int64_t RoundToBlock(const SoundObject& o, int64_t bytes) {
    int64_t block = std::max<int64_t>(o.waveFormat.blockAlign, 1);
    return bytes / block * block;
}

// The decode and carry buffers and the stream's ring (two seconds).
int AllocateStream(Engine& engine, SoundObject& o, bool wav) {
    // The ring holds two seconds and each half one. For 16-bit stereo at 44,100 Hz (block align 4)
    // that is 352,800 bytes, and the decode buffer holds half that plus one piece.
    o.bufferSize = static_cast<int32_t>(o.waveFormat.blockAlign) * static_cast<int32_t>(o.waveFormat.samplesPerSecond) * 2;
    o.bytesPerSecond = static_cast<int64_t>(o.waveFormat.blockAlign) * o.waveFormat.samplesPerSecond;
    // Buffers still present mean the stream is already allocated. This fails instead, with codes
    // that tell WAV and Ogg apart.
    if (!o.carryBuffer.empty()) return wav ? -10500 : -1060;
    o.carryBuffer.assign(kPiece, 0);
    if (!o.decodeBuffer.empty()) return wav ? -10520 : -1080;
    o.decodeBuffer.assign(static_cast<size_t>(o.bufferSize / 2 + kPiece), 0);
    o.buffer = MixerOf(engine).createVoice(o.waveFormat, static_cast<uint32_t>(o.bufferSize));
    return o.buffer ? 0 : (wav ? -10560 : -1120);
}

// Parses the image held by the object.
int ParseImage(Engine& engine, SoundObject& o) {
    // A format set on the object decides. With none, a RIFF header means WAV and anything else is
    // opened as Ogg Vorbis.
    bool wav = o.format == kFormatWav || (o.format == kFormatNone && o.image.size() >= 4 &&
                                          std::memcmp(o.image.data(), "RIFF", 4) == 0);
    if (wav) {
        if (int r = ParseWav(o.image, o.wav); r != 0) return r;
        o.waveFormat = o.wav.format;
        // The length is in milliseconds: 882,000 data bytes at 176,400 bytes per second give 5000.
        o.length = static_cast<int64_t>(o.wav.dataSize) * 1000 / o.wav.format.averageBytesPerSecond;
    } else {
        o.ogg = std::make_unique<OggStream>();
        if (int r = o.ogg->open(o.image); r != 0) return r;
        o.waveFormat = o.ogg->format();
        o.length = o.ogg->lengthMs();
    }
    o.endPoint = static_cast<int32_t>(std::min<int64_t>(o.length, INT32_MAX));
    return AllocateStream(engine, o, wav);
}

// Reads the whole file named by the object (or takes the built-in silence) and parses it.
int OpenFile(Engine& engine, TreeItem* item, SoundObject& o) {
    // An image already held means the file is open, so this fails instead of reading it again.
    if (!o.image.empty()) return -1010;
    if (item->orderKey == kKeepAliveKey) {
        std::span<const uint8_t> silence = SilentWavImage();
        o.image.assign(silence.begin(), silence.end());
    } else {
        FileLocation location;
        std::string name = GameFileName(o.fileName);
        if (locateFile(engine, location, name, true) < 1 || readLocatedFile(engine, location, name) != 0) return -1020;
        o.image = std::move(location.data);
        if (o.image.empty()) return -1020;
    }
    return ParseImage(engine, o);
}

// Positions the decoder at `ms` (negative: that much silence first).
int Seek(SoundObject& o, int64_t ms) {
    // A position at or past the end moves back 10 ms. A negative position becomes block-rounded
    // leading silence added to any already pending: -500 ms at 176,400 bytes per second is 88,200
    // bytes. decodedBytes then starts at -88,200 and reaches 0 once FillHalf has written that
    // silence.
    if (ms >= o.length) ms = o.length - 10;
    if (ms < 0) o.pendingSilence = RoundToBlock(o, o.pendingSilence + MsToBytes(o, -ms));
    o.decodedBytes = MsToBytes(o, ms);
    int64_t from = std::max<int64_t>(ms, 0);
    if (o.ogg) {
        // A suspended stream's decoder was closed, so it is reopened on the held image before
        // seeking.
        if (!o.ogg->isOpen() && o.ogg->open(o.image) != 0) return -2010;
        if (o.ogg->seekFrame(from * o.waveFormat.samplesPerSecond / 1000) != 0) return -2020;
        o.sourcePosition = o.ogg->rawOffset();
    } else {
        // For WAV a seek only sets the read offset in the data chunk, at most one frame before its
        // end.
        int64_t last = std::max<int64_t>(static_cast<int64_t>(o.wav.dataSize) - o.wav.format.blockAlign, 0);
        o.sourcePosition = std::min(RoundToBlock(o, MsToBytes(o, from)), last);
    }
    return 0;
}

// A loop start at or past the end point would give an empty pass, so it falls back to 0.
int32_t LoopStartOf(const SoundObject& o) { return o.loopStart >= o.endPoint ? 0 : o.loopStart; }

// Next piece of the stream into `out`: the byte count, 0 at the end of a pass, or an error.
int ReadPiece(SoundObject& o, uint8_t* out, int64_t produced) {
    int64_t end = MsToBytes(o, o.endPoint);
    int64_t at = o.decodedBytes + produced;
    // This reads a full piece unless the end point is less than a piece away. Then it reads only
    // the block-rounded bytes left up to it, so a pass stops at the end point.
    int64_t want = at + kPiece < end ? kPiece : RoundToBlock(o, std::max<int64_t>(end - at, 0));
    if (o.ogg) {
        // For Ogg, a remainder under 32 bytes counts as the end of the pass.
        if (want < 32) return 0;
        int n = o.ogg->read(out, static_cast<int>(want));
        if (n == -3) return -90001;
        if (n == -137) return -90002;
        return n;
    }
    // WAV data is copied straight from the image. Reaching the data's end gives 0, which ends the
    // pass even before the end point.
    int64_t left = static_cast<int64_t>(o.wav.dataSize) - o.sourcePosition;
    int64_t n = std::clamp<int64_t>(std::min(want, left), 0, kPiece);
    std::memcpy(out, o.image.data() + o.wav.dataOffset + o.sourcePosition, static_cast<size_t>(n));
    o.sourcePosition += n;
    return static_cast<int>(n);
}

// Fills the half of the ring at the object's fill offset (one second).
int FillHalf(Engine& engine, SoundObject& o) {
    // The half is built from the bytes the last fill carried over, then pending silence, then
    // decoded pieces, until it is full. A read that overshoots the half leaves the excess in the
    // carry buffer for the next fill.
    const int32_t half = o.bufferSize / 2;
    const uint8_t silent = o.waveFormat.bitsPerSample == 8 ? 128 : 0;
    uint8_t* buf = o.decodeBuffer.data();
    int32_t n = o.carriedBytes;
    std::memcpy(buf, o.carryBuffer.data(), static_cast<size_t>(n));
    int64_t produced = 0;
    bool emptyPass = false;  // a pass ended without a byte since the last one
    while (n < half) {
        if (o.pendingSilence > 0) {
            int32_t z = static_cast<int32_t>(std::min<int64_t>(o.pendingSilence, half - n));
            std::memset(buf + n, silent, static_cast<size_t>(z));
            n += z;
            o.pendingSilence -= z;
            produced += z;
            continue;
        }
        int got = ReadPiece(o, buf + n, produced);
        if (got < 0) return got;
        if (got > 0) {
            n += got;
            produced += got;
            emptyPass = false;
            continue;
        }
        // The end of a pass: the last one ends in silence, others loop. A pass that gives
        // nothing at all (an end point at the loop start) would loop forever: it ends too.
        if (o.decoderPassesLeft == 1 || emptyPass) {
            std::memset(buf + n, silent, static_cast<size_t>(half - n));
            n = half;
            break;
        }
        emptyPass = true;
        // Passes left counts down to 1, the final pass, while 0 stays 0 and loops forever. With 3,
        // the first two ends loop back and the third ends in silence.
        o.decoderPassesLeft = std::max(o.decoderPassesLeft - 1, 0);
        if (int r = Seek(o, LoopStartOf(o)); r != 0) return r;
        produced = 0;
    }
    // decodedBytes now stands where the decoder is. ReadPiece measures the distance to the end
    // point from here.
    o.decodedBytes += produced;
    if (o.ogg) o.sourcePosition = o.ogg->rawOffset();
    o.carriedBytes = n - half;
    std::memcpy(o.carryBuffer.data(), buf + half, static_cast<size_t>(o.carriedBytes));
    // Only the chosen half is written, so the mixer can keep playing the other half.
    MixerOf(engine).write(*o.buffer, static_cast<uint32_t>(o.fillOffset), {buf, static_cast<size_t>(half)});
    return 0;
}

void ResetPlayClocks(SoundObject& o, uint32_t now) {
    o.lastPlayCursor = 0;
    o.pendingSilence = 0;
    o.carriedBytes = 0;
    o.fadeStartTime = now;
    o.fadeFinished = false;
    o.fadeFinishedTime = 0;
}

int32_t Slope(int32_t delta, int32_t duration) {
    // The slope is in level x 1024 per millisecond: a rise of 256 over 1000 ms gives 262. A
    // duration of 0 gives the whole change at once.
    int64_t s = static_cast<int64_t>(delta) * 1024;
    return static_cast<int32_t>(duration != 0 ? s / duration : s);
}

// Starts the loaded stream from the start position with a fade in from silence.
int Start(Engine& engine, TreeItem* item, SoundObject& o, int failure) {
    if (!o.buffer) return failure;
    int64_t at = o.startPosition >= o.length ? 0 : o.startPosition;
    if (int r = Seek(o, at); r != 0) return r;
    o.bytesPlayed = o.decodedBytes;
    o.halfFilledLast = 1;
    o.fillOffset = 0;
    Mixer& mixer = MixerOf(engine);
    mixer.setPlayCursor(*o.buffer, 0);
    if (int r = FillHalf(engine, o); r != 0) return r;
    // The voice starts silent. FadeObject then raises it toward the fade target on each pass.
    ApplyObjectLevel(engine, item, 0);
    mixer.setPan(*o.buffer, PanOfSetting(o.pan));
    mixer.play(*o.buffer);
    o.fadeStartLevel = 0;
    o.fadeSlope = Slope(o.fadeTarget, o.fadeDuration);
    o.state = SoundState::Fading;
    return 0;
}

// The fade restarted toward the target from the current level.
void RestartFade(SoundObject& o, int32_t delta, uint32_t now) {
    o.fadeStartTime = now;
    o.fadeFinished = false;
    o.fadeFinishedTime = 0;
    o.fadeStartLevel = o.level;
    o.fadeSlope = Slope(delta, o.fadeDuration);
    // Without a change of target the slope is 0 and a fade below its target would never end.
    if (o.fadeSlope == 0 && o.level != o.fadeTarget) o.fadeSlope = Slope(o.fadeTarget - o.level, o.fadeDuration);
    o.state = SoundState::Fading;
}

int HandlePlay(Engine& engine, TreeItem* item, SoundObject& o, int32_t fade, uint32_t now) {
    o.fadeDuration = fade;
    switch (o.state) {
        case SoundState::Empty:
            if (o.fileName.empty()) return 1;
            ResetPlayClocks(o, now);
            if (int r = OpenFile(engine, item, o); r != 0) return r;
            if (int r = Start(engine, item, o, -110); r < 0) return r;
            return 1;
        case SoundState::Loaded: {
            ResetPlayClocks(o, now);
            int r = Start(engine, item, o, -120);
            return r < 0 ? r : 1;
        }
        // A play while fading restarts the fade by the change of target. While playing, it
        // restarts by the gap between level and target.
        case SoundState::Fading: RestartFade(o, o.fadeTarget - o.previousTarget, now); return 1;
        case SoundState::Playing: RestartFade(o, o.fadeTarget - o.level, now); return 1;
        case SoundState::FadingOut:
            // The object is emptied and the request retried. In the next pass it takes the Empty
            // path and reopens the file from the name it kept.
            std::swap(o.fadeStartLevel, o.fadeTarget);
            MakeEmpty(engine, o);
            return 0;  // served again next pass, as a fresh start
    }
    return 1;
}

void HandleStop(SoundObject& o, int32_t fade, uint32_t now) {
    if (!Sounding(o)) return;
    // A fade in progress sets the slope from its previous target, but the fade out starts at the
    // current level. With previous target 256 over 1000 ms the slope is -262, so a level of 100
    // reaches 0 in about 390 ms.
    int32_t from = o.state == SoundState::Fading ? o.previousTarget : o.level;
    o.fadeDuration = fade;
    o.fadeStartTime = now;
    o.fadeFinished = false;
    o.fadeFinishedTime = 0;
    o.fadeStartLevel = o.level;
    o.fadeTarget = 0;
    o.fadeSlope = Slope(-from, fade);
    o.state = SoundState::FadingOut;
}

int HandleLoad(Engine& engine, TreeItem* item, SoundObject& o, std::string_view name) {
    // A load over a loaded object empties it and returns 0. The ring then retries the same request
    // next pass, on an Empty object.
    if (o.state != SoundState::Empty) {
        MakeEmpty(engine, o);
        return 0;  // loaded in the next pass
    }
    o.fileName.assign(name);
    o.decoderPassesLeft = 0;
    o.halfFilledLast = 1;
    o.pan = 256;
    o.frequency = 256;
    o.startPosition = 0;
    o.loopStart = 0;
    o.endPoint = 0;
    o.bytesPlayed = 0;
    if (int r = OpenFile(engine, item, o); r != 0) return r;
    o.state = SoundState::Loaded;
    return 1;
}

bool ChainEnabled(const TreeItem* item) {
    // Each item from this one up to the root must be enabled and not paused. The root's own object
    // is not checked.
    for (; item && item->parent; item = item->parent) {
        const SoundObject* o = SoundObjectOf(item);
        if (o && (o->enable != 1 || o->pause != 0)) return false;
    }
    return true;
}

int Suspend(Engine& engine, SoundObject& o, uint32_t now) {
    if (!Sounding(o) || o.suspended) return 0;
    // When quitting, the stream is dropped entirely instead of kept for a resume.
    if (engine.core.quitRequested) {
        MakeEmpty(engine, o);
        return 0;
    }
    if (!o.buffer) return -410;
    uint32_t cursor = MixerOf(engine).playCursor(*o.buffer);
    // The cursor's move since the last tracking pass is added, wrapping at the ring's end. A
    // cursor of 1000 after 352,000 in a 352,800-byte ring adds 1800 bytes.
    int64_t advance = static_cast<int64_t>(cursor) - o.lastPlayCursor;
    if (advance < 0) advance += o.bufferSize;
    o.bytesPlayed += advance;
    MixerOf(engine).releaseVoice(o.buffer);
    o.buffer.reset();
    // The image and the closed Ogg decoder stay, so Resume can reopen and seek without reading the
    // file again.
    o.decodeBuffer.clear();
    o.carryBuffer.clear();
    if (o.ogg) o.ogg->close();
    o.suspendTime = now;
    o.suspended = true;
    return 0;
}

int Resume(Engine& engine, TreeItem* item, SoundObject& o) {
    if (!o.suspended || !Sounding(o) || !ChainEnabled(item)) return 0;
    // bytesPlayed becomes a position in ms to seek back to. A position past the end point restarts
    // from 0.
    int64_t at = o.bytesPerSecond ? o.bytesPlayed * 1000 / o.bytesPerSecond : 0;
    o.bytesPlayed = 0;
    o.lastPlayCursor = 0;
    o.pendingSilence = 0;
    o.carriedBytes = 0;
    if (o.ogg && o.ogg->open(o.image) != 0) return -2010;
    if (int r = AllocateStream(engine, o, !o.ogg); r != 0) return r;
    if (int r = Seek(o, at >= o.endPoint ? 0 : at); r != 0) return r;
    o.bytesPlayed = o.decodedBytes;
    o.halfFilledLast = 1;
    o.fillOffset = 0;
    if (int r = FillHalf(engine, o); r != 0) return r;
    // A resumed stream comes back at its fade target at once, with its pan and rate set again on
    // the new voice.
    ApplyObjectLevel(engine, item, o.fadeTarget);
    Mixer& mixer = MixerOf(engine);
    mixer.setPan(*o.buffer, PanOfSetting(o.pan));
    mixer.setFrequency(*o.buffer, FrequencyOfSetting(o.waveFormat.samplesPerSecond, o.frequency));
    mixer.play(*o.buffer);
    o.suspended = false;
    return 0;
}

// Suspends (p = 1) or resumes (p = 0) the item and, for a group, every member depth first.
int SuspendTree(Engine& engine, TreeItem* item, bool suspend, uint32_t now) {
    if (SoundObject* o = SoundObjectOf(item)) {
        int r = suspend ? Suspend(engine, *o, now) : Resume(engine, item, *o);
        if (r < 0) return r;
    }
    for (TreeItem* c = item->firstChild; c; c = c->next)
        if (int r = SuspendTree(engine, c, suspend, now); r < 0) return r;
    return 0;
}

// Each item of the tree depth first, a group before its members.
template <typename F>
int ForEachItem(TreeItem* item, F&& f) {
    // The first error stops the walk and is returned. Later items are not visited in that pass.
    if (int r = f(item); r < 0) return r;
    for (TreeItem* c = item->firstChild; c; c = c->next)
        if (int r = ForEachItem(c, f); r < 0) return r;
    return 0;
}

int InactivitySuspension(Engine& engine, uint32_t now) {
    SoundSystem& s = *SoundOf(engine);
    if (s.lockstep) return 0;  // a headless run is never inactive
    const ExecState& x = engine.vm.exec;
    bool active = engine.windows.records[0].active;
    TreeItem* root = engine.trees.sounds.root.get();
    // With runInBackground set, only inactivePause suspends. Without it, losing the window's focus
    // suspends too.
    bool suspend = x.runInBackground ? x.inactivePause : (x.inactivePause || !active);
    // allSuspended makes this act only on a change, so the tree is walked once per switch rather
    // than on every pass.
    if (suspend && !s.allSuspended) {
        s.allSuspended = true;
        return SuspendTree(engine, root, true, now);
    }
    if (!suspend && s.allSuspended) {
        s.allSuspended = false;
        return SuspendTree(engine, root, false, now);
    }
    return 0;
}

}  // namespace

int HandleRequest(Engine& engine, TreeItem* item, uint8_t code, int32_t parameter, std::string_view name,
                  uint32_t now) {
    SoundObject* op = SoundObjectOf(item);
    if (!op) return 1;
    SoundObject& o = *op;
    // The settings below take effect only on an object that holds a file. On an Empty one they are
    // accepted and dropped.
    bool loaded = o.state != SoundState::Empty;
    switch (code) {
        case ReqLoad: return HandleLoad(engine, item, o, name);
        case ReqPlay: return HandlePlay(engine, item, o, parameter, now);
        case ReqPause:
            o.pause = static_cast<uint8_t>(parameter);
            // The pause flag is set before the walk, so ChainEnabled sees the new value when
            // members try to resume.
            if (int r = SuspendTree(engine, item, parameter == 1, now); r < 0) return r;
            return 1;
        case ReqStop: HandleStop(o, parameter, now); return 1;
        case ReqVolume:
            o.level = o.fadeTarget = o.previousTarget = parameter;
            // Group members get the new level at once, scaled by the group's effective level.
            ApplyLevelTree(engine, item);
            return 1;
        case ReqFadeTarget:
            // Only the target moves here. The fade toward it starts with the next play request.
            o.previousTarget = o.fadeTarget;
            o.fadeTarget = parameter;
            return 1;
        case ReqLoops:
            if (loaded) o.decoderPassesLeft = parameter;
            return 1;
        case ReqEnd:
            // The end point is capped at the length. Start and loop start positions past the
            // length fall back to 0.
            if (loaded) o.endPoint = static_cast<int32_t>(std::min<int64_t>(parameter, o.length));
            return 1;
        case ReqStart:
            if (loaded) o.startPosition = parameter < o.length ? parameter : 0;
            return 1;
        case ReqLoopStart:
            if (loaded) o.loopStart = parameter < o.length ? parameter : 0;
            return 1;
        case ReqPan:
            if (!loaded) return 1;
            o.pan = parameter;
            if (o.buffer) MixerOf(engine).setPan(*o.buffer, PanOfSetting(parameter));
            return 1;
        case ReqFrequency:
            if (!loaded) return 1;
            o.frequency = parameter;
            if (o.buffer)
                MixerOf(engine).setFrequency(*o.buffer, FrequencyOfSetting(o.waveFormat.samplesPerSecond, parameter));
            return 1;
        case ReqUnload:
            if (loaded) {
                // The name is cleared before emptying, so a later play finds no file to reopen.
                o.fileName.clear();
                MakeEmpty(engine, o);
            }
            return 1;
        default: return 1;  // ReqNop
    }
}

int ServeRing(Engine& engine, uint32_t now) {
    SoundSystem& s = *SoundOf(engine);
    // Requests are served in ring order, and a slot with no item is only marked done. A handler
    // returning 0 leaves that request and all after it for the next pass. An error ends the pass
    // without marking the request done.
    while (s.readIndex != s.writeIndex) {
        SoundRequest& r = s.ring[s.readIndex];
        if (r.item) {
            int result = HandleRequest(engine, r.item, r.code, r.parameter, r.name, now);
            if (result < 0) return result;
            if (result == 0) break;
        }
        // done is set before the read index moves, so a waiting script sees its request finished
        // only after the handler ran.
        r.done = 1;
        s.readIndex = (s.readIndex + 1) % kSoundRingSize;
    }
    return 0;
}

int FadeObject(Engine& engine, TreeItem* item, uint32_t now) {
    SoundObject* op = SoundObjectOf(item);
    if (!op || (op->state != SoundState::Fading && op->state != SoundState::FadingOut)) return 0;
    SoundObject& o = *op;
    if (o.suspended || SoundOf(engine)->allSuspended) {
        // Each suspended pass shifts the start by the time since the last one. A 300 ms suspension
        // therefore moves fadeStartTime 300 ms later, and the suspension never counts as elapsed
        // fade time.
        o.fadeStartTime += now - o.suspendTime;  // the fade stands still
        o.suspendTime = now;
        return 0;
    }
    int32_t elapsed = static_cast<int32_t>(now - o.fadeStartTime);
    if (o.state == SoundState::Fading && elapsed < 0) {
        ApplyObjectLevel(engine, item, o.level);
        return 0;
    }
    // For example, slope 262 from level 0 gives 500 x 262 / 1024 = 127 after 500 ms.
    int64_t c = static_cast<int64_t>(elapsed) * o.fadeSlope / 1024 + o.fadeStartLevel;
    // A fade of no duration is done at its first pass, not one pass later.
    if (o.fadeDuration == 0 || (o.fadeSlope < 0 ? c <= o.fadeTarget : c >= o.fadeTarget)) {
        c = o.fadeTarget;
        o.fadeFinished = true;
        o.fadeFinishedTime = now;
    }
    ApplyObjectLevel(engine, item, static_cast<int32_t>(c));
    o.level = static_cast<int32_t>(c);
    if (!o.fadeFinished) return 0;
    // A finished fade in becomes Playing. A finished fade out resets the levels to full and
    // empties the object, keeping its file name.
    if (o.state == SoundState::Fading) {
        o.state = SoundState::Playing;
    } else {
        o.level = 256;
        o.fadeStartLevel = 0;
        o.fadeTarget = o.previousTarget = 256;
        MakeEmpty(engine, o);
    }
    return 0;
}

int TrackObject(Engine& engine, TreeItem* item) {
    SoundObject* op = SoundObjectOf(item);
    if (!op || !Sounding(*op) || op->suspended || SoundOf(engine)->allSuspended) return 0;
    SoundObject& o = *op;
    if (!o.buffer) return -310;
    uint32_t cursor = MixerOf(engine).playCursor(*o.buffer);
    int64_t advance = static_cast<int64_t>(cursor) - o.lastPlayCursor;
    if (advance < 0) advance += o.bufferSize;
    o.lastPlayCursor = cursor;
    int64_t played = o.bytesPlayed + advance;
    int64_t end = MsToBytes(o, o.endPoint);
    // The pass goes on while the played bytes, in ms, are before the end point. At 176,400 bytes
    // per second and an end point of 5000, 882,000 bytes played ends it.
    if (played * 1000 / std::max<int64_t>(o.bytesPerSecond, 1) < o.endPoint) {
        o.bytesPlayed = played;
        return 0;
    }
    // A pass ended.
    if (o.loopCounter + 1 == o.loopLimit) {
        // The last allowed pass empties the object. A limit of 0 is not met while the counter
        // counts up from 0.
        o.loopLimit = o.loopCounter = 0;
        o.bytesPlayed = 0;
        MakeEmpty(engine, o);
        return 0;
    }
    ++o.loopCounter;
    // What played beyond the end point already belongs to the next pass.
    o.bytesPlayed = MsToBytes(o, LoopStartOf(o)) + std::min(played - end, MsToBytes(o, 1000));
    return 0;
}

int RefillObject(Engine& engine, TreeItem* item) {
    SoundObject* op = SoundObjectOf(item);
    if (!op || !Sounding(*op) || op->suspended || SoundOf(engine)->allSuspended) return 0;
    SoundObject& o = *op;
    if (!o.buffer) return -330;
    uint32_t cursor = MixerOf(engine).playCursor(*o.buffer);
    int32_t half = o.bufferSize / 2;
    // The ring is double-buffered by halves: while the cursor plays the first half the second is
    // refilled, and after it crosses, the first. halfFilledLast makes each crossing trigger one
    // fill, and Start sets it to 1 after filling the first half.
    bool inFirst = static_cast<int32_t>(cursor) < half;
    if (o.halfFilledLast == 1 && inFirst) {
        o.fillOffset = half;
        o.halfFilledLast = 2;
        return FillHalf(engine, o);
    }
    if (o.halfFilledLast == 2 && !inFirst) {
        o.fillOffset = 0;
        o.halfFilledLast = 1;
        return FillHalf(engine, o);
    }
    return 0;
}

int SoundPass(Engine& engine, uint32_t now) {
    TreeItem* root = engine.trees.sounds.root.get();
    if (!root) return 0;
    if (int r = InactivitySuspension(engine, now); r < 0) return r;
    if (int r = ServeRing(engine, now); r < 0) return r;
    if (int r = ForEachItem(root, [&](TreeItem* i) { return FadeObject(engine, i, now); }); r < 0) return r;
    // Tracking runs before refills, so an object emptied at the end of its last pass is no longer
    // sounding and is skipped by the refill walk.
    if (int r = ForEachItem(root, [&](TreeItem* i) { return TrackObject(engine, i); }); r < 0) return r;
    return ForEachItem(root, [&](TreeItem* i) { return RefillObject(engine, i); });
}

}  // namespace kr
