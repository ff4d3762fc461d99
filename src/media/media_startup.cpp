// Start-up and shutdown steps of sound and movies (not built yet: no device is opened).
#include "engine/engine.h"
#include "engine/subsystems.h"
#include "core/forbidden.h"

namespace kr {

int SoundProbe(Engine&) { return -1; }
int StartSound(Engine&) { return 0; }
void StopSound(Engine&) {}
bool MovieSuppressesDrawing(Engine&) { return false; }
void ReleaseMovies(Engine&) {}

}  // namespace kr
