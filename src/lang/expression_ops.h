#pragma once
// The tokens of a compiled expression: a postfix program of tokens, each an opcode byte, a
// 16-bit little-endian operand length N and N operand bytes. One row per opcode gives its
// byte, the operand bytes the evaluator reads, the value-stack entries it pops, how far it
// may grow the stack, whether it names a variable, and how listings show it. The evaluator
// ties its handlers to these rows; krcom emits and lists tokens from them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kr::lang {

enum class ExprOp : uint8_t {
    PushInt8,
    PushInt16,
    PushInt32,
    PushInt64,
    PushFloat,
    PushText,
    ReadVariable,
    OpenElement,
    Separator,
    CloseElement,
    WholeVariable,
    Negate,
    ToText,
    ToNumber,
    Add,
    Subtract,
    Multiply,
    Divide,
    Remainder,
    BitAnd,
    BitOr,
    BitXor,
    Equal,
    NotEqual,
    Greater,
    Less,
    GreaterEqual,
    LessEqual,
    LogicalAnd,
    LogicalOr,
    Count
};

struct ExprOpRow {
    ExprOp op;
    char code;        // the opcode byte
    uint8_t operand;  // operand bytes read (a text literal reads what its length gives)
    uint8_t pops;     // value-stack entries taken
    uint8_t growth;   // entries the stack may grow by
    bool variable;    // names a variable (refused while a program file is prepared)
    // How listings show the token; for binary operators also their source spelling.
    std::string_view listing;
};

// clang-format off
inline constexpr ExprOpRow kExprOps[] = {
    {ExprOp::PushInt8,      'B', 1, 0, 1, false, "int8"},
    {ExprOp::PushInt16,     'W', 2, 0, 1, false, "int16"},
    {ExprOp::PushInt32,     'I', 4, 0, 1, false, "int32"},
    {ExprOp::PushInt64,     'L', 8, 0, 1, false, "int64"},
    {ExprOp::PushFloat,     'F', 8, 0, 1, false, "float"},
    {ExprOp::PushText,      'M', 0, 0, 1, false, "text"},
    {ExprOp::ReadVariable,  'H', 3, 0, 1, true,  "var"},
    {ExprOp::OpenElement,   'V', 3, 0, 1, true,  "["},
    {ExprOp::Separator,     ',', 0, 0, 0, false, ","},
    {ExprOp::CloseElement,  ')', 0, 0, 0, false, "]"},  // checks its level itself
    {ExprOp::WholeVariable, 'v', 3, 0, 1, true,  "[]"},
    {ExprOp::Negate,        'R', 0, 1, 0, false, "neg"},
    {ExprOp::ToText,        's', 0, 1, 0, false, "str"},
    {ExprOp::ToNumber,      'i', 0, 1, 0, false, "num"},
    {ExprOp::Add,           '+', 0, 2, 0, false, "+"},
    {ExprOp::Subtract,      '-', 0, 2, 0, false, "-"},
    {ExprOp::Multiply,      '*', 0, 2, 0, false, "*"},
    {ExprOp::Divide,        '/', 0, 2, 0, false, "/"},
    {ExprOp::Remainder,     '%', 0, 2, 0, false, "%"},
    {ExprOp::BitAnd,        'A', 0, 2, 0, false, "&"},
    {ExprOp::BitOr,         'O', 0, 2, 0, false, "|"},
    {ExprOp::BitXor,        '^', 0, 2, 0, false, "^"},
    {ExprOp::Equal,         '=', 0, 2, 0, false, "=="},
    {ExprOp::NotEqual,      '!', 0, 2, 0, false, "!="},
    {ExprOp::Greater,       '>', 0, 2, 0, false, ">"},
    {ExprOp::Less,          '<', 0, 2, 0, false, "<"},
    {ExprOp::GreaterEqual,  'Z', 0, 2, 0, false, ">="},
    {ExprOp::LessEqual,     'S', 0, 2, 0, false, "<="},
    {ExprOp::LogicalAnd,    '&', 0, 2, 0, false, "&&"},
    {ExprOp::LogicalOr,     '|', 0, 2, 0, false, "||"},
};
// clang-format on
static_assert(std::size(kExprOps) == static_cast<size_t>(ExprOp::Count), "one row per opcode");

constexpr bool OpTableConsistent() {
    for (size_t k = 0; k < std::size(kExprOps); ++k) {
        if (static_cast<size_t>(kExprOps[k].op) != k) return false;  // rows in enum order
        for (size_t j = 0; j < k; ++j)
            if (kExprOps[j].code == kExprOps[k].code || kExprOps[j].listing == kExprOps[k].listing)
                return false;  // distinct opcode bytes and listings
    }
    return true;
}
static_assert(OpTableConsistent(), "opcode table out of order or with a repeated byte");

constexpr const ExprOpRow& OpRow(ExprOp op) {
    return kExprOps[static_cast<size_t>(op)];
}
constexpr uint8_t OpByte(ExprOp op) {
    return static_cast<uint8_t>(OpRow(op).code);
}

// The row of opcode byte `byte`, or null for a byte that is no opcode.
constexpr const ExprOpRow* OpRowByByte(uint8_t byte) {
    for (const ExprOpRow& row : kExprOps)
        if (static_cast<uint8_t>(row.code) == byte) return &row;
    return nullptr;
}

// Operand of the variable tokens (ReadVariable, OpenElement, WholeVariable): a prefix byte
// (0, or one of the two prefix characters), then the 16-bit variable number.
inline constexpr uint8_t kPrefixBackquote = '`';
inline constexpr uint8_t kPrefixHash = '#';

}  // namespace kr::lang
