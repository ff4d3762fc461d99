// Input, menus and screen-mode steps of the frame tick (not built yet: no input is read).
#include "core/engine.h"
#include "core/subsystems.h"

namespace kr {

void InputSnapshot(Engine&) {}
void UpdateInput(Engine&) {}
void EnumerateJoysticks(Engine&) {}
void CreateMenuBarWindow(Engine&) {}
void MenuBarCheck(Engine&) {}
int TrackPopupMenu(Engine&, uint8_t, int32_t, int32_t) { return 0; }
void DestroyMenus(Engine&) {}
void LeaveFullScreen(Engine&) {}
void WindowMaintenance(Engine&) {}

}  // namespace kr
