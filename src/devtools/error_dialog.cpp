/*
 * Converts the error message and the engine's dialog title from Shift-JIS to UTF-8, then shows
 * them in an OK-only host error box; headless runs skip it.
 */
#include "devtools/error_dialog.h"

#include "engine/engine.h"
#include "platform/system.h"
#include "core/forbidden.h"

namespace kr {

// The error number is not shown in the box.
void ShowErrorDialog(Engine& engine, int /*number*/, const std::string& message) {
    if (engine.platform.headless()) return;
    engine.platform.messageBox(0, Cp932ToUtf8(engine.errors.dialogTitle), Cp932ToUtf8(message),
                               MessageBoxButtons::Ok, MessageBoxIcon::Error);
}

}  // namespace kr
