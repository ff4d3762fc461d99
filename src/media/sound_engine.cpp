// The request ring, levels, error reports, and the sound engine's start, frame and stop.
#include "media/sound_engine.h"

#include <algorithm>
#include <cmath>

#include "core/sjis.h"
#include "engine/engine.h"
#include "engine/subsystems.h"
#include "core/forbidden.h"

namespace kr {

void SoundSystemDeleter::operator()(SoundSystem* sound) const { delete sound; }

// Setting quitRequested ends SoundThreadMain's loop. The join then waits for its final
// ReleaseAllObjects before the device is reset.
SoundSystem::~SoundSystem() {
    if (thread.joinable()) {
        engine.core.quitRequested.set();
        thread.join();
    }
    device.reset();  // no more calls into this source
}

// Runs for each block the device pulls. It mixes, keeps an interleaved stereo copy when capturing,
// and on the first block that starts a voice after a play request it records the delay since that
// request, for the sound thread to trace.
void SoundSystem::renderAudio(int16_t* out, size_t frames) {
    mixer.render(out, frames);
    if (capture) captured.insert(captured.end(), out, out + frames * 2);
    if (playPending.load() && mixer.takeStartedVoices() > 0) {
        firstSampleDelayMs = engine.platform.ticks() - playRequestTick.load();
        playPending = false;
    }
}

SoundSystem* SoundOf(Engine& engine) { return engine.sound.get(); }

SoundObject* SoundObjectOf(const TreeItem* item) {
    // Null for a null item or for a payload that is not a SoundObject.
    return item ? dynamic_cast<SoundObject*>(item->payload.get()) : nullptr;
}

// ---- Requests

namespace {

// Lockstep: mixes the audio up to `now` with the state the last frame left (the caller holds
// globalLock), so that what this frame changes starts exactly at this frame's time.
void CatchUpMix(SoundSystem& s, uint32_t now) {
    // The frames owed up to `now` are now × kMixRate / 1000. Only the part past mixedFrames is
    // advanced, so a call at the same or an earlier time does nothing.
    uint64_t target = static_cast<uint64_t>(now) * kMixRate / 1000;
    if (target > s.mixedFrames) {
        s.device->advance(target - s.mixedFrames);
        s.mixedFrames = target;
    }
}

// Serves what it can of the ring on the calling thread (lockstep runs have no sound thread).
void ServeNow(Engine& engine) {
    // Mixing catches up to `now` before the ring is served, so the requests served here take
    // effect from `now` on.
    std::lock_guard lock(engine.core.globalLock);
    uint32_t now = engine.platform.ticks();
    CatchUpMix(*SoundOf(engine), now);
    int r = ServeRing(engine, now);
    if (r < 0) ReportSoundError(engine, r);
}

// Returns once a slot is free or a quit was requested. Lockstep runs serve the ring themselves,
// since no sound thread would empty it.
void WaitForRoom(Engine& engine, SoundSystem& s) {
    for (;;) {
        {
            std::lock_guard lock(engine.core.globalLock);
            // The ring is full when advancing writeIndex would reach readIndex, so it holds at
            // most kSoundRingSize - 1 requests.
            if ((s.writeIndex + 1) % kSoundRingSize != s.readIndex || engine.core.quitRequested) return;
        }
        if (s.lockstep) ServeNow(engine);
        else engine.platform.idle(1);
    }
}

}  // namespace

// Returns the slot it wrote, which WaitRequest polls. A full ring blocks the caller instead of
// losing the request.
uint32_t EnqueueRequest(Engine& engine, TreeItem* item, uint8_t code, int32_t parameter, std::string_view name) {
    SoundSystem& s = *SoundOf(engine);
    for (;;) {
        {
            std::lock_guard lock(engine.core.globalLock);
            if ((s.writeIndex + 1) % kSoundRingSize != s.readIndex || engine.core.quitRequested) {
                uint32_t slot = s.writeIndex;
                SoundRequest& r = s.ring[slot];
                r.item = item;
                r.code = code;
                r.parameter = parameter;
                r.name.assign(name);
                // done is cleared, so that a wait on this slot waits for this request and not for
                // an earlier one that used the slot.
                r.done = 0;
                s.writeIndex = (slot + 1) % kSoundRingSize;
                // Play requests, other than the keep-alive sound's, start the timing that
                // renderAudio completes.
                if (code == ReqPlay && item && item->orderKey != kKeepAliveKey) {
                    s.playRequestTick = engine.platform.ticks();
                    s.playPending = true;
                }
                return slot;
            }
        }
        // The ring is full: say so once, then wait for the sound pass to make room, so that
        // no request is lost.
        if (!s.ringFullReported) {
            s.ringFullReported = true;
            EngineError(engine, 110200, false);
        }
        WaitForRoom(engine, s);
    }
}

void WaitRequest(Engine& engine, uint32_t slot) {
    SoundSystem& s = *SoundOf(engine);
    // A quit request ends the wait whether or not the request was served.
    while (s.ring[slot].done.load() == 0 && !engine.core.quitRequested) {
        if (s.lockstep) ServeNow(engine);
        else engine.platform.idle(1);
    }
}

// ---- Levels

int32_t EffectiveLevel(const TreeItem* item) {
    // Multiplies levels down the parent chain in 1/256 steps: an item at 128 under a group at 128
    // gives 64. A disabled object counts as 0, an item without a payload as full level.
    if (!item || !item->parent) return 256;  // the root counts as full level
    const SoundObject* o = SoundObjectOf(item);
    int32_t own = o && o->enable == 1 ? o->level : (o ? 0 : 256);
    return static_cast<int32_t>(static_cast<int64_t>(own) * EffectiveLevel(item->parent) / 256);
}

int32_t VolumeOfLevel(int32_t level) {
    // 256 gives 0 and 128 gives 4000 × log10(0.5), truncated to -1204. Zero or less gives -10000,
    // and the result is clamped to -10000 to 0.
    if (level <= 0) return -10000;
    double v = 4000.0 * std::log10(level / 256.0);
    return std::clamp(static_cast<int32_t>(v), -10000, 0);
}

int32_t PanOfSetting(int32_t pan) {
    // 256 is the center and gives 0. Moving toward either end attenuates the far side with the
    // level curve: 128 gives -1204 and 384 gives +1204, while 0 and 512 give -10000 and +10000.
    // Values outside 0 to 512 are centered.
    if (pan < 0 || pan > 512) return 0;
    int32_t c = pan <= 256 ? pan : 512 - pan;
    int32_t b = c == 0 ? -10000 : std::clamp(static_cast<int32_t>(4000.0 * std::log10(c / 256.0)), -10000, 0);
    return pan > 256 ? -b : b;
}

uint32_t FrequencyOfSetting(uint32_t rate, int32_t factor) {
    if (factor < 0 || factor > 512) factor = 256;
    // Each 256 steps of factor shift the rate by half of it: 44100 at 512 gives 66150, and at 0
    // gives 22050. Out-of-range factors count as 256, and the result is at least 1.
    int64_t f = static_cast<int64_t>(rate) + (factor - 256) * static_cast<int64_t>(rate / 2) / 256;
    return static_cast<uint32_t>(std::max<int64_t>(f, 1));
}

// Returns the name of the first listed entry whose bits overlap formatBits, or "Disable" when none
// does.
const char* BestWaveFormatName(uint32_t formatBits) {
    static const std::pair<uint32_t, const char*> kFormats[] = {
        {0xC00, "44.1kHz(16-bit)"},   {0x300, "44.1kHz(8-bit)"},    {0xC0, "22.05kHz(16-bit)"},
        {0x30, "22.05kHz,(8-bit)"},   {0xC, "11.025kHz(16-bit)"},   {0x3, "11.025kHz(8-bit)"},
    };
    for (const auto& [bits, name] : kFormats)
        if (formatBits & bits) return name;
    return "Disable";
}

// ---- Errors

std::string SoundErrorText(int code) {
    // Six codes per row. Shorter rows are filled with zeros, which the lookup skips.
    struct Row {
        int codes[6];
        const char* text;
    };
    static const Row kRows[] = {
        {{-1, -310, -330, -410, -430, -1010}, "サウンドバッファがありませんでした。"},
        {{-110, -120, -440}, "サウンド再生エラーです。"},
        {{-320, -340, -420}, "サウンド再生位置取得エラーです。"},
        {{-1020}, "ファイルが開けませんでした。"},
        {{-1030}, "oggファイルとして正しく認識できませんでした。"},
        {{-1040}, "シークできないoggファイルでした。"},
        {{-1050}, "oggファイルの詳細を取得できませんでした。"},
        {{-1060, -1080}, "DirectSoundバッファエラーです。"},
        {{-1070, -1090}, "DirectSoundバッファが確保できませんでした。"},
        {{-1120}, "DirectSoundバッファ作成エラーです。"},
        {{-2010, -3010}, "oggファイルを正しく開けませんでした。"},
        {{-2020, -3020}, "oggファイルをシークできませんでした。"},
        {{-3030}, "サウンドバッファに書き込みできませんでした。"},
        {{-3040}, "サウンドバッファをロックできませんでした。"},
        {{-3050}, "サウンドバッファをアンロックできませんでした。"},
        {{-90001, -90002}, "oggデコードエラーです。"},
    };
    // This code gets its own message, without the number header.
    if (code == -1045) return "複数曲連結OGGには対応していません。";
    std::string text =
        "サウンド関係で内部エラーが発生しました。処理を停止します。\n\nこのエラーが発生した場合、宜しければエラー番号と一緒に\n"
        "システム制作者までご報告いただけますと非常に助かります。";
    for (const Row& row : kRows)
        for (int c : row.codes)
            if (c == code && c != 0) text = row.text;
    // The header shows the code's absolute value, so -1030 appears as 1030.
    return "エラー番号：" + std::to_string(-static_cast<int64_t>(code)) + "\n\n" + text;
}

void ReportSoundError(Engine& engine, int code) {
    SoundSystem* s = SoundOf(engine);
    if (s && s->error != 0) return;  // the first error ends the run; later ones add nothing
    if (s) s->error = code;
    std::string text = SoundErrorText(code);
    if (engine.platform.headless()) {
        // One line: the message without its number header, line breaks as spaces.
        std::string body = text.substr(text.rfind("\n\n") == std::string::npos ? 0 : text.find("\n\n") + 2);
        std::replace(body.begin(), body.end(), '\n', ' ');
        engine.platform.writeStandardError("error: sound " + std::to_string(-static_cast<int64_t>(code)) + ": " +
                                           body + "\n");
    } else {
        engine.platform.messageBox(-1, "DEBUG Message", text, MessageBoxButtons::Ok, MessageBoxIcon::None);
    }
    // Either way the run stops: the report flag and the quit request are both set after the
    // message.
    engine.errors.stopReported = true;
    engine.core.quitRequested.set();
}

// ---- Start, frames, stop

namespace {

void AttachPayload(TreeItem* item) {
    // Keeps any SoundObject already there; only items without one get a new payload.
    if (item && !SoundObjectOf(item)) item->payload = std::make_unique<SoundObject>();
}

// Children first, then the item. Voices are released and the decoded data dropped, but the tree
// nodes stay.
void ReleaseAllObjects(Mixer& mixer, TreeItem* item) {
    for (TreeItem* c = item->firstChild; c; c = c->next) ReleaseAllObjects(mixer, c);
    if (SoundObject* o = SoundObjectOf(item)) {
        if (o->buffer) mixer.releaseVoice(o->buffer);
        o->buffer.reset();
        o->ogg.reset();
        o->image.clear();
        o->decodeBuffer.clear();
        o->carryBuffer.clear();
    }
}

void SoundThreadMain(Engine* engine) {
    CoreState& c = engine->core;
    SoundSystem& s = *SoundOf(*engine);
    for (;;) {
        bool empty;
        {
            std::lock_guard lock(c.globalLock);
            empty = s.readIndex == s.writeIndex;
        }
        // Idles longer while the ring is empty. The quit flag is read after the pass, so the pass
        // during which a quit is seen still runs once before the loop ends.
        engine->platform.idle(empty ? 20 : 3);
        std::unique_lock lock(c.globalLock);
        int r = SoundPass(*engine, engine->platform.ticks());
        bool quit = c.quitRequested.get();
        lock.unlock();
        if (r < 0) {
            ReportSoundError(*engine, r);
            break;
        }
        // exchange(0) takes the delay that renderAudio left and clears it, so each delay is traced
        // once.
        if (uint32_t delay = s.firstSampleDelayMs.exchange(0); delay != 0)
            Trace(*engine, "sound: %u ms from a play request to its first samples at the device", delay);
        if (quit) break;
    }
    // On the way out, every voice is released and soundThreadMark is cleared under globalLock.
    std::lock_guard lock(c.globalLock);
    ReleaseAllObjects(s.mixer, engine->trees.sounds.root.get());
    c.soundThreadMark = 0;
}

// The keep-alive sound: the built-in silent WAV looping at level 2 for the whole run.
void StartKeepAlive(Engine& engine) {
    TreeItem* root = engine.trees.sounds.root.get();
    TreeItem* item;
    {
        std::lock_guard lock(engine.core.globalLock);
        // kKeepAliveKey marks this node, and both SOUNDDEL and the play timing pass over it.
        item = CreateNamedNode(engine.errors, root, "ROOT", false, kKeepAliveKey);
        if (!item) return;
        auto object = std::make_unique<SoundObject>();
        object->fileName = " ";
        object->format = kFormatWav;
        item->payload = std::move(object);
    }
    // Queued without waiting, in the order level, load, play.
    EnqueueRequest(engine, item, ReqVolume, 2);
    EnqueueRequest(engine, item, ReqLoad, 0, " ");
    EnqueueRequest(engine, item, ReqPlay, 0);
}

}  // namespace

// Without a device it returns -1 but keeps engine.sound. StartSound then finds no device and
// leaves sound unavailable.
int SoundProbe(Engine& engine) {
    engine.sound = SoundSystemPtr(new SoundSystem(engine));
    SoundSystem& s = *engine.sound;
    std::string error;
    s.device = engine.platform.openAudio(s, error);
    if (!s.device) {
        Trace(engine, "no sound device: %s", error);
        return -1;
    }
    // The device decides lockstep. In lockstep no sound thread runs, and SoundFrame drives the
    // passes.
    s.lockstep = s.device->lockstep();
    return 0;
}

int StartSound(Engine& engine) {
    // Creates the system when SoundProbe did not run.
    if (!engine.sound) engine.sound = SoundSystemPtr(new SoundSystem(engine));
    SoundSystem& s = *engine.sound;
    AttachPayload(engine.trees.sounds.root.get());
    for (TreeItem* c = engine.trees.sounds.root ? engine.trees.sounds.root->firstChild : nullptr; c; c = c->next)
        AttachPayload(c);
    // Sound needs both the config switch and an open device. Otherwise the sound commands do
    // nothing.
    s.available = engine.config.useDirectSound != 0 && s.device != nullptr;
    // Capture happens only in lockstep runs that name an audio output path.
    s.capture = s.lockstep && !engine.options.audioOutPath.empty();
    if (!s.available) return 0;
    // Only real time starts the sound thread, and soundThreadMark is set before it starts.
    if (!s.lockstep) {
        {
            std::lock_guard lock(engine.core.globalLock);
            engine.core.soundThreadMark = 1;
        }
        s.thread = std::thread(SoundThreadMain, &engine);
    }
    StartKeepAlive(engine);
    return 0;
}

void SoundFrame(Engine& engine) {
    SoundSystem* s = SoundOf(engine);
    if (!s || !s->lockstep || !s->available) return;
    uint32_t now = engine.platform.ticks();
    std::lock_guard lock(engine.core.globalLock);
    // The previous frame's audio, with the state that frame left; then this frame's pass.
    CatchUpMix(*s, now);
    // After an error the mix still catches up, but no further pass runs.
    if (s->error != 0) return;
    int r = SoundPass(engine, now);
    if (r < 0) ReportSoundError(engine, r);
}

void MixUpToNow(Engine& engine) {
    SoundSystem* s = SoundOf(engine);
    if (!s || !s->lockstep || !s->available || !s->device) return;
    std::lock_guard lock(engine.core.globalLock);
    CatchUpMix(*s, engine.platform.ticks());
}

Mixer* ActiveMixer(Engine& engine) {
    SoundSystem* s = SoundOf(engine);
    return s && s->available && s->device ? &s->mixer : nullptr;
}

bool WriteAudioOut(Engine& engine) {
    const std::string& path = engine.options.audioOutPath;
    SoundSystem* s = SoundOf(engine);
    std::vector<int16_t> silence;
    std::vector<int16_t>& samples = s && s->capture ? s->captured : silence;
    // A run without sound still gets its length of silence.
    uint64_t frames = static_cast<uint64_t>(engine.platform.ticks()) * kMixRate / 1000;
    if (samples.size() < frames * 2) samples.resize(frames * 2, 0);
    uint64_t bytes = samples.size() * 2;
    // WAV sizes are 32-bit, so the data is cut until it plus 36 bytes fits, rounded down to whole
    // 4-byte stereo frames.
    if (bytes > 0xFFFFFFFFull - 36) bytes = (0xFFFFFFFFull - 36) & ~3ull;
    const size_t count = static_cast<size_t>(bytes / 2);
    return engine.platform.writeFile(path, EncodeWav16(std::span(samples).first(count), 2, kMixRate));
}

void StopSound(Engine& engine) {
    SoundSystem* s = SoundOf(engine);
    // Waits for the sound thread, whose loop ends on a quit request or an error.
    if (s && s->thread.joinable()) s->thread.join();
    if (s && s->lockstep && s->available) {
        // The last frame's audio.
        std::lock_guard lock(engine.core.globalLock);
        CatchUpMix(*s, engine.platform.ticks());
    }
    // The audio file is written only in headless runs that name an output path.
    if (!engine.options.audioOutPath.empty() && engine.platform.headless() && !WriteAudioOut(engine))
        engine.platform.writeStandardError("krengine: cannot write the audio output " + engine.options.audioOutPath +
                                           "\n");
    if (s) {
        std::lock_guard lock(engine.core.globalLock);
        if (engine.trees.sounds.root) ReleaseAllObjects(s->mixer, engine.trees.sounds.root.get());
    }
    // The device is reset last, after every voice has been released.
    if (s) s->device.reset();
}

}  // namespace kr
