// Start-up and shutdown steps of fonts and message text.
#include "engine/engine.h"
#include "engine/subsystems.h"
#include "text/glyph.h"
#include "text/message_text.h"
#include "core/forbidden.h"

namespace kr {

// Resets the record, its text bytes and codes, and the typing state, then empties the buffers. It
// also registers ForgetMessageLayer so graphics can drop the target layer when it is deleted.
void InitMessageText(Engine& engine) {
    *engine.text.message = MessageText{};
    engine.core.messageText.clear();
    engine.core.messageCodes.clear();
    engine.text.showAll = false;
    engine.text.lastDue = 0;
    ClearMessage(engine);
    engine.graphics.forgetMessageLayer = &ForgetMessageLayer;
}

void InitFonts(Engine& engine) { BuildFaceList(engine); }

void ReleaseTextSlots(Engine& engine) { ReleaseFonts(engine); }

}  // namespace kr
