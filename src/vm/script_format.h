#pragma once
// The compiled script files under krbin: layouts, validating parsers and the program masking.
// The parsers take the whole file as bytes and check every count, size, offset and number
// against it before use; the engine's loaders, `krcom --dump` and the fuzz targets share them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/commands.h"
#include "lang/error_catalogue.h"
#include "lang/keys.h"

namespace kr {

constexpr uint32_t kScriptFormatVersion = 474;       // krbin\krt.kbn and the FORMATVERSION variable
constexpr int kCommandSlotCount = lang::kCommandSlots;
constexpr int kMaxDimensions = 8;
constexpr int kMaxArgumentIds = static_cast<int>(lang::kMaxArguments);
constexpr int kMaxArgumentsPerInstruction = 103;     // bound positions run 1 to 103
constexpr uint32_t kResolvedLabelBase = 0x10000000;  // jump length field: label index + this
constexpr int kErrnoTextCount = lang::kErrnoTextCount;
constexpr size_t kKeyCodeTableSize = lang::kKeyCodeTableSize;
constexpr uint32_t kMaxVariableNumber = 0xFFFF;      // variable numbers are 16-bit everywhere
constexpr uint32_t kMaxScriptCount = 0x10000;        // script numbers are 16-bit
constexpr size_t kMaxTextValue = 4095;               // longest text an evaluation holds

// Numbered errors of the loaders. The numbers named by the formats are used where they apply;
// any other structural fault of a compiled file reports kDamagedCompiledFile with the file
// name and a short description.
constexpr int kDamagedCompiledFile = 901050;

// Expression types of an argument record: how the evaluator computes it.
enum ExprType : uint8_t {
    kExprInt = 1,        // integer arithmetic
    kExprFloat = 2,      // floating-point arithmetic
    kExprText = 3,       // a text, numbers inside it are integers
    kExprTextFloat = 4,  // a text, numbers inside it are floating point
};

// The 12-byte argument record of section 2.
struct ArgumentRecord {
    uint8_t id = 0;    // argument id: position in the command's declaration
    uint8_t spare = 0;
    uint8_t type = 0;  // ExprType
    uint8_t op = 0;    // assignment operator written in the source (0 '=' ... 8 '^=')
    uint32_t length = 0;  // expression length, or a jump target / resolved label
    uint32_t offset = 0;  // expression offset in section 3
};
constexpr size_t kArgumentRecordSize = 12;

// The outcome of a parse: number 0 means success.
struct FormatError {
    int number = 0;
    std::string detail;  // ASCII description of what is wrong
    explicit operator bool() const { return number != 0; }
};

// --- krbin\krc.kbn ---------------------------------------------------------------------
struct ArgumentInfo {
    std::string_view name;
    uint8_t kind = 0;   // 0 integer, 1 text, 2 unevaluated, other: nothing evaluated
    uint8_t check = 0;  // range check 0 to lang::kLastRangeCheck
};
struct CommandInfo {
    std::string_view name;
    std::vector<ArgumentInfo> args;  // index = argument id
};
struct CommandDeclarationFile {
    std::vector<CommandInfo> commands;  // as many as the file declares
    std::array<std::string_view, kErrnoTextCount> errnoTexts{};
    std::array<uint8_t, kKeyCodeTableSize> keyCodes{};
};
// Views point into `file`, which must outlive the result.
[[nodiscard]] FormatError ParseCommandDeclarations(std::span<const uint8_t> file, CommandDeclarationFile& out);

// --- krbin\krt.kbn ---------------------------------------------------------------------
struct VariableCountFile {
    uint32_t highestVariable = 0;  // V: records 0 to V exist
    uint32_t scriptCount2 = 0;     // the count shown as VARCOUNT2
};
[[nodiscard]] FormatError ParseVariableCount(std::span<const uint8_t> file, VariableCountFile& out);

// --- krbin\krt_list.kbn ----------------------------------------------------------------
struct ScriptListEntry {
    uint32_t number = 0;
    std::string_view fileName;
    uint32_t value = 0;
};
struct ScriptList {
    std::vector<ScriptListEntry> entries;  // file order
    std::vector<std::string_view> names;   // by script number (empty when not listed)
};
[[nodiscard]] FormatError ParseScriptList(std::span<const uint8_t> file, ScriptList& out);

// --- krbin\krv.kbn ---------------------------------------------------------------------
struct VariableDeclaration {
    int8_t scope = 0;  // 1 global, 2 local to `script`
    uint16_t script = 0;
    uint16_t number = 0;
    uint8_t type = 0;  // 1 integer, 2 floating point, 3 text
    uint8_t dimCount = 0;
    std::array<uint32_t, kMaxDimensions> dims{};
    int64_t initInt = 0;
    double initFloat = 0;
    std::span<const uint8_t> initText;  // compiled text expression (type 3)
};
// `variableCount` is V + 1 of krbin\krt.kbn, `scriptCount` the script list's count.
[[nodiscard]] FormatError ParseVariableDeclarations(std::span<const uint8_t> file, uint32_t variableCount,
                                      uint32_t scriptCount, std::vector<VariableDeclaration>& out);

// --- krbin\krl.kbn ---------------------------------------------------------------------
struct LabelEntry {
    std::string name;
    uint32_t crc = 0;
    uint32_t instructionIndex = 0;
    uint16_t scriptNumber = 0;
    uint8_t conditionDepth = 0;
    uint8_t loopDepth = 0;
};
struct LabelTable {
    std::vector<LabelEntry> labels;
    std::array<uint32_t, 256> startIndex{};  // entry 0 forced to 0
};
[[nodiscard]] FormatError ParseLabels(std::span<const uint8_t> file, uint32_t scriptCount, LabelTable& out);
// Index of the label named `name`, or -1.
int FindLabelIn(const LabelTable& table, std::string_view name);

// --- krbin\krt%05d.kbn -----------------------------------------------------------------
using ScriptMaskKey = std::array<uint8_t, 4>;
// The key: CRC-32 of `text`, most significant byte first.
ScriptMaskKey MakeScriptMaskKey(std::string_view text);
// The key of this build (the text is the build setting KR_SCRIPT_KEY_TEXT).
ScriptMaskKey BuildScriptMaskKeyValue();
// XORs `bytes` with the key, restarting the key at the first byte.
void MaskSection(std::span<uint8_t> bytes, const ScriptMaskKey& key);

constexpr size_t kProgramHeaderSize = 32;

struct ProgramImage {
    uint32_t instructionCount = 0;
    std::vector<uint8_t> commands;       // command number per instruction
    std::vector<uint8_t> argCounts;      // argument count per instruction
    std::vector<uint32_t> firstArg;      // index into `args` of each instruction's first record
    std::vector<ArgumentRecord> args;    // section 2
    std::span<const uint8_t> expressions;  // section 3 (inside the unmasked file)
    std::vector<uint32_t> lines;         // section 4
};
// Unmasks sections 1 to 4 of `file` in place and checks the program: header sizes against
// the file, command numbers below 104, argument counts and ids against `commands` (the
// declarations of krbin\krc.kbn), expression types and ranges, jump targets. `expressions`
// points into `file`.
[[nodiscard]] FormatError ParseProgram(std::vector<uint8_t>& file, const ScriptMaskKey& key,
                         const std::vector<CommandInfo>& commands, ProgramImage& out);

// --- expression tokens -----------------------------------------------------------------
struct ExprToken {
    uint8_t op = 0;
    std::span<const uint8_t> operand;
};
// Steps through the tokens of an expression: opcode, 16-bit operand length N, N bytes.
class TokenReader {
public:
    explicit TokenReader(std::span<const uint8_t> expr) : expr_(expr) {}
    // False at the end, or when a token runs past the expression (then `truncated()`).
    bool next(ExprToken& token);
    bool truncated() const { return truncated_; }

private:
    std::span<const uint8_t> expr_;
    size_t pos_ = 0;
    bool truncated_ = false;
};

// Decodes the operand of an `M` token (delimiter, characters, delimiter) into `out`:
// `\\` a backslash, `\n` a line feed, `\t` a tab, a backslash before any other byte drops
// the backslash; double-byte characters are copied as pairs. The text is cut at the longest
// value an evaluation holds.
void DecodeTextLiteral(std::span<const uint8_t> operand, std::string& out);

}  // namespace kr
