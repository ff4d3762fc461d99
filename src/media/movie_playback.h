#pragma once
// The engine's side of a playing movie: the FFmpeg player, its sound as a voice
// of the mixer, its clock, and the movie drawn into window 0's presented picture.
//
// The picture: when a movie starts, a copy of the picture window 0 last presented (the
// canvas); each new movie picture is written into the movie's rectangle mapped onto it (the
// window's screen mapping, the picture stretched to the rectangle) and presented. The engine's own
// drawing stays shut (the drawing gate) until the movie ends, is stopped or closed; then the
// whole picture is presented again from the layers, whose changes were kept meanwhile.
//
// The clock: a headless run counts frames, (k - start frame) x the frame period, so that a run
// gives the same pictures every time; a window counts real milliseconds from the moment the
// first picture and some sound are ready.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/media_state.h"
#include "media/movie_player.h"
#include "media/sound_mixer.h"
#include "platform/platform.h"

namespace kr {

struct Engine;

struct MoviePlayback final : MixerStream {
    explicit MoviePlayback(Engine& engine) : engine(engine) {}
    ~MoviePlayback() override;
    size_t pull(int16_t* out, size_t frames) override;

    Engine& engine;
    std::unique_ptr<MoviePlayer> player;
    std::shared_ptr<Voice> voice;  // in the sound engine's mixer, while a movie with sound plays
    bool lockstep = true;

    // Clock.
    bool clockRunning = false;   // real time: primed and started
    uint32_t openedTicks = 0;    // real time: when the movie was opened
    uint32_t startTicks = 0;     // real time: when the clock started
    uint64_t lastTick = 0;       // lockstep: the frame the clock last moved at
    int64_t clockNs = 0;
    int64_t clockRemainder = 0;  // lockstep: nanoseconds x frames-per-second not yet counted

    // The picture: a copy of window 0's presented picture with the movie drawn into it.
    std::vector<uint8_t> canvas;
    int32_t canvasWidth = 0, canvasHeight = 0;
    bool canvasReady = false;
    PresentRect rect;       // the movie's rectangle mapped onto the canvas (may reach outside)
    bool presentAll = false;  // the canvas was made afresh: present it whole
    bool dirty = false;       // the movie's area changed since the last present
    bool noPictureNoted = false;

    // Totals of the run, for the trace and the benchmark.
    uint64_t moviesStarted = 0;
};

// MOVIE PLAY=1: releases any movie, opens the stored file, starts the player
// and its sound, maps the rectangle. 0 on success (moviePlaying set), -1 when no name is stored,
// -2 for any other failure (`why` says what, in English).
int StartMovie(Engine& engine, std::string& why);
// Releases the player and its sound; the name, rectangle and volume stay. When a movie was
// playing, moviePlaying is cleared and the drawing gate reopens (the whole picture is presented
// from the layers at the next frame).
void StopMovie(Engine& engine);
// The stored volume applied to a playing movie's sound (gain as for sounds).
void ApplyMovieVolume(Engine& engine);
// True when the game name `name` is a plain file in the game folder that can be opened for
// reading (not a folder, a device or a pipe).
bool MovieFileOpens(Engine& engine, std::string_view name);

}  // namespace kr
