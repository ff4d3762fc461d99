/*
 * Plays one movie for the engine. StartMovie opens the file through a FileReader, wraps a
 * MovieDecoder in a MoviePlayer and, when a mixer exists and the movie has sound, makes a stream
 * voice that pulls samples through MoviePlayback::pull. MovieTick runs once per frame: it moves
 * the clock (counted frames in lockstep, real milliseconds once the player is primed), stops the
 * movie when the player reports it finished, and copies the picture now due into the canvas.
 * PresentMovie then shows the whole canvas or only the movie's visible area. StopMovie releases
 * the voice before the player and asks for a whole present, so the engine's own picture comes
 * back.
 */
#include "media/movie_playback.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "files/file_access.h"
#include "graphics/presentation.h"
#include "media/sound_engine.h"
#include "platform/system.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// One second in nanoseconds: the numerator of the lockstep frame period.
constexpr int64_t kNs = 1'000'000'000;
// Real time: a movie whose first picture and sound are not ready after this long starts anyway.
constexpr uint32_t kPrimeLimitMs = 1000;

// The player's real-time clock callback: `platform` is the Platform that StartMovie passes as the
// context.
uint32_t RealTicks(void* platform) { return static_cast<Platform*>(platform)->realTicks(); }

// The pointer is reset even without a sound system, so a second call does nothing.
void ReleaseVoice(Engine& engine, MoviePlayback& pb) {
    if (!pb.voice) return;
    if (SoundSystem* s = SoundOf(engine)) s->mixer.releaseVoice(pb.voice);
    pb.voice.reset();
}

// Makes the canvas when there is none or window 0's presented picture changed size: a copy of
// the picture presented last (black when it cannot be had at that size), with the movie's
// rectangle mapped onto it and the player told the size to scale to.
void PrepareCanvas(Engine& engine, MoviePlayback& pb) {
    int32_t width = 0, height = 0;
    // No presented picture yet: the canvas is dropped, and a 0x0 target tells the player not to
    // scale. Its pictures then come with width 0, and DrawPicture skips them.
    if (!PresentedFrameSize(engine, 0, width, height) || width < 1 || height < 1) {
        pb.canvasReady = false;
        if (pb.player) pb.player->setTargetSize(0, 0);
        return;
    }
    // An unchanged size keeps the canvas, so the movie pixels already drawn stay between frames.
    if (pb.canvasReady && width == pb.canvasWidth && height == pb.canvasHeight) return;
    std::vector<uint8_t> captured;
    int cw = 0, ch = 0;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // The capture is used only if it matches the presented size in width, height and byte count;
    // otherwise the canvas is black.
    const bool same = engine.platform.captureWindow(0, captured, cw, ch) && cw == width && ch == height &&
                      captured.size() == bytes;
    if (same) pb.canvas = std::move(captured);
    else pb.canvas.assign(bytes, 0);
    pb.canvasWidth = width;
    pb.canvasHeight = height;
    pb.canvasReady = true;
    // A black canvas differs from what the window shows, so it is presented whole. A matching
    // capture needs only the movie's area, once a picture is drawn.
    pb.presentAll = !same;
    pb.dirty = false;

    // The screen mapping: game-screen pixels scaled by presented size / game size.
    const MovieState& m = engine.movie;
    // A game size of 0 falls back to the presented size, giving a 1:1 mapping.
    const int64_t gw = engine.windows.configuredWidth > 0 ? engine.windows.configuredWidth : width;
    const int64_t gh = engine.windows.configuredHeight > 0 ? engine.windows.configuredHeight : height;
    // For example, x 100 on a 640-wide game shown 1280 wide maps to 200. The clamp keeps each
    // value within half the int32 range.
    auto scale = [](int64_t v, int64_t to, int64_t from) {
        return static_cast<int32_t>(std::clamp<int64_t>(v * to / from, INT32_MIN / 2, INT32_MAX / 2));
    };
    pb.rect = PresentRect{scale(m.x, width, gw), scale(m.y, height, gh), scale(m.width, width, gw),
                          scale(m.height, height, gh)};
    // The same default limits that StartMovie gives the decoder, so the target size asked for
    // stays within them.
    const MovieLimits limits;
    const bool drawable = pb.rect.width >= 1 && pb.rect.height >= 1 && pb.rect.width <= limits.maxSide &&
                          pb.rect.height <= limits.maxSide &&
                          static_cast<int64_t>(pb.rect.width) * pb.rect.height <= limits.maxPixels;
    // Traced once per movie; StartMovie resets noPictureNoted.
    if (!drawable && !pb.noPictureNoted) {
        pb.noPictureNoted = true;
        Trace(engine, "movie: the rectangle %dx%d cannot hold a picture; the movie plays without one", pb.rect.width,
              pb.rect.height);
    }
    if (pb.player) pb.player->setTargetSize(drawable ? pb.rect.width : 0, drawable ? pb.rect.height : 0);
}

// Writes the part of `picture` that falls on the canvas into it.
void DrawPicture(MoviePlayback& pb, const MoviePicture& picture) {
    const PresentRect& r = pb.rect;
    // Only a picture scaled to the current rectangle is drawn. One scaled before a resize, or not
    // scaled (width 0), is skipped.
    if (!pb.canvasReady || picture.width <= 0 || picture.width != r.width || picture.height != r.height) return;
    // Clipped to the canvas. Example: rect x -50, width 200, canvas 100 wide gives x0 0 and x1
    // 100, so 100 pixels are copied from picture column 50.
    const int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(r.x) + r.width, pb.canvasWidth);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(r.y) + r.height, pb.canvasHeight);
    if (x0 >= x1 || y0 >= y1) return;
    const size_t rowBytes = static_cast<size_t>(x1 - x0) * 4;
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* from = picture.pixels.data() +
                              (static_cast<size_t>(y - r.y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x0 - r.x)) * 4;
        uint8_t* to = pb.canvas.data() + (static_cast<size_t>(y) * static_cast<size_t>(pb.canvasWidth) + static_cast<size_t>(x0)) * 4;
        std::memcpy(to, from, rowBytes);
    }
    // Makes PresentMovie present the movie's area at the next present.
    pb.dirty = true;
}

// The same clipping as DrawPicture. It gives an empty rectangle when the movie lies wholly off the
// canvas.
PresentRect VisibleRect(const MoviePlayback& pb) {
    const int64_t x0 = std::max<int64_t>(pb.rect.x, 0), y0 = std::max<int64_t>(pb.rect.y, 0);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(pb.rect.x) + pb.rect.width, pb.canvasWidth);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(pb.rect.y) + pb.rect.height, pb.canvasHeight);
    if (x0 >= x1 || y0 >= y1) return {};
    return PresentRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                       static_cast<int32_t>(y1 - y0)};
}

void TraceEnd(Engine& engine, MoviePlayback& pb, const char* how) {
    // Without a player there are no counters to report.
    if (!pb.player) return;
    MovieStats s = pb.player->stats();
    Trace(engine, "movie %s at %lld ms: %llu pictures decoded, %llu shown, %llu dropped, %llu packets dropped%s", how,
          static_cast<long long>(pb.clockNs / 1'000'000), static_cast<unsigned long long>(s.decoded),
          static_cast<unsigned long long>(s.shown), static_cast<unsigned long long>(s.dropped),
          static_cast<unsigned long long>(s.packetsDropped), s.stalls ? " (the decoder stalled)" : "");
}

}  // namespace

void MoviePlaybackDeleter::operator()(MoviePlayback* playback) const { delete playback; }

// The voice is released before the player is reset, since pull() reads from the player.
MoviePlayback::~MoviePlayback() {
    ReleaseVoice(engine, *this);
    player.reset();
}

// Gives 0 frames once the player is gone.
size_t MoviePlayback::pull(int16_t* out, size_t frames) { return player ? player->pullAudio(out, frames) : 0; }

// An empty name, or one that does not map to a path, is refused before anything is opened.
bool MovieFileOpens(Engine& engine, std::string_view name) {
    std::string path;
    if (name.empty() || !MapGamePath(engine, name, path)) return false;
    return engine.platform.openPlainFile(path) != nullptr;
}

int StartMovie(Engine& engine, std::string& why) {
    MovieState& m = engine.movie;
    // Any earlier movie is released first, so on failure no movie plays and pb.player stays null.
    StopMovie(engine);
    if (m.fileName.empty()) {
        why = "no file name";
        return -1;
    }
    // The playback object is made once and reused by later movies.
    if (!engine.moviePlayback) engine.moviePlayback = MoviePlaybackPtr(new MoviePlayback(engine));
    MoviePlayback& pb = *engine.moviePlayback;
    std::string path;
    std::unique_ptr<FileReader> file;
    if (MapGamePath(engine, m.fileName, path)) file = engine.platform.openPlainFile(path);
    if (!file) {
        why = "the file cannot be opened as a plain file";
        return -2;
    }
    auto decoder = std::make_unique<MovieDecoder>();
    // On failure `why` holds the decoder's message.
    if (!decoder->open(std::move(file), MovieLimits{}, true, why)) return -2;
    pb.player = std::make_unique<MoviePlayer>(std::move(decoder));
    // Headless runs use the frame-counted clock, so the pictures are the same on every run.
    pb.lockstep = engine.platform.headless();
    // Clearing canvasReady makes PrepareCanvas build a new canvas and set the player's target
    // size.
    pb.canvasReady = false;
    pb.noPictureNoted = false;
    PrepareCanvas(engine, pb);

    Mixer* mixer = ActiveMixer(engine);
    const MovieInfo& info = pb.player->info();
    // Sound is decoded only when there is a mixer and an audio stream; otherwise the player
    // ignores audio packets.
    const bool audio = mixer && info.hasAudio;
    pb.player->start(pb.lockstep, audio, &RealTicks, &engine.platform);
    pb.lastTick = engine.core.tickCounter;
    pb.clockNs = 0;
    pb.clockRemainder = 0;
    // The lockstep clock runs at once. The real-time clock waits in MovieTick until the player is
    // primed.
    pb.clockRunning = pb.lockstep;
    pb.openedTicks = engine.platform.ticks();
    if (audio) {
        // Lockstep: the sound starts at this frame's time, as a sound started now would.
        MixUpToNow(engine);
        // The voice pulls from `pb` itself, through MoviePlayback::pull.
        pb.voice = mixer->createStreamVoice(pb);
        mixer->setVolume(*pb.voice, VolumeOfLevel(m.volume));
        // In real time the voice starts in MovieTick, together with the clock.
        if (pb.lockstep) mixer->play(*pb.voice);
    }
    m.playing = true;
    ++pb.moviesStarted;
    Trace(engine, "movie: %s (%s; video %s %dx%d at %.3f per second, sound %s), drawn at %d,%d %dx%d of %dx%d; player setting %d",
          Cp932ToUtf8(m.fileName), info.container, info.hasVideo ? info.videoCodec : "none", info.width, info.height,
          info.frameRate, audio ? info.audioCodec : (info.hasAudio ? "not played (no sound output)" : "none"),
          pb.rect.x, pb.rect.y, pb.rect.width, pb.rect.height, pb.canvasWidth, pb.canvasHeight,
          static_cast<int>(engine.files.settings.moviePlayer));
    return 0;
}

void StopMovie(Engine& engine) {
    MoviePlayback* pb = engine.moviePlayback.get();
    const bool wasPlaying = engine.movie.playing;
    // Cleared first, so the drawing gate (MovieSuppressesDrawing) opens even when there is no
    // playback object.
    engine.movie.playing = false;
    if (!pb) return;
    if (pb->voice) {
        MixUpToNow(engine);  // the sound up to this frame's time is heard
        ReleaseVoice(engine, *pb);
    }
    // Destroying the player stops and joins its threads.
    pb->player.reset();
    // The engine's layers are presented whole again over the area the movie covered.
    if (wasPlaying || pb->canvasReady) RequestWholePresent(engine, 0);
    pb->canvasReady = false;
    pb->dirty = pb->presentAll = false;
}

void ApplyMovieVolume(Engine& engine) {
    MoviePlayback* pb = engine.moviePlayback.get();
    Mixer* mixer = ActiveMixer(engine);
    if (!pb || !pb->voice || !mixer) return;
    MixUpToNow(engine);
    mixer->setVolume(*pb->voice, VolumeOfLevel(engine.movie.volume));
}

void MovieTick(Engine& engine) {
    MoviePlayback* pb = engine.moviePlayback.get();
    if (!pb || !pb->player || !engine.movie.playing) return;
    MoviePlayer& player = *pb->player;
    if (pb->lockstep) {
        // (k - start frame) x the frame period, exactly: the remainder carries from frame to frame.
        const int64_t fps = std::max<int32_t>(engine.core.framesPerSecond, 1);
        // One step per elapsed tick. At 60 fps the steps are 16666666 ns (remainder 40), then
        // 16666667 (remainder 20), then 16666667 (remainder 0): 50000000 ns after 3 frames,
        // exactly 3/60 s.
        for (; pb->lastTick < engine.core.tickCounter; ++pb->lastTick) {
            const int64_t total = kNs + pb->clockRemainder;
            pb->clockNs += total / fps;
            pb->clockRemainder = total % fps;
        }
    } else {
        // Unsigned millisecond differences stay right when the tick counter wraps.
        const uint32_t now = engine.platform.ticks();
        if (!pb->clockRunning) {
            // Waits until the first picture and some sound are ready, or until kPrimeLimitMs have
            // passed since opening.
            if (!player.primed() && now - pb->openedTicks < kPrimeLimitMs) return;
            pb->clockRunning = true;
            pb->startTicks = now;
            Mixer* mixer = ActiveMixer(engine);
            // The sound starts at the same moment as the clock, so both begin at movie time 0.
            if (pb->voice && mixer) mixer->play(*pb->voice);
        }
        pb->clockNs = static_cast<int64_t>(now - pb->startTicks) * 1'000'000;
        // The video thread uses this clock to find late pictures.
        player.setClock(pb->clockNs);
    }
    // In lockstep this can wait for the threads, so the decision does not depend on how fast they
    // run.
    if (player.finished(pb->clockNs)) {
        // The end of every stream: the completion event clears moviePlaying.
        TraceEnd(engine, *pb, "ended");
        StopMovie(engine);
        return;
    }
    // Called every tick so that a change in window size rebuilds the canvas.
    PrepareCanvas(engine, *pb);
    // The picture goes back to the player's free ring once it is copied.
    if (MoviePicture* picture = player.takePicture(pb->clockNs)) {
        DrawPicture(*pb, *picture);
        player.releasePicture(picture);
    }
}

bool MovieSuppressesDrawing(Engine& engine) { return engine.movie.playing; }

int PresentMovie(Engine& engine) {
    MoviePlayback* pb = engine.moviePlayback.get();
    // Nothing is presented without a canvas, a playing movie and a created window 0.
    if (!pb || !pb->canvasReady || !engine.movie.playing || !engine.windows.records[0].created) return 0;
    // Nothing changed since the last present.
    if (!pb->presentAll && !pb->dirty) return 0;
    const FrameView view{pb->canvas.data(), pb->canvasWidth, pb->canvasHeight, pb->canvasWidth * 4};
    bool ok = true;
    if (pb->presentAll) {
        ok = engine.platform.present(0, view);
        engine.graphics.stats.pixelsPresented += static_cast<uint64_t>(pb->canvasWidth) * static_cast<uint64_t>(pb->canvasHeight);
    } else {
        // Only the part of the movie inside the canvas is presented and counted.
        const PresentRect r = VisibleRect(*pb);
        if (r.width > 0) ok = engine.platform.presentArea(0, view, r.x, r.y, r.width, r.height);
        engine.graphics.stats.pixelsPresented += static_cast<uint64_t>(r.width) * static_cast<uint64_t>(r.height);
    }
    pb->presentAll = pb->dirty = false;
    // 1 when the platform fails to present.
    return ok ? 0 : 1;
}

void ReleaseMovies(Engine& engine) {
    if (MoviePlayback* pb = engine.moviePlayback.get()) {
        // Traced only if a movie was still playing; StopMovie runs in any case before the object
        // is destroyed.
        if (engine.movie.playing) TraceEnd(engine, *pb, "released at shutdown");
        StopMovie(engine);
    }
    engine.moviePlayback.reset();
}

}  // namespace kr
