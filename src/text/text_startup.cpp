// Start-up and shutdown steps of fonts and message text (not built yet).
#include "core/engine.h"
#include "core/subsystems.h"
#include "core/forbidden.h"

namespace kr {

void InitMessageText(Engine&) {}
void InitFonts(Engine&) {}
void ReleaseTextSlots(Engine&) {}

}  // namespace kr
