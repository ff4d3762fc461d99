// Start-up and shutdown steps of movies (not built yet). Sound starts in sound_engine.cpp.
#include "engine/engine.h"
#include "engine/subsystems.h"
#include "core/forbidden.h"

namespace kr {

bool MovieSuppressesDrawing(Engine&) { return false; }
void ReleaseMovies(Engine&) {}

}  // namespace kr
