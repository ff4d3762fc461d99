#pragma once
// Frames written as PNG files: the last presented one (--screenshot) and those presented at
// chosen frame numbers (--screenshot-at with --screenshot-dir).
#include <cstdint>
#include <string>
#include <vector>

namespace kr {

struct Engine;

// Window 0's last presented frame into `path`; false, with a message on standard error, when
// there is none or it cannot be written.
[[nodiscard]] bool WriteScreenshot(Engine& engine, const std::string& path);

// In the frame tick, after presenting: when this frame's number is one of the chosen ones,
// writes DIR/frame-NNNNNN.png.
void WriteScheduledScreenshots(Engine& engine);

// At exit: names the chosen frames that the run ended before.
void ReportMissedScreenshots(Engine& engine);

// "30,45,60" into ascending frame numbers (1 and up, each once). False for anything else.
[[nodiscard]] bool ParseFrameList(const std::string& text, std::vector<uint64_t>& frames);

// DIR/frame-000030.png for frame 30.
std::string ScheduledScreenshotPath(const std::string& dir, uint64_t frame);

}  // namespace kr
