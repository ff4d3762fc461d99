#pragma once
// The engine's message box in an SDL window of its own (see message_box_window.h).
#include "platform/message_box_window.h"

struct SDL_Window;

namespace kr {

// Shows the box modal for `owner` (may be null) until a button is chosen; returns its index,
// or -1 when the window cannot be made. Call on the thread that runs SDL's video.
int RunSdlMessageBox(SDL_Window* owner, MessageBoxFont& font, const MessageBoxContent& content);

}  // namespace kr
