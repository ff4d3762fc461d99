#pragma once
// Script variables: the variable table, declarations from krbin\krv.kbn, the read and store
// primitives every command uses, the store operators of assignments, and the cores of the
// declaration, assignment and variable-information commands.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lang/assign_ops.h"
#include "lang/commands.h"
#include "vm/expression.h"

namespace kr {

struct Engine;

enum VariableType : uint8_t {
    kVarUndeclared = 0,
    kVarInt = 1,
    kVarFloat = 2,
    kVarText = 3,
};

constexpr uint32_t kFirstScriptVariable = 1000;  // numbers below are system variables
constexpr int64_t kMaxElements = 4000000;
constexpr int kMaxVariableDimensions = 8;

// One variable: every number of the table has a record, undeclared (type 0, no elements) until a
// declaration gives it a type, dimensions and storage. The storage of its type always holds
// exactly elementCount elements; the other two are empty.
// Aligned to a power of two so that the table is indexed and sized by shifts.
struct alignas(128) VariableRecord {
    uint8_t type = kVarUndeclared;
    uint8_t dimCount = 0;
    std::array<uint32_t, kMaxVariableDimensions> dims{};
    int64_t elementCount = 0;
    std::vector<int64_t> ints;
    std::vector<double> floats;
    std::vector<std::string> texts;

    bool validIndex(int64_t i) const {
        return static_cast<uint64_t>(i) < static_cast<uint64_t>(elementCount);
    }
};

static_assert(sizeof(VariableRecord) == 128, "a record fills its alignment exactly");

// The flat index of the element that `count` subscripts name (row-major, missing ones 0); false
// when one lies outside its dimension or there are more subscripts than dimensions.
inline bool FlatIndex(const VariableRecord& rec, const int64_t* subscripts, int count, int64_t& index) {
    if (count > rec.dimCount) return false;
    index = 0;
    for (int j = 0; j < rec.dimCount; ++j) {
        const int64_t s = j < count ? subscripts[j] : 0;
        if (static_cast<uint64_t>(s) >= rec.dims[j]) return false;
        index = index * rec.dims[j] + s;
    }
    return true;
}

struct VariableStore {
    std::vector<VariableRecord> records;  // numbers 0 to V
    // Every number call-slot variable (PARAMINT, PARAMSET, RESULTFLOAT, STARTINT, ...) is declared
    // as its slots read: one dimension of at least 11 elements, of its field's type. Kept by every
    // change of a record's type or shape, so that slot reads need not look at the records.
    bool standardSlots = false;

    VariableRecord* find(uint32_t v) { return v < records.size() ? &records[v] : nullptr; }
    const VariableRecord* find(uint32_t v) const { return v < records.size() ? &records[v] : nullptr; }
};

// Dimension sizes as a declaration gives them (signed: 0 or less is refused).
struct Dimensions {
    uint8_t count = 0;
    std::array<int64_t, kMaxVariableDimensions> sizes{};
};

// Replaces the table by `count` undeclared records (V + 1 of krbin\krt.kbn).
void CreateVariableTable(Engine& engine, uint32_t count);
// The record of `v`, or null beyond the table.
VariableRecord* FindVariable(Engine& engine, uint32_t v);
const VariableRecord* FindVariable(const Engine& engine, uint32_t v);

// Applies the declarations of krbin\krv.kbn (engine.vm.variableDeclarations): scope -1 creates
// the table (engine.vm.variableCount records) and declares the globals, a script number declares
// that script's locals. Text initial values are evaluated in text mode 3. Returns 0, or -1 after
// the report of the first failing declaration.
[[nodiscard]] int InitVariables(Engine& engine, int scope);

// Declarations: check the sizes (101110 for a size of 0 or less, 101100 above 4,000,000
// elements), allocate (100010 when memory runs out) and only then replace the record's type,
// dimensions and storage, every element set to the value. Return 0 or -1 after the report.
[[nodiscard]] int DeclareInt(Engine& engine, uint32_t v, const Dimensions& dims, int64_t value);
[[nodiscard]] int DeclareFloat(Engine& engine, uint32_t v, const Dimensions& dims, double value);
[[nodiscard]] int DeclareText(Engine& engine, uint32_t v, const Dimensions& dims, std::string_view text);
// Gives a one-dimensional variable n elements, keeping the first min(old, n) and setting new
// ones to 0, 0.0 or the empty text. -1 without a report when the variable is not
// one-dimensional; n outside 1 to 4,000,000 reports 101110 or 101100.
[[nodiscard]] int ResizeVector(Engine& engine, uint32_t v, int64_t n);

// Reads. An index outside the variable reads 0 (null for texts). System variables (below 1000)
// are read through their getters.
int64_t ReadInt(Engine& engine, uint32_t v, int64_t i);   // a floating element truncated
double ReadFloat(Engine& engine, uint32_t v, int64_t i);  // an integer element converted
// The text element, or null when the index is not valid or the variable is not a text. For a
// system variable the getter's current text is first stored into the element.
const std::string* ReadText(Engine& engine, uint32_t v, int64_t i);

// Stores. An index outside the variable returns -1 without a report. StoreInt converts for a
// floating element, StoreFloat truncates for an integer one; a text element reports 101140.
// StoreText on a number element (or an undeclared variable) reports 101140.
[[nodiscard]] int StoreInt(Engine& engine, uint32_t v, int64_t i, int64_t value);
[[nodiscard]] int StoreFloat(Engine& engine, uint32_t v, int64_t i, double value);
[[nodiscard]] int StoreText(Engine& engine, uint32_t v, int64_t i, std::string_view text);
[[nodiscard]] inline int StoreTextBytes(Engine& engine, uint32_t v, int64_t i, const char* bytes, size_t length) {
    return StoreText(engine, v, i, std::string_view(bytes, length));
}

// The assignment operators of an argument record, in the order of their rows in
// lang::kAssignOperators.
enum StoreOperator : uint8_t {
    kStoreSet = lang::kAssignSet,  // =
    kStoreAdd = lang::kAssignAdd,  // +=
    kStoreSub,      // -=
    kStoreMul,      // *=
    kStoreDiv,      // /=  (a divisor of 0 leaves the element)
    kStoreMod,      // %=  (a divisor of 0 leaves the element)
    kStoreAnd,      // &=
    kStoreOr,       // |=
    kStoreXor,      // ^=
    kStoreOperatorCount
};
static_assert(kStoreOperatorCount == lang::kAssignOperators.size() && lang::kAssignOperators[kStoreXor] == "^=",
              "one store operator per assignment row");
// The new value of an element: integer operators wrap around; floating %=, &=, |= and ^= work on
// both values truncated to 64-bit integers. An unknown operator keeps the current value.
int64_t ApplyIntStoreOperator(uint8_t op, int64_t current, int64_t value);
double ApplyFloatStoreOperator(uint8_t op, double current, double value);
// Applies the operator to element i of an integer (or floating) variable. Nothing happens when
// the index is not valid (-1) or the variable has another type (-1, no report).
[[nodiscard]] int StoreIntOperator(Engine& engine, uint32_t v, int64_t i, uint8_t op, int64_t value);
[[nodiscard]] int StoreFloatOperator(Engine& engine, uint32_t v, int64_t i, uint8_t op, double value);

// --- cores of the variable commands ---------------------------------------------------------

// INTDIM (kVarInt), FLTDIM (kVarFloat), STRDIM (kVarText): `target` names the variable with its
// sizes written as subscripts; `value` gives the initial value. Returns 0, or -1 after a report.
[[nodiscard]] int DimensionVariable(Engine& engine, VariableType type, const ExprRef& target, const ExprRef& value);

// LET: evaluates `target` (whose reference names the element), then `value`, and stores it with
// the assignment operator `op` of the target's record. Returns 0, or -1 after a report.
[[nodiscard]] int LetStore(Engine& engine, const ExprRef& target, uint8_t op, const ExprRef& value);
// LET's store into element `i` of text variable `v`, its target evaluated: `=` or `+=` (another
// operator is a type mismatch). Returns 0, or -1 after a report.
[[nodiscard]] int LetText(Engine& engine, uint32_t v, int64_t i, uint8_t op, const ExprRef& value);
// The most pieces a text join appends in place; longer joins take the general path.
constexpr size_t kMaxJoinPieces = 16;

// VARINFO: the selector ids of the command's arguments.
enum VarInfoSelector : uint8_t {
    kInfoType = lang::ArgId("VARINFO", "TYPE"),
    kInfoCharWidth = lang::ArgId("VARINFO", "CHARWIDTH"),
    kInfoDimCount = lang::ArgId("VARINFO", "DIMCOUNT"),
    kInfoDim1 = lang::ArgId("VARINFO", "DIM1"),  // to kInfoDim1 + 7 for DIM8
    kInfoLength = lang::ArgId("VARINFO", "LENGTH"),
    kInfoFind = lang::ArgId("VARINFO", "FIND"),
};
static_assert(lang::ArgId("VARINFO", "DIM8") == kInfoDim1 + 7);
struct VarInfoQuery {
    uint32_t variable = 0;  // from the VAR argument's reference
    int64_t index = 0;
    int selector = -1;          // the lowest selector id given; -1 when none
    int64_t findInt = 0;        // FINDINT
    int64_t findFloat = 0;      // FINDFLOAT (an integer, compared as a double)
    std::string_view findText;  // FINDTEXT
    int64_t from = 0;           // FROM
};
// Returns 1 with `answer` set, 0 when no selector was given (nothing is to be stored), -1 after
// a report (101450 empty text for CHARWIDTH, 108220 LENGTH of a non-text variable).
int VariableInfo(Engine& engine, const VarInfoQuery& query, int64_t& answer);

}  // namespace kr
