#pragma once
#include <string>

namespace kr {

struct Engine;

// Shows the numbered-error dialog with `message` (Shift-JIS). Headless runs have no dialog:
// the report has already gone to standard error and the trace.
void ShowErrorDialog(Engine& engine, int number, const std::string& message);

}  // namespace kr
