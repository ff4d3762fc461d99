#pragma once
// krcom: the script compiler. Reads a project file and script sources and writes the
// compiled game files under OUT_DIR/krbin.
#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vm/config.h"

namespace krcom {

namespace fs = std::filesystem;

// --- diagnostics -----------------------------------------------------------------------
// Errors and warnings as "file:line:column: error: message", written as they arise.
class Diagnostics {
public:
    explicit Diagnostics(std::ostream& out) : out_(out) {}
    void error(const std::string& file, int line, int column, const std::string& message);
    void warning(const std::string& file, int line, int column, const std::string& message);
    int errors() const { return errors_; }
    int warnings() const { return warnings_; }

private:
    std::ostream& out_;
    int errors_ = 0, warnings_ = 0;
};

// --- project file ----------------------------------------------------------------------
struct Project {
    kr::EngineConfig config;
    fs::path folder;                  // the project file's folder: script names are relative to it
    std::vector<fs::path> scripts;    // from the `scripts` key, in order
};
bool ReadProject(const fs::path& path, Project& project, Diagnostics& diag);

// --- sources ---------------------------------------------------------------------------
struct SourceFile {
    std::string displayName;          // as given, for diagnostics
    std::string listName;             // Shift-JIS name written to the script list ('\' separators)
    std::vector<std::string> lines;   // Shift-JIS, without line ends
};
// Reads a UTF-8 (with or without BOM) or Shift-JIS source and converts it to Shift-JIS.
bool ReadSource(const fs::path& path, const std::string& displayName, const std::string& listName,
                SourceFile& out, Diagnostics& diag);

// --- the compiled game -----------------------------------------------------------------
struct CompiledArg {
    uint8_t id = 0;
    uint8_t type = 1;
    uint8_t op = 0;
    bool isTarget = false;     // the length field holds an instruction index
    uint32_t target = 0;
    std::vector<uint8_t> expr;
};
struct CompiledInstruction {
    uint8_t command = 0;
    std::vector<CompiledArg> args;
    uint32_t line = 0;
};
struct CompiledScript {
    std::string listName;      // Shift-JIS
    uint32_t lineCount = 0;    // the per-entry value of the script list
    std::vector<CompiledInstruction> code;
};
struct CompiledVariable {
    int8_t scope = 1;          // 1 global, 2 local
    uint16_t script = 0;
    uint16_t number = 0;
    uint8_t type = 1;
    std::vector<uint32_t> dims;
    int64_t initInt = 0;
    double initFloat = 0;
    std::vector<uint8_t> initText;
    std::string name;          // as declared (Shift-JIS); empty for system variables
};
struct CompiledLabel {
    std::string name;          // Shift-JIS
    uint32_t instructionIndex = 0;
    uint16_t script = 0;
    uint8_t conditionDepth = 0;
    uint8_t loopDepth = 0;
};
struct CompiledGame {
    kr::EngineConfig config;
    std::vector<CompiledScript> scripts;
    std::vector<CompiledVariable> variables;  // system variables first, then the script's own
    std::vector<CompiledLabel> labels;        // in source order
    uint32_t highestVariable = 999;
    uint32_t scriptVariableCount = 0;
};

// Compiles the sources (script n = sources[n]) into `game` (config is left alone).
// Returns false when an error was reported.
bool Compile(const std::vector<SourceFile>& sources, CompiledGame& game, Diagnostics& diag);

// --- output ----------------------------------------------------------------------------
// Every file of the compiled game: (name under krbin, bytes).
std::vector<std::pair<std::string, std::string>> BuildGameFiles(const CompiledGame& game);

// The symbol file written beside krbin: one line per script variable, tab-separated, UTF-8:
// number, type (int, float or text), name, and for a local the script that declares it.
// The engine reads it, when present, to name variables in --dump-vars.
inline constexpr const char* kSymbolFileName = "krsym.txt";
std::string BuildSymbolFile(const CompiledGame& game);

// Prints every compiled file of GAME_DIR/krbin as text. Returns 0, or 1 when a file is
// missing or damaged (what could be read is still printed).
int DumpGame(const fs::path& gameDir, std::ostream& out);

// Prints the Markdown table of every command and whether the engine carries it out.
void ListCommands(std::ostream& out);

// --- text helpers ----------------------------------------------------------------------
// The `M` token bytes for a Shift-JIS text (delimiter chosen so that it does not occur).
void EmitTextToken(std::vector<uint8_t>& out, const std::string& text);
void EmitIntToken(std::vector<uint8_t>& out, int64_t value);
void EmitFloatToken(std::vector<uint8_t>& out, double value);

}  // namespace krcom
