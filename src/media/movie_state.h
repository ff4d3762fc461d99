#pragma once
// The movie state that scripts read: whether a movie plays, its rectangle in game-screen
// pixels and its volume. Nothing plays movies yet, so it keeps its start values.
#include <cstdint>

namespace kr {

struct MovieState {
    bool playing = false;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t volume = 256;  // 0 to 256
};

}  // namespace kr
