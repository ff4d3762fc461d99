#pragma once
// Opening and running programs for FILEOP OPEN and RUN: an executable of the game's folders
// with an argument vector, a document or web address through the desktop's handler. A headless
// run starts nothing and writes what it would start to the trace.
#include <string>
#include <string_view>
#include <vector>

namespace kr {

struct Engine;

struct LaunchRequest {
    std::string_view verb;   // "OPEN" or "RUN", for the trace
    std::string target;      // FILE as the script gave it (Shift-JIS)
    std::string hostPath;    // FILE mapped by the script path rule (unused for a web address)
    bool isUrl = false;      // FILE is a web or mail address
    std::string parameters;  // PARAM (Shift-JIS)
    bool wait = false;       // RUN: wait until the program ends
};

// True for a web or mail address ("http://", "https://", "mailto:", any case).
bool IsUrl(std::string_view text);

// The words of a parameter text as an argument vector: blanks separate words, double quotes
// group blanks into a word and are removed, a backslash before a double quote makes it a
// plain character. Nothing else is interpreted.
std::vector<std::string> SplitParameters(std::string_view text);

// Starts the request's target: an executable file with SplitParameters(parameters), anything
// else through the desktop's handler. RUN then waits for it, keeping the window's events
// pumped (no frame is drawn meanwhile). Starting nothing is no error: returns 0.
[[nodiscard]] int LaunchProgram(Engine& engine, const LaunchRequest& request);

}  // namespace kr
