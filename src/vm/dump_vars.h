#pragma once
// The script variables as JSON, for `krengine --dump-vars` and the end-to-end tests:
//   {"1000": {"type": "int", "dims": [], "values": [5]}, ...}
// Every declared variable numbered 1000 and up, in number order. "type" is "int", "float" or
// "text"; "dims" the dimension sizes ([] for a plain variable); "values" the elements in flat
// index order. Floats are written in the shortest form that reads back to the same double (a
// non-finite one as the string "NaN", "Infinity" or "-Infinity"); texts are converted from
// Shift-JIS to UTF-8 and escaped.
#include <ostream>
#include <string>

namespace kr {

struct Engine;

void WriteVariablesJson(const Engine& engine, std::ostream& out);
// Writes the file at host path `path` (UTF-8). Returns 0, or -1 when it cannot be written.
[[nodiscard]] int DumpVariablesJson(const Engine& engine, const std::string& path);

}  // namespace kr
