#pragma once
// Numbered errors: texts from krbin\kre.kbn or built in, the script location, the
// error dialog shown once, and the stop that ends the game.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"

namespace kr {

struct Engine;

struct ErrorState {
    std::string dialogTitle = "KIRUNE Debug Info.";
    // Location of the last report with a script location (for the editor button).
    std::string errorFile;
    bool hasErrorFile = false;
    int errorLine = 1;
    bool errorShown = false;
    // Set by the first report with stop; the process then exits with code 2.
    bool stopReported = false;
    int firstStopNumber = 0;

    // Error texts of krbin\kre.kbn: the file stays loaded and the texts point into it.
    std::vector<uint8_t> textFile;
    std::array<uint32_t, 256> numbers{};
    std::array<std::string_view, 256> texts{};
    int textCount = 0;

    // Supplied by the script VM: the current task's source file name (Shift-JIS) and line.
    // Returns false when no task is current.
    std::function<bool(std::string& file, int& line)> currentLocation;
};

// Text of error `number` (Shift-JIS): krbin\kre.kbn, else the built-in text, else the
// internal-error text.
std::string ErrorText(const ErrorState& errors, int number);

// Report an error. Both return -1 so that `return EngineError(...)` reads naturally.
int ReportError(Engine& engine, int number, bool stop, bool withLocation, std::span<const FormatArg> args);
inline int EngineError(Engine& engine, int number, bool stop, std::initializer_list<FormatArg> args = {}) {
    return ReportError(engine, number, stop, false, {args.begin(), args.size()});
}
inline int ScriptError(Engine& engine, int number, bool stop, std::initializer_list<FormatArg> args = {}) {
    return ReportError(engine, number, stop, true, {args.begin(), args.size()});
}

// A message box (UTF-8 texts) that ends the run as a stopping error does, for the few failures
// that the engine reports with a plain message instead of a numbered error.
void ShowStopMessage(Engine& engine, std::string_view captionUtf8, std::string_view textUtf8);

// Parses krbin\kre.kbn into `errors` (the file is kept). Returns 0, or -1 when the
// file is malformed (nothing is taken then).
int ParseErrorTexts(ErrorState& errors, std::vector<uint8_t> file);
// Loads krbin\kre.kbn through the engine's file access; reports and returns -1 on failure.
int LoadErrorTexts(Engine& engine);

}  // namespace kr
