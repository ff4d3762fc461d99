#pragma once
// The movie and Flash state that scripts set and read (MOVIE, MOVIEGET, FLASH,
// FLASHGET). The player itself (FFmpeg, its threads, the picture drawn over the screen) is
// the media subsystem's MoviePlayback, held by pointer in the engine context.
#include <cstdint>
#include <string>

namespace kr {

struct MovieState {
    std::string fileName;  // lower-cased Shift-JIS game name; empty after MOVIESTOP
    bool playing = false;  // moviePlaying: the drawing gate is closed while it is set
    bool open = false;     // movieOpen of the media-control player; this player never sets it
    int32_t x = 0, y = 0, width = 0, height = 0;  // game-screen pixels
    int32_t volume = 256;  // 0 to 256
};

// Flash movies: no player exists on this platform. The state is kept all the same, so that
// FLASHGET answers as for a movie that never opened.
struct FlashState {
    std::string fileName;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int64_t userValue = 0;
    int32_t totalFrames = 0;
    bool open = false;
    bool cannotPlayReported = false;  // the once-per-run report that Flash cannot be played
};

}  // namespace kr
