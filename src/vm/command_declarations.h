#pragma once
// The declaration of every command slot: name and arguments (id, name, value kind, range
// check). The single source of truth: krcom writes krbin\krc.kbn from it and tests use it.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kr {

constexpr int kCommandSlots = 104;

// Value kinds of an argument.
enum class ArgKind : uint8_t {
    Int = 0,   // evaluated as an integer into ArgValue
    Text = 1,  // evaluated as text into ArgString
    Expr = 2,  // the expression bytes are handed over unevaluated
};

struct ArgDecl {
    std::string_view name;  // upper-case ASCII label, e.g. "FILE"
    ArgKind kind;
    uint8_t check;  // range check number (0: none, 1 to 28)
};

struct CommandDecl {
    std::string_view name;  // e.g. "LAYER"; unused slots keep a placeholder name
    std::span<const ArgDecl> args;  // position in this list = argument id
    // Short note for the command table listing (what the slot does, or why it is empty).
    std::string_view note;
};

// All 104 slots, in slot order.
std::span<const CommandDecl> CommandDeclarations();

// The 37 messages of C run-time error numbers 0 to 36 that krbin\krc.kbn carries (Shift-JIS
// bytes or ASCII).
std::span<const std::string_view> ErrnoTexts();

// The 256-byte key-code table that ends krbin\krc.kbn: input codes of the key system
// variables (entries 0 to 128 used).
const std::array<uint8_t, 256>& KeyCodeTableData();

}  // namespace kr
