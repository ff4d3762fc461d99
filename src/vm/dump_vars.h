#pragma once
// The script variables as JSON, for `krengine --dump-vars` and the end-to-end tests:
//   {"1000": {"type": "int", "dims": [], "values": [5]}, ...}
// Every declared variable numbered 1000 and up, in number order. "type" is "int", "float" or
// "text"; "dims" the dimension sizes ([] for a plain variable); "values" the elements in flat
// index order. Floats are written in the shortest form that reads back to the same double (a
// non-finite one as the string "NaN", "Infinity" or "-Infinity"); texts are converted from
// Shift-JIS to UTF-8 and escaped.
// When the game folder holds krcom's symbol file (krsym.txt), each entry also carries the
// variable's "name" and, for a local, its "script"; the keys and other fields stay the same.
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

namespace kr {

struct Engine;

// One line of the symbol file: number, type, name, declaring script (locals), tab-separated,
// UTF-8. Lines that do not have that shape are skipped.
struct VariableSymbol {
    std::string name;    // UTF-8
    std::string script;  // UTF-8; empty for a global
};
using VariableSymbols = std::map<uint32_t, VariableSymbol>;
VariableSymbols ParseSymbolFile(std::string_view text);

void WriteVariablesJson(const Engine& engine, std::ostream& out, const VariableSymbols& symbols = {});
// Writes the file at host path `path` (UTF-8), with the names of the game's symbol file when it
// has one. Returns 0, or -1 when it cannot be written.
[[nodiscard]] int DumpVariablesJson(Engine& engine, const std::string& path);

}  // namespace kr
