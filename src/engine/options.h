#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "platform/host.h"

namespace kr {

// What the krengine command line asks for.
struct EngineOptions {
    std::string gameDir;          // host path; empty: the default rule
    bool headless = false;
    int64_t frames = -1;          // run this many frames, then end normally
    std::string screenshotPath;   // PNG of window 0's last presented frame at exit
    std::vector<uint64_t> screenshotFrames;  // frames written as PNG, ascending
    std::string screenshotDir;    // where those go, as frame-NNNNNN.png
    std::string tracePath;        // diagnostic trace
    std::string inputPath;        // scripted input (headless)
    std::string dumpVarsPath;     // script variables as JSON at exit
    std::string audioOutPath;     // mixed sound output (headless)
    std::optional<LocalTime> startDate;  // virtual start date (headless); empty: the default
    std::vector<std::string> gameArgs;  // words passed to the game (command-line words 1..8)
    bool fullScreen = false;      // start in full screen
    std::string scaling;          // full-screen scaling: fit, fill, stretch or none
    bool integerScale = false;    // scale by whole multiples only
    bool nearest = false;         // nearest-neighbour scaling instead of bilinear
    bool showHelp = false;
};

// Parses argv; `host` tells a game folder from a /switch. Returns an empty string on success,
// else the message for the user.
std::string ParseCommandLine(HostServices& host, int argc, const char* const* argv, EngineOptions& options);
const char* CommandLineHelp();

}  // namespace kr
