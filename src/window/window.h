#pragma once
// The four window records; window 0 is the main window. This is the engine's side of the
// windows: the host window itself is the Platform backend's.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kr {

struct TreeItem;

struct WindowRecord {
    int32_t index = 0;
    int32_t x = 0, y = 0;
    int32_t clientWidth = 0, clientHeight = 0;
    uint8_t showOnFirstFrame = 0;
    bool created = false;
    uint8_t closeMode = 1;  // 0 report only, 1 ask, 2 close and quit, 3 close without quitting
    bool maximiseAllowed = false, minimiseAllowed = true;
    std::string title;  // Shift-JIS
    TreeItem* rootLayer = nullptr;
    std::string menuName;
    bool active = false;
    int32_t cursorX = 0, cursorY = 0;
};

struct WindowState {
    std::array<WindowRecord, 4> records;
    bool allocated = false;
    int32_t configuredWidth = 0, configuredHeight = 0;
    // Window 0's pixel buffer: width x (height + 1) rows of 4 bytes plus 4 spare bytes.
    std::vector<uint8_t> screenBuffer;
    int32_t screenWidth = 0, screenHeight = 0;
    // Window requests reported to scripts, as bytes that scripts may overwrite: a close
    // request (1, close mode 0); window number + 1 of a maximise, a minimise and a title-bar
    // double-click.
    uint8_t closeClicked = 0;
    uint8_t maxClicked = 0, minClicked = 0, titleDoubleClicked = 0;
    // The identifier of the last menu command the main window received.
    int64_t lastMenuCommand = 0;

    // Screen modes of the main window.
    bool fullScreen = false;
    bool maximised = false;
    ScalingMode fullScreenScaling = ScalingMode::Fit;
    bool integerScale = false;
    bool smoothScaling = true;  // bilinear; nearest neighbour when off
    // Files dropped on a window: the list of the last drop (host paths, Shift-JIS).
    std::vector<std::string> dropFiles;
    std::vector<std::string> dropPending;
    // The count scripts see: the size of the last drop, unless a script assigned another.
    int32_t dropCount = 0;
};

}  // namespace kr
