// The script commands of sound: SOUND, SOUNDDEL and SOUNDGET. They turn their arguments into
// requests for the sound pass and read the objects' fields under globalLock.
#include <mutex>
#include <string>

#include "engine/engine.h"
#include "files/file_access.h"
#include "lang/commands.h"
#include "media/sound_engine.h"
#include "vm/binding.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

constexpr uint8_t kCmdSound = lang::CommandNumber("SOUND");
constexpr uint8_t kCmdSoundDel = lang::CommandNumber("SOUNDDEL");
constexpr uint8_t kCmdSoundGet = lang::CommandNumber("SOUNDGET");

enum : int {
    kName = lang::ArgId("SOUND", "NAME"),
    kEnable = lang::ArgId("SOUND", "ENABLE"),
    kFile = lang::ArgId("SOUND", "FILE"),
    kPlay = lang::ArgId("SOUND", "PLAY"),
    kPause = lang::ArgId("SOUND", "PAUSE"),
    kFade = lang::ArgId("SOUND", "FADE"),
    kStart = lang::ArgId("SOUND", "START"),
    kLoopStart = lang::ArgId("SOUND", "LOOPSTART"),
    kEnd = lang::ArgId("SOUND", "END"),
    kLoop = lang::ArgId("SOUND", "LOOP"),
    kVolume = lang::ArgId("SOUND", "VOLUME"),
    kPan = lang::ArgId("SOUND", "PAN"),
    kFreq = lang::ArgId("SOUND", "FREQ"),
    kMark = lang::ArgId("SOUND", "MARK"),
};

// The properties SOUND sets by plain requests, in the order it queues them.
struct PropertyRequest {
    int arg;
    uint8_t code;
};
// QueueProperties walks this list in order, so START is queued before LOOPSTART, END, LOOP, PAN,
// FREQ and MARK. MARK queues only a no-op request.
constexpr PropertyRequest kPropertyRequests[] = {
    {kStart, ReqStart}, {kLoopStart, ReqLoopStart}, {kEnd, ReqEnd},      {kLoop, ReqLoops},
    {kPan, ReqPan},     {kFreq, ReqFrequency},      {kMark, ReqNop},
};

// Filled by FindSound with the resolved path, whether the name denotes a group, and the existing
// item, or null when nothing exists at that path yet.
struct SoundLookup {
    TreeItem* item = nullptr;
    std::string path;
    bool isGroup = false;
};

// Resolves a script name in the sound tree. 0, or -1 after a report.
int FindSound(Engine& engine, std::string_view name, SoundLookup& out) {
    // The result is negative after a reported error and 1 for a group. The path is resolved before
    // globalLock is taken, and only the tree lookup runs under it.
    int kind = ResolveObjectPath(engine.errors, out.path, name, engine.trees.sounds.basePath, false);
    if (kind < 0) return -1;
    out.isGroup = kind == 1;
    std::lock_guard lock(engine.core.globalLock);
    out.item = FindObject(engine.errors, engine.trees.sounds.root.get(), out.path, kind);
    // A missing item is a normal answer (0 with item null), unless the lookup led to a quit
    // request.
    return !out.item && engine.core.quitRequested ? -1 : 0;
}

TreeItem* CreateSound(Engine& engine, const SoundLookup& lookup) {
    std::lock_guard lock(engine.core.globalLock);
    // The payload is attached before the lock is released, so whoever takes globalLock next never
    // finds the new node without a SoundObject.
    TreeItem* item = CreateNamedNode(engine.errors, engine.trees.sounds.root.get(), lookup.path, lookup.isGroup, 1);
    if (item) item->payload = std::make_unique<SoundObject>();
    return item;
}

// Saturates script values to the int32 range: 5000000000 becomes 2147483647, and -5000000000
// becomes INT32_MIN.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// FILE: unloads what the object holds, then loads the file. 1 when the file does not exist.
int LoadSoundFile(Engine& engine, TreeItem* item, SoundObject& o) {
    // The state is read under globalLock, but the unload is queued only after the lock is
    // released, because serving the ring while waiting takes that lock again.
    bool empty;
    {
        std::lock_guard lock(engine.core.globalLock);
        empty = o.state == SoundState::Empty;
    }
    // A loaded object is unloaded first, and the command waits until that request is served before
    // it resolves the new file.
    if (!empty) WaitRequest(engine, EnqueueRequest(engine, item, ReqUnload, 0));
    FileLocation location;
    std::string resolved;
    std::string_view file = ArgString(engine, kFile);
    // A negative result means a reported error. A result of 1 means the file does not exist, which
    // SOUND passes over without an error.
    int r = resolveMediaName(engine, location, resolved, file, kWantSound);
    if (r < 0) return -1;
    if (r == 1) return 1;
    // The location's own kind wins; only a location classed as Other is judged by the resolved
    // name.
    FileKind kind = location.kind != FileKind::Other ? location.kind : FileKindOf(resolved);
    if (kind != FileKind::OggVorbis && kind != FileKind::Wav)
        return ScriptError(engine, 100030, true, {FormatArg(CommandName(engine, kCmdSound)), FormatArg(file)});
    {
        std::lock_guard lock(engine.core.globalLock);
        o.format = kind == FileKind::OggVorbis ? kFormatOgg : kFormatWav;
    }
    // The command waits for the load before QueueProperties runs, so the ring receives unload,
    // load and then the property requests, in that order.
    WaitRequest(engine, EnqueueRequest(engine, item, ReqLoad, 0, resolved));
    return 0;
}

void QueueProperties(Engine& engine, TreeItem* item, SoundObject& o) {
    // ENABLE stores the flag, then queues the object's current level again as a volume request.
    if (ArgGiven(engine, kEnable)) {
        int32_t level;
        {
            std::lock_guard lock(engine.core.globalLock);
            o.enable = static_cast<uint8_t>(ArgValue(engine, kEnable));
            level = o.level;
        }
        EnqueueRequest(engine, item, ReqVolume, level);
    }
    for (const PropertyRequest& p : kPropertyRequests) {
        if (!ArgGiven(engine, p.arg)) continue;
        int32_t value = Clamp32(ArgValue(engine, p.arg));
        // LOOP is also kept in loopLimit, which SOUNDGET reads back.
        if (p.arg == kLoop) {
            std::lock_guard lock(engine.core.globalLock);
            o.loopLimit = value;
        }
        EnqueueRequest(engine, item, p.code, value);
    }
    // With PLAY given, VOLUME is queued as a fade target rather than as an immediate volume.
    if (ArgGiven(engine, kVolume))
        EnqueueRequest(engine, item, ArgGiven(engine, kPlay) ? ReqFadeTarget : ReqVolume,
                       Clamp32(ArgValue(engine, kVolume)));
}

}  // namespace

// Works in a fixed order: bind, resolve, create if needed, FILE, properties, then PLAY and PAUSE,
// so PLAY comes after the load and the property requests. Without a usable sound system the
// command does nothing and succeeds.
int SoundHandler(Engine& engine) {
    if (BindArguments(engine, kCmdSound) != 0) return -1;
    SoundSystem* s = SoundOf(engine);
    if (!s || !s->available) return 0;
    SoundLookup lookup;
    if (FindSound(engine, ArgString(engine, kName), lookup) != 0) return -1;
    TreeItem* item = lookup.item;
    // For a missing name, a group with FILE is an error and a single sound without FILE is
    // ignored. Otherwise the node is created: a group without FILE, or a sound with FILE.
    if (!item) {
        if (lookup.isGroup && ArgGiven(engine, kFile))
            return ScriptError(engine, 101292, true, {FormatArg(CommandName(engine, kCmdSound))});
        if (!lookup.isGroup && !ArgGiven(engine, kFile)) return 0;
        item = CreateSound(engine, lookup);
        if (!item) return -1;
    }
    SoundObject* o = SoundObjectOf(item);
    // Items whose payload is not a SoundObject are passed over.
    if (!o) return 0;
    if (ArgGiven(engine, kFile)) {
        int r = LoadSoundFile(engine, item, *o);
        // A missing file (1) ends the command quietly; a reported error (-1) fails it.
        if (r != 0) return r < 0 ? -1 : 0;
    }
    QueueProperties(engine, item, *o);
    // Read whether or not FADE was given, and passed as the parameter of both play and stop.
    int32_t fade = Clamp32(ArgValue(engine, kFade));
    if (ArgGiven(engine, kPlay)) {
        // PLAY 1 waits until the play request is served. Any other value queues a stop without
        // waiting.
        if (ArgValue(engine, kPlay) == 1) WaitRequest(engine, EnqueueRequest(engine, item, ReqPlay, fade));
        else EnqueueRequest(engine, item, ReqStop, fade);
    }
    if (ArgGiven(engine, kPause))
        WaitRequest(engine, EnqueueRequest(engine, item, ReqPause, ArgValue(engine, kPause) == 1 ? 1 : 0));
    // Later errors fail the command only when a stop was reported and a quit was requested.
    return engine.core.quitRequested && engine.errors.stopReported ? -1 : 0;
}

namespace {

// Unloads and removes one item; members of a group go first, depth first.
void DeleteSoundItem(Engine& engine, TreeItem* item) {
    while (item->lastChild) DeleteSoundItem(engine, item->lastChild);
    SoundSystem* s = SoundOf(engine);
    // Waiting for the unload request itself (not only for the Empty state) keeps the ring
    // from holding a request for the item once it is freed.
    if (s && s->available) WaitRequest(engine, EnqueueRequest(engine, item, ReqUnload, 0));
    std::lock_guard lock(engine.core.globalLock);
    // Unlinked and freed under globalLock, only after any unload request for the item has been
    // waited for.
    UnlinkNode(item);
    FreeTreeNode(item);
}

}  // namespace

int SoundDelHandler(Engine& engine) {
    if (BindArguments(engine, kCmdSoundDel) != 0) return -1;
    SoundLookup lookup;
    if (FindSound(engine, ArgString(engine, lang::ArgId("SOUNDDEL", "NAME")), lookup) != 0) return -1;
    // Nothing happens for a missing name, for the root (it has no parent), or for the keep-alive
    // sound.
    if (!lookup.item || !lookup.item->parent || lookup.item->orderKey == kKeepAliveKey) return 0;
    DeleteSoundItem(engine, lookup.item);
    return 0;
}

namespace {

enum : int {
    kGetName = lang::ArgId("SOUNDGET", "NAME"),
    kGetLoaded = lang::ArgId("SOUNDGET", "LOADED"),
    kGetFreq = lang::ArgId("SOUNDGET", "FREQ"),
    kGetFile = lang::ArgId("SOUNDGET", "FILE"),
    kGetFormat = lang::ArgId("SOUNDGET", "FORMAT"),
    kGetPosition = lang::ArgId("SOUNDGET", "POSITION"),
    kGetLevel2 = lang::ArgId("SOUNDGET", "LEVEL2"),
    kGetResult = lang::ArgId("SOUNDGET", "RESULT"),
};
// The two switches below work from offsets to kGetLoaded and kGetPosition, so each run of selector
// ids must be consecutive. This checks the run lengths.
static_assert(kGetFreq == kGetLoaded + 6 && kGetLevel2 == kGetFile + 13, "SOUNDGET selectors in one run");

int64_t FirstGroupValue(Engine& engine, const SoundObject& o, int which) {
    switch (which - kGetLoaded) {
        case 0: return o.format > 0 ? 1 : 0;
        case 1: return o.enable;
        // Counts as playing in any of the Fading, Playing and FadingOut states.
        case 2: return o.state == SoundState::Fading || o.state == SoundState::Playing || o.state == SoundState::FadingOut;
        case 3: return o.pause;
        case 4: return o.level;
        case 5: return o.pan;
        default: (void)engine; return o.frequency;
    }
}

int64_t LevelAtCursor(Engine& engine, SoundObject& o, bool second) {
    // Returns -1 while nothing is loaded. LEVEL2 reads the second channel only for a stereo
    // buffer; otherwise both selectors read channel 0.
    if (!o.buffer) return -1;
    int channel = second && o.waveFormat.channels == 2 ? 1 : 0;
    return SoundOf(engine)->mixer.levelAtCursor(*o.buffer, channel);
}

int64_t SecondGroupValue(Engine& engine, SoundObject& o, int which) {
    switch (which - kGetPosition) {
        case -5: return o.startPosition;
        case -4: return o.loopStart;
        case -3: return o.endPoint;
        case -2: return o.loopLimit;
        case -1: return o.loopCounter;
        // The position in milliseconds from the bytes played: 88200 bytes at 176400 bytes per
        // second give 500. It is 0 while the rate is unknown.
        case 0: return o.bytesPerSecond > 0 ? o.bytesPlayed * 1000 / o.bytesPerSecond : 0;
        case 1: return o.length;
        case 2: return o.waveFormat.channels;
        case 3: return o.waveFormat.bitsPerSample;
        case 4: return o.waveFormat.samplesPerSecond;
        case 5: return LevelAtCursor(engine, o, false);
        case 6: return LevelAtCursor(engine, o, true);
        default: return o.format;
    }
}

}  // namespace

// Stores exactly one value per call. The lowest-numbered selector given among LOADED to FREQ wins
// outright. Otherwise the last given of the second group decides. Without any selector the
// variable is left as it was.
int SoundGetHandler(Engine& engine) {
    if (BindArguments(engine, kCmdSoundGet) != 0) return -1;
    SoundLookup lookup;
    if (FindSound(engine, ArgString(engine, kGetName), lookup) != 0) return -1;
    uint32_t v = 0;
    int64_t index = 0;
    if (!ArgVariable(engine, kGetResult, v, index)) return engine.core.quitRequested ? -1 : 0;
    const VariableRecord* record = FindVariable(engine, v);
    bool textResult = record && record->type == kVarText;
    // A store failure fails the command only when it has led to a quit request.
    auto done = [&](int r) { return r < 0 && engine.core.quitRequested ? -1 : 0; };
    SoundObject* o = SoundObjectOf(lookup.item);
    // Without an object the variable is cleared by its type: empty text, or 0.
    if (!o) return done(textResult ? StoreText(engine, v, index, {}) : StoreInt(engine, v, index, 0));

    // Fields are read under globalLock. The lock is released before each store.
    std::unique_lock lock(engine.core.globalLock);
    for (int id = kGetLoaded; id <= kGetFreq; ++id) {
        if (!ArgGiven(engine, id)) continue;
        int64_t value = FirstGroupValue(engine, *o, id);
        lock.unlock();
        return done(StoreInt(engine, v, index, value));
    }
    // Otherwise the last given of FORMAT, FILE, START ... LEVEL2 is what the variable keeps.
    int last = 0;
    for (int id : {kGetFormat, kGetFile})
        if (ArgGiven(engine, id)) last = id;
    for (int id = kGetFormat + 1; id <= kGetLevel2; ++id)
        if (ArgGiven(engine, id)) last = id;
    if (last == 0) return 0;
    if (last == kGetFile) {
        std::string name = o->fileName;
        lock.unlock();
        return done(StoreText(engine, v, index, name));
    }
    // POSITION into a text variable is a script error while the object has no format.
    if (last == kGetPosition && o->format == kFormatNone && textResult) {
        lock.unlock();
        return ScriptError(engine, 101140, true);
    }
    int64_t value = SecondGroupValue(engine, *o, last);
    lock.unlock();
    return done(StoreInt(engine, v, index, value));
}

}  // namespace kr
