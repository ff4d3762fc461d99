#pragma once
// Argument binding: a handler's first step evaluates the instruction's argument records as
// its command's declaration prescribes, checks their ranges and leaves the values here.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "lang/commands.h"
#include "vm/expression.h"
#include "vm/script_format.h"

namespace kr {

struct Engine;

constexpr int kArgIds = static_cast<int>(lang::kMaxArguments);
constexpr int kArgPositions = 104;  // positions 1 to 103; position 0 is never written
constexpr uint8_t kNoDeclaration = 0xFF;  // an argument id the command does not declare

struct BindState {
    std::array<uint8_t, kArgIds> present{};  // by argument id: its position, 0 when not given
    int count = 0;
    std::array<uint8_t, kArgPositions> id{}, type{}, op{};
    std::array<uint32_t, kArgPositions> length{}, offset{};
    std::array<int64_t, kArgPositions> value{};
    std::array<std::unique_ptr<TextBuffer>, kArgPositions> text;  // allocated at first use
    std::array<ExprRef, kArgPositions> expr{};    // the record's own expression, whatever its kind
    std::array<uint8_t, kArgPositions> kind{};     // the declared value kind (kNoDeclaration: none)
    std::array<uint32_t, kArgPositions> varNumber{};
    std::array<int64_t, kArgPositions> varIndex{};
    std::array<bool, kArgPositions> wholeVar{};
};

// Binds the current instruction's arguments for command `command`. 0, or -1 after a report.
[[nodiscard]] int BindArguments(Engine& engine, uint8_t command);
// The same for the call command: text arguments are always evaluated as text mode 3.
[[nodiscard]] int BindCallArguments(Engine& engine, uint8_t command);

// Access by argument id after a binding; an argument not given reads 0, no text, variable 0.
bool ArgGiven(const Engine& engine, int id);
int64_t ArgValue(const Engine& engine, int id);
std::string_view ArgString(const Engine& engine, int id);
// The argument's expression as its record gives it, however the argument is declared.
ExprRef ArgExpr(const Engine& engine, int id);
uint8_t ArgOp(const Engine& engine, int id);
uint32_t ArgVarNumber(const Engine& engine, int id);
int64_t ArgVarIndex(const Engine& engine, int id);

// Combines `current` with an integer argument by its assignment operator byte.
int64_t ApplyOperator(uint8_t op, int64_t current, int64_t value);
int64_t ApplyOperatorClamped(uint8_t op, int64_t current, int64_t value, int64_t minimum, int64_t maximum);

// Checks `value` against range check `check` (a row of lang/range_checks.h); false after reporting the error
// with the command's and the argument's names.
[[nodiscard]] bool RangeCheck(Engine& engine, uint8_t command, int argId, uint8_t check, int64_t value);

// The name of command `command` as krbin\krc.kbn declares it.
std::string_view CommandName(const Engine& engine, uint8_t command);

// The argument records of the running instruction (empty when there is none).
std::span<const ArgumentRecord> CurrentRecords(const Engine& engine);
// The expression of one of them (empty when its range lies outside section 3).
ExprRef RecordExpr(const Engine& engine, const ArgumentRecord& record);

// Handlers shared by several slots.
int NoOpHandler(Engine& engine);

}  // namespace kr

namespace kr {
// The variable element an argument names (for results): the reference its own evaluation left
// when it was bound as a value (kinds 0 and 1), else what evaluating its expression references
// (kind 2 and the kinds that evaluate nothing). False when the argument is missing or names no
// variable.
bool ArgVariable(Engine& engine, int id, uint32_t& variable, int64_t& index);
// As above, and `whole` tells whether the argument names the whole variable (`table[]`).
bool ArgVariable(Engine& engine, int id, uint32_t& variable, int64_t& index, bool& whole);
}  // namespace kr
