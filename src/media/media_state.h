#pragma once
// The media subsystem's part of the engine context, held by pointer so that the engine
// context does not depend on the sound engine's or the movie player's inner types.
#include <memory>

namespace kr {

struct SoundSystem;
struct SoundSystemDeleter {
    void operator()(SoundSystem* sound) const;
};
using SoundSystemPtr = std::unique_ptr<SoundSystem, SoundSystemDeleter>;

struct MoviePlayback;
struct MoviePlaybackDeleter {
    void operator()(MoviePlayback* playback) const;
};
using MoviePlaybackPtr = std::unique_ptr<MoviePlayback, MoviePlaybackDeleter>;

}  // namespace kr
