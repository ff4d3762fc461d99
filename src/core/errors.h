#pragma once
// Numbered errors: texts from krbin\kre.kbn or built in, the script location, the report
// delivered once to the host (standard error, trace, dialog) and the stop that ends the game.
// The state knows nothing of the engine around it: the engine installs the hooks.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"

namespace kr {

struct ErrorState {
    std::string dialogTitle = "KIRUNE Debug Info.";
    // Location of the last report with a script location (for the editor button).
    std::string errorFile;
    bool hasErrorFile = false;
    int errorLine = 1;
    // Whether the report being delivered carries a script location (errorFile, errorLine).
    bool reportLocated = false;
    bool errorShown = false;
    // Set by the first report with stop; the process then exits with code 2.
    bool stopReported = false;
    int firstStopNumber = 0;

    // Error texts of krbin\kre.kbn: the file stays loaded and the texts point into it.
    std::vector<uint8_t> textFile;
    std::array<uint32_t, 256> numbers{};
    std::array<std::string_view, 256> texts{};
    int textCount = 0;

    // Texts used before (or without) krbin\kre.kbn, in Shift-JIS: the built-in catalogue, the
    // text for an unknown number and the location header (a format of file and line).
    std::vector<std::pair<int, std::string>> builtInTexts;
    std::string unknownNumberText;
    std::string locationFormat;

    // Supplied by the script VM: the current task's source file name (Shift-JIS) and line.
    // Returns false when no task is current.
    std::function<bool(std::string& file, int& line)> currentLocation;
    // Supplied by the engine: sets the stop of the run (called before delivery).
    std::function<void()> requestStop;
    // Supplied by the engine: hands a formatted report (Shift-JIS) to the host; `showDialog`
    // is true for the first report of the run only.
    std::function<void(int number, std::string_view message, bool showDialog)> deliver;
};

// Text of error `number` (Shift-JIS): krbin\kre.kbn, else the built-in text, else the
// unknown-number text.
[[nodiscard]] std::string ErrorText(const ErrorState& errors, int number);

// Report an error. All return -1 so that `return EngineError(...)` reads naturally.
int ReportError(ErrorState& errors, int number, bool stop, bool withLocation, std::span<const FormatArg> args);
inline int EngineError(ErrorState& errors, int number, bool stop, std::initializer_list<FormatArg> args = {}) {
    return ReportError(errors, number, stop, false, {args.begin(), args.size()});
}
inline int ScriptError(ErrorState& errors, int number, bool stop, std::initializer_list<FormatArg> args = {}) {
    return ReportError(errors, number, stop, true, {args.begin(), args.size()});
}

// Parses krbin\kre.kbn into `errors` (the file is kept). Returns 0, or -1 when the
// file is malformed (nothing is taken then).
[[nodiscard]] int ParseErrorTexts(ErrorState& errors, std::vector<uint8_t> file);

}  // namespace kr
