#pragma once
// Game files by their game-relative names (Shift-JIS, '\' separators).
#include <cstdint>
#include <string_view>
#include <vector>

namespace kr {

struct Engine;

// Finds `name` in the engine's sources and reads it whole into `out`. Returns 0, or a
// negative value after reporting the numbered error (104060 not found, 104010 unreadable).
int loadEngineFile(Engine& engine, std::string_view name, std::vector<uint8_t>& out);

// True when some source has `name` (no error is reported).
bool gameFileExists(Engine& engine, std::string_view name);

}  // namespace kr
