// Menus and window maintenance steps of the frame tick (not built yet).
#include "engine/engine.h"
#include "engine/subsystems.h"

namespace kr {

void CreateMenuBarWindow(Engine&) {}
void MenuBarCheck(Engine&) {}
int TrackPopupMenu(Engine&, uint8_t, int32_t, int32_t) { return 0; }
void DestroyMenus(Engine&) {}
void LeaveFullScreen(Engine&) {}
void WindowMaintenance(Engine&) {}

}  // namespace kr
