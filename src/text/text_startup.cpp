// Start-up and shutdown steps of fonts and message text (not built yet).
#include "engine/engine.h"
#include "engine/subsystems.h"
#include "core/forbidden.h"

namespace kr {

void InitMessageText(Engine&) {}
void InitFonts(Engine&) {}
void ReleaseTextSlots(Engine&) {}

}  // namespace kr
