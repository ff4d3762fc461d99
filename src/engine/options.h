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
    uint32_t timeoutMs = 0;       // wall-time limit of the run; 0: none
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

// Can the file an option names be created (or replaced)? Empty when it can, else the message
// for the user, naming the option and why: a folder, a missing folder, no right to write.
[[nodiscard]] std::string CheckOutputPath(HostServices& host, std::string_view option, const std::string& path);
// Can the file an option names be read? Empty when it can, else the message for the user.
[[nodiscard]] std::string CheckInputPath(HostServices& host, std::string_view option, const std::string& path);
// Every file the options name, checked before the run starts: the first problem, or empty.
[[nodiscard]] std::string CheckOptionPaths(HostServices& host, const EngineOptions& options);

}  // namespace kr
