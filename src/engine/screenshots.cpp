/*
 * Writes PNG captures of window 0: one at exit to a given path, and others at frame numbers chosen
 * on the command line, named by frame inside a folder. ParseFrameList builds the sorted list that
 * WriteScheduledScreenshots searches after each frame against the tick counter. At exit,
 * ReportMissedScreenshots names the listed frames the run never reached.
 */
#include "engine/screenshots.h"

#include <algorithm>
#include <charconv>

#include "engine/engine.h"
#include "graphics/picture_save.h"
#include "core/forbidden.h"

namespace kr {

bool WriteScreenshot(Engine& engine, const std::string& path) {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    if (!engine.platform.captureWindow(0, pixels, width, height)) {
        engine.platform.writeStandardError("krengine: no frame was presented; no screenshot written to " + path + "\n");
        return false;
    }
    // The row stride is width * 4, four bytes a pixel.
    if (SavePng(engine.platform, path, pixels.data(), width, height, width * 4, true)) return true;
    engine.platform.writeStandardError("krengine: cannot write the screenshot " + path + "\n");
    return false;
}

std::string ScheduledScreenshotPath(const std::string& dir, uint64_t frame) {
    std::string digits = std::to_string(frame);
    // Pads to six digits: frame 30 becomes "frame-000030.png", while frame 1234567 keeps all seven
    // digits.
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return path + "frame-" + digits + ".png";
}

void WriteScheduledScreenshots(Engine& engine) {
    const std::vector<uint64_t>& frames = engine.options.screenshotFrames;
    const uint64_t now = engine.core.tickCounter;
    // binary_search relies on the ascending, duplicate-free list ParseFrameList leaves, so a frame
    // writes at most one file.
    if (std::binary_search(frames.begin(), frames.end(), now))
        (void)WriteScreenshot(engine, ScheduledScreenshotPath(engine.options.screenshotDir, now));  // reports its failure
}

void ReportMissedScreenshots(Engine& engine) {
    for (uint64_t frame : engine.options.screenshotFrames) {
        // Frames at or below the counter were reached; each later one gets its own line.
        if (frame <= engine.core.tickCounter) continue;
        engine.platform.writeStandardError("krengine: the game ended at frame " + std::to_string(engine.core.tickCounter) +
                                           "; no screenshot of frame " + std::to_string(frame) + "\n");
    }
}

bool ParseFrameList(const std::string& text, std::vector<uint64_t>& frames) {
    frames.clear();
    size_t at = 0;
    // The test is at <= size so that the part after the last comma is parsed too. For "30,45", at
    // ends at size + 1. An empty part, as in ",," or a trailing comma, has no digits and fails.
    while (at <= text.size()) {
        size_t comma = std::min(text.find(',', at), text.size());
        uint64_t n = 0;
        auto r = std::from_chars(text.data() + at, text.data() + comma, n);
        if (r.ec != std::errc() || r.ptr != text.data() + comma || n == 0) return false;
        frames.push_back(n);
        at = comma + 1;
    }
    // Sorting and dropping duplicates turns "60,30,30" into 30, 60.
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return !frames.empty();
}

}  // namespace kr
