#pragma once
// Infix expressions of the script language: parsing, type checking and compilation into the
// evaluator's postfix tokens.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lexer.h"

namespace krcom {

enum class VType { Int, Float, Text };

struct Variable {
    std::string name;  // upper-cased
    uint16_t number = 0;
    uint8_t type = 1;  // 1 integer, 2 floating point, 3 text
    std::vector<uint32_t> dims;
    bool system = false;
    bool writable = false;
    int script = -1;  // -1: global; else the script it is local to
    VType vtype() const { return type == 1 ? VType::Int : type == 2 ? VType::Float : VType::Text; }
};

// Expressions may nest at most this deep (parentheses, signs, STR/NUM, subscripts). A chain
// of operators of one precedence (1+1+1...) is not nesting: it is walked without recursion.
constexpr int kMaxExprNesting = 200;

struct Expr {
    Expr() = default;
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;
    // Long chains make deep trees: they are taken apart without recursion.
    ~Expr();

    enum Kind { IntLit, FloatLit, TextLit, Var, Elem, Whole, Unary, Binary, Str, Num } kind = IntLit;
    int64_t i = 0;
    double f = 0;
    std::string text;        // text literal; operator
    bool labelRef = false;   // a text literal written as *NAME
    const Variable* var = nullptr;
    uint8_t prefix = 0;
    std::vector<std::unique_ptr<Expr>> kids;
    size_t pos = 0;
    VType type = VType::Int; // set by the checker
};

// What FindExpr does at a node.
enum class Visit { Found, Descend, Skip };
// The first node of `e`, in the order of a depth-first walk from the left, at which `visit`
// answers Found; Skip leaves out a node's sub-expressions. Null when none. Not recursive.
const Expr* FindExpr(const Expr& e, const std::function<Visit(const Expr&)>& visit);

// The compiled form of one expression.
struct CompiledExpr {
    std::vector<uint8_t> bytes;
    uint8_t exprType = 1;       // evaluator entry: 1 integer, 2 floating, 3 text, 4 text/floating
    VType valueType = VType::Int;
    const Variable* target = nullptr;  // set when the expression is one variable reference
    bool constText = false;     // a literal text (labels are resolved from it)
    std::string text;
    bool labelRef = false;
};

class ExpressionCompiler {
public:
    using Lookup = std::function<const Variable*(const std::string& upperName)>;
    using ErrorFn = std::function<void(size_t pos, const std::string& message)>;

    ExpressionCompiler(Lookup lookup, ErrorFn error) : lookup_(std::move(lookup)), error_(std::move(error)) {}

    // Parses an expression starting at tokens[i]; advances i. Null after a reported error.
    std::unique_ptr<Expr> parse(const std::vector<Token>& tokens, size_t& i);
    // Type-checks and compiles. False after a reported error.
    bool compile(Expr& e, CompiledExpr& out);
    // Value of a constant numeric expression (literals, unary minus, + - * / %).
    bool constant(const Expr& e, VType& type, int64_t& i, double& f);

private:
    std::unique_ptr<Expr> binary(const std::vector<Token>& t, size_t& i, int level);
    std::unique_ptr<Expr> unary(const std::vector<Token>& t, size_t& i);
    std::unique_ptr<Expr> primary(const std::vector<Token>& t, size_t& i);
    bool check(Expr& e, bool inSubscript);
    bool checkBinary(Expr& e, bool inSubscript);
    void emit(const Expr& e, std::vector<uint8_t>& out);
    bool nest(size_t pos);  // enters one nesting level; false (reported) past the limit
    bool fail(size_t pos, const std::string& message);

public:
    // While set, the outermost element reference of a compiled expression may carry any
    // number of subscripts: they are the sizes of a declaration command (INTDIM ...).
    void setDimensioning(bool on) { dimensioning_ = on; }

private:
    bool dimensioning_ = false;
    int depth_ = 0;  // nesting levels the parser is in
    const Expr* dimensionTarget_ = nullptr;
    Lookup lookup_;
    ErrorFn error_;
};

}  // namespace krcom
