/*
 * Turns a token list into the engine's postfix expression bytes. ExpressionCompiler parses by
 * recursive descent (parse, then binary level by level through kLevels, then unary, then primary)
 * into an Expr tree, counting nesting in depth_ through nest. compile then runs check to give each
 * node a type and reject mistyped trees, decides whether the whole expression is computed in
 * floating point, and writes the tokens with emit. constant folds a tree by the same integer or
 * floating rule. Long left-leaning operator chains are walked by loops over LeftSpine, and
 * FindExpr and the destructor use explicit stacks. Every error goes through error_ and makes the
 * call return false or null.
 */
#include "expression.h"

#include <cstring>

#include "core/sjis.h"
#include "krcom.h"
#include "lang/expression_ops.h"
#include "lang/text_operand.h"
#include "vm/script_format.h"

namespace krcom {

namespace {

using kr::lang::ExprOp;
using kr::lang::OpByte;
using kr::lang::OpRow;

// Binary operators by precedence level, lowest first; an operator is spelt as its token is
// listed.
const std::vector<std::vector<ExprOp>> kLevels = {
    {ExprOp::LogicalOr},
    {ExprOp::LogicalAnd},
    {ExprOp::BitOr},
    {ExprOp::BitXor},
    {ExprOp::BitAnd},
    {ExprOp::Equal, ExprOp::NotEqual},
    {ExprOp::Less, ExprOp::LessEqual, ExprOp::Greater, ExprOp::GreaterEqual},
    {ExprOp::Add, ExprOp::Subtract},
    {ExprOp::Multiply, ExprOp::Divide, ExprOp::Remainder},
};

// The token of a binary operator the parser accepted.
ExprOp BinaryOpOf(const std::string& op) {
    // Compares the spelling with the listing of each operator in every level. Returns
    // ExprOp::Count when none matches.
    for (const auto& level : kLevels)
        for (ExprOp b : level)
            if (op == OpRow(b).listing) return b;
    return ExprOp::Count;
}

// Only Text is non-numeric, so Int and Float both pass.
bool IsNumeric(VType t) { return t != VType::Text; }
bool IsIntegerOnly(const std::string& op) { return op == "%" || op == "&" || op == "|" || op == "^"; }

// A token without an operand: the opcode, then a two-byte operand length of zero.
void Token0(std::vector<uint8_t>& out, ExprOp op) {
    out.push_back(OpByte(op));
    out.push_back(0);
    out.push_back(0);
}

// Six bytes: opcode, operand length 3, prefix, then the variable number low byte first, so number
// 261 gives 05 01. The static_assert ties the length written here to the operator table.
void VarToken(std::vector<uint8_t>& out, ExprOp op, uint8_t prefix, uint16_t number) {
    static_assert(OpRow(ExprOp::ReadVariable).operand == 3 && OpRow(ExprOp::OpenElement).operand == 3 &&
                  OpRow(ExprOp::WholeVariable).operand == 3);
    out.insert(out.end(), {OpByte(op), 3, 0, prefix, static_cast<uint8_t>(number & 0xFF),
                           static_cast<uint8_t>(number >> 8)});
}

// True when an operator outside subscripts makes the whole expression floating point.
bool HasFloat(const Expr& e) {
    // A float literal, or a variable or element whose type is 2, anywhere outside subscripts gives
    // true. Var and Elem nodes are never descended into, so a float inside a subscript does not
    // count.
    return FindExpr(e, [](const Expr& n) {
        switch (n.kind) {
            case Expr::FloatLit: return Visit::Found;
            case Expr::Var:
            case Expr::Elem: return n.var->type == 2 ? Visit::Found : Visit::Skip;  // subscripts are computed apart
            default: return Visit::Descend;
        }
    }) != nullptr;
}

// The first operator outside subscripts that needs integer arithmetic, or null.
const Expr* IntegerOnlyOperator(const Expr& e) {
    // Searches for a binary % & | ^ or a unary ~. Variable nodes are skipped so their subscripts
    // are ignored. check already rejects 1.5 % 2 directly; this catches 2.0 + (3 % 2), where %
    // itself has integer operands.
    return FindExpr(e, [](const Expr& n) {
        if (n.kind == Expr::Elem || n.kind == Expr::Var || n.kind == Expr::Whole) return Visit::Skip;
        if ((n.kind == Expr::Binary && IsIntegerOnly(n.text)) || (n.kind == Expr::Unary && n.text == "~"))
            return Visit::Found;
        return Visit::Descend;
    });
}

// The binary operators down the left side of `e`, from `e` itself: a chain such as 1+2+3 as
// a list, so that it is walked without recursion. Empty when `e` is not a binary operator.
template <typename E>
std::vector<E*> LeftSpine(E& e) {
    // For 1+2+3, parsed as (1+2)+3, the spine is [outer +, inner +], and back()->kids[0] is the
    // literal 1. Walking the spine in reverse visits the right operands 2 and then 3, which gives
    // the postfix order 1 2 + 3 +.
    std::vector<E*> spine;
    for (E* n = &e; n->kind == Expr::Binary; n = n->kids[0].get()) spine.push_back(n);
    return spine;
}

// One step of constant folding: `a op b` into (type, i, f), in integers or, when the whole
// expression is computed in floating point, in doubles.
bool FoldBinary(const std::string& op, bool real, int64_t ia, double fa, int64_t ib, double fb, VType& type,
                int64_t& i, double& f) {
    // The integer +, - and * are done in unsigned arithmetic so overflow wraps instead of being
    // undefined: INT64_MAX + 1 folds to INT64_MIN. Division or remainder by zero, and INT64_MIN /
    // -1, fold to 0. C++ truncation applies otherwise, so -7 % 2 is -1. Any other operator returns
    // false and the expression is not constant.
    if (!real) {
        uint64_t ua = static_cast<uint64_t>(ia), ub = static_cast<uint64_t>(ib);
        type = VType::Int;
        if (op == "+") i = static_cast<int64_t>(ua + ub);
        else if (op == "-") i = static_cast<int64_t>(ua - ub);
        else if (op == "*") i = static_cast<int64_t>(ua * ub);
        else if (op == "/" || op == "%") {
            if (ib == 0 || (ia == INT64_MIN && ib == -1)) i = 0;
            else i = op == "/" ? ia / ib : ia % ib;
        } else return false;
        f = static_cast<double>(i);
        return true;
    }
    // The floating path folds only + - * /, and a division by zero gives 0. i is kept as f
    // truncated toward zero, so 3.75 gives 3.
    type = VType::Float;
    if (op == "+") f = fa + fb;
    else if (op == "-") f = fa - fb;
    else if (op == "*") f = fa * fb;
    else if (op == "/") f = fb == 0 ? 0 : fa / fb;
    else return false;
    i = static_cast<int64_t>(f);
    return true;
}

}  // namespace

// Moves every child onto an explicit list before it is destroyed, so each node dies with its kids
// already empty. A chain such as 1+1+…+1 would otherwise recurse once per node on destruction.
Expr::~Expr() {
    std::vector<std::unique_ptr<Expr>> pending;
    for (auto& k : kids)
        if (k) pending.push_back(std::move(k));
    while (!pending.empty()) {
        std::unique_ptr<Expr> e = std::move(pending.back());
        pending.pop_back();
        for (auto& k : e->kids)
            if (k) pending.push_back(std::move(k));
    }
}

// Depth-first and pre-order; children are pushed in reverse so kids[0] is visited first. Skip
// prunes only that subtree, Found returns the node at once, and null means the whole tree was
// searched without a match.
const Expr* FindExpr(const Expr& e, const std::function<Visit(const Expr&)>& visit) {
    std::vector<const Expr*> stack{&e};
    while (!stack.empty()) {
        const Expr* n = stack.back();
        stack.pop_back();
        Visit v = visit(*n);
        if (v == Visit::Found) return n;
        if (v == Visit::Skip) continue;
        for (auto k = n->kids.rbegin(); k != n->kids.rend(); ++k) stack.push_back(k->get());
    }
    return nullptr;
}

void EmitIntToken(std::vector<uint8_t>& out, int64_t v) {
    // Picks the narrowest push that holds v: 127 fits the 8-bit form, while 128 and -129 need the
    // 16-bit one. The operand bytes, low byte first, are as many as the table row gives for that
    // op.
    const ExprOp op = v >= INT8_MIN && v <= INT8_MAX     ? ExprOp::PushInt8
                      : v >= INT16_MIN && v <= INT16_MAX ? ExprOp::PushInt16
                      : v >= INT32_MIN && v <= INT32_MAX ? ExprOp::PushInt32
                                                         : ExprOp::PushInt64;
    const int bytes = OpRow(op).operand;
    out.push_back(OpByte(op));
    out.push_back(static_cast<uint8_t>(bytes));
    out.push_back(0);
    uint64_t u = static_cast<uint64_t>(v);
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(u >> (8 * k)));
}

// The double's bit pattern is written as eight bytes, low byte first, after the opcode and a
// length of 8.
void EmitFloatToken(std::vector<uint8_t>& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    static_assert(OpRow(ExprOp::PushFloat).operand == sizeof bits);
    out.insert(out.end(), {OpByte(ExprOp::PushFloat), sizeof bits, 0});
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<uint8_t>(bits >> (8 * k)));
}

void EmitTextToken(std::vector<uint8_t>& out, const std::string& text) {
    // The two bytes after the opcode give the length of the encoded operand, low byte first, not
    // the length of the source text.
    const std::string operand = kr::lang::EncodeTextOperand(text);
    const size_t n = operand.size();
    out.insert(out.end(), {OpByte(ExprOp::PushText), static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)});
    out.insert(out.end(), operand.begin(), operand.end());
}

// Always returns false, so callers can write return fail(...). Pointer-returning callers use
// return fail(...), nullptr.
bool ExpressionCompiler::fail(size_t pos, const std::string& message) {
    error_(pos, message);
    return false;
}

// Fails once depth_ reaches kMaxExprNesting. Each successful nest must be matched by a --depth_ in
// the caller; parse and unary do this right after their inner call, whether it succeeded or not.
bool ExpressionCompiler::nest(size_t pos) {
    if (depth_ >= kMaxExprNesting)
        return fail(pos, "expression nested deeper than " + std::to_string(kMaxExprNesting) + " levels");
    ++depth_;
    return true;
}

// Used for a whole expression and for each parenthesised part, subscript and STR/NUM argument. On
// return, i points at the first token after the expression, and the caller checks that token.
std::unique_ptr<Expr> ExpressionCompiler::parse(const std::vector<Token>& tokens, size_t& i) {
    if (!nest(tokens[i].pos)) return nullptr;
    auto e = binary(tokens, i, 0);
    --depth_;
    return e;
}

// level indexes kLevels; one step past the last level hands over to unary. The loop builds
// operators of one level left-associatively: 1-2-3 becomes (1-2)-3. Only a Punct token whose text
// equals an operator listing of this level continues the chain.
std::unique_ptr<Expr> ExpressionCompiler::binary(const std::vector<Token>& t, size_t& i, int level) {
    if (level >= static_cast<int>(kLevels.size())) return unary(t, i);
    auto left = binary(t, i, level + 1);
    if (!left) return nullptr;
    for (;;) {
        const Token& tok = t[i];
        if (tok.kind != Tk::Punct) break;
        bool match = false;
        for (ExprOp op : kLevels[level])
            if (tok.text == OpRow(op).listing) match = true;
        if (!match) break;
        ++i;
        auto right = binary(t, i, level + 1);
        if (!right) return nullptr;
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Binary;
        e->text = tok.text;
        e->pos = tok.pos;
        e->kids.push_back(std::move(left));
        e->kids.push_back(std::move(right));
        left = std::move(e);
    }
    return left;
}

// Each prefix operator goes through nest, so a run such as - - - x counts toward the depth limit.
// A '+' is dropped.
std::unique_ptr<Expr> ExpressionCompiler::unary(const std::vector<Token>& t, size_t& i) {
    const Token& tok = t[i];
    if (tok.is("-") || tok.is("+") || tok.is("!") || tok.is("~")) {
        if (!nest(tok.pos)) return nullptr;
        ++i;
        auto kid = unary(t, i);
        --depth_;
        if (!kid) return nullptr;
        if (tok.is("+")) return kid;
        // A '-' before a literal is folded into the literal. The unsigned negation keeps the 2^63
        // case exact: primary stores 9223372036854775808 as INT64_MIN, and negating that wraps
        // back to INT64_MIN, which is the intended -9223372036854775808.
        if (tok.is("-") && kid->kind == Expr::IntLit) {  // a negative literal is one token
            kid->i = static_cast<int64_t>(0 - static_cast<uint64_t>(kid->i));
            kid->pos = tok.pos;
            return kid;
        }
        if (tok.is("-") && kid->kind == Expr::FloatLit) {
            kid->f = -kid->f;
            kid->pos = tok.pos;
            return kid;
        }
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Unary;
        e->text = tok.text;
        e->pos = tok.pos;
        e->kids.push_back(std::move(kid));
        return e;
    }
    return primary(t, i);
}

std::unique_ptr<Expr> ExpressionCompiler::primary(const std::vector<Token>& t, size_t& i) {
    const Token& tok = t[i];
    auto e = std::make_unique<Expr>();
    e->pos = tok.pos;
    switch (tok.kind) {
        case Tk::Int:
            // A literal above INT64_MAX is accepted only right after a "-" token.
            if (tok.u > static_cast<uint64_t>(INT64_MAX)) {
                // 2^63 exists only as the operand of a minus sign.
                if (i == 0 || !t[i - 1].is("-")) return fail(tok.pos, "integer literal too large for 64 bits"), nullptr;
            }
            e->kind = Expr::IntLit;
            e->i = static_cast<int64_t>(tok.u);
            ++i;
            return e;
        case Tk::Float:
            e->kind = Expr::FloatLit;
            e->f = tok.f;
            ++i;
            return e;
        case Tk::Text:
            if (tok.text.size() > kr::kMaxTextValue)
                return fail(tok.pos, "text literal longer than 4095 bytes"), nullptr;
            e->kind = Expr::TextLit;
            e->text = tok.text;
            ++i;
            return e;
        case Tk::Punct:
            if (tok.is("(")) {
                ++i;
                auto inner = parse(t, i);
                if (!inner) return nullptr;
                if (!t[i].is(")")) return fail(t[i].pos, "expected ')'"), nullptr;
                ++i;
                return inner;
            }
            // The identifier must start exactly where '*' ends, so "* NAME" is rejected. The name
            // becomes a text literal flagged labelRef.
            if (tok.is("*")) {  // *NAME: the label's name as a text
                if (t[i + 1].kind != Tk::Ident || t[i + 1].pos != tok.end)
                    return fail(tok.pos, "expected a label name after '*'"), nullptr;
                e->kind = Expr::TextLit;
                e->text = t[i + 1].text;
                e->labelRef = true;
                i += 2;
                return e;
            }
            // The backquote or hash must come before a variable, an element or a whole array. Its
            // character is kept and later written as the prefix byte of the variable token.
            if (tok.is("`") || tok.is("#")) {
                if (t[i + 1].kind != Tk::Ident) return fail(tok.pos, "expected a variable after '" + tok.text + "'"), nullptr;
                ++i;
                auto var = primary(t, i);
                if (!var) return nullptr;
                if (var->kind != Expr::Var && var->kind != Expr::Elem && var->kind != Expr::Whole)
                    return fail(tok.pos, "'" + tok.text + "' must stand before a variable"), nullptr;
                var->prefix = static_cast<uint8_t>(tok.text[0]);
                var->pos = tok.pos;
                return var;
            }
            break;
        case Tk::Ident: {
            // Names are compared in upper case, so str( and Str( also work. STR and NUM count as
            // functions only when '(' follows; otherwise they are looked up as variables.
            std::string name = UpperName(tok.text);
            if ((name == "STR" || name == "NUM") && t[i + 1].is("(")) {
                i += 2;
                auto arg = parse(t, i);
                if (!arg) return nullptr;
                if (!t[i].is(")")) return fail(t[i].pos, "expected ')'"), nullptr;
                ++i;
                e->kind = name == "STR" ? Expr::Str : Expr::Num;
                e->kids.push_back(std::move(arg));
                return e;
            }
            const Variable* var = lookup_(name);
            if (!var) return fail(tok.pos, "unknown variable '" + tok.text + "'"), nullptr;
            e->var = var;
            ++i;
            // After a name, no '[' gives a plain variable and "[]" the whole array. Anything else
            // is a comma-separated list of full subscript expressions up to ']'. Their count is
            // checked in check, not here.
            if (!t[i].is("[")) {
                e->kind = Expr::Var;
                return e;
            }
            ++i;
            if (t[i].is("]")) {
                ++i;
                e->kind = Expr::Whole;
                return e;
            }
            e->kind = Expr::Elem;
            for (;;) {
                auto sub = parse(t, i);
                if (!sub) return nullptr;
                e->kids.push_back(std::move(sub));
                if (t[i].is(",")) {
                    ++i;
                    continue;
                }
                if (t[i].is("]")) {
                    ++i;
                    break;
                }
                return fail(t[i].pos, "expected ',' or ']'"), nullptr;
            }
            return e;
        }
        default:
            break;
    }
    // Reached by punctuation with no rule here and by any other token kind. The end of input gets
    // its own message.
    if (tok.kind == Tk::End) return fail(tok.pos, "expected an expression"), nullptr;
    return fail(tok.pos, "unexpected '" + tok.text + "' in an expression"), nullptr;
}

// Sets e.type from the bottom up. inSubscript is true inside subscripts, so a Float result
// anywhere there fails at the end. A bare array name is refused unless the variable is a system
// one. A unary '-' keeps its operand's type, while '!' and '~' give Int.
bool ExpressionCompiler::check(Expr& e, bool inSubscript) {
    switch (e.kind) {
        case Expr::IntLit: e.type = VType::Int; break;
        case Expr::FloatLit: e.type = VType::Float; break;
        case Expr::TextLit: e.type = VType::Text; break;
        case Expr::Whole: e.type = VType::Int; break;
        case Expr::Var:
            if (!e.var->dims.empty() && !e.var->system)
                return fail(e.pos, "'" + e.var->name + "' is an array: give its subscripts, or [] for the whole array");
            e.type = e.var->vtype();
            break;
        case Expr::Elem: {
            // dimensionTarget_ is the root that compile sets, so only a top-level element in a
            // declaration command takes its subscripts as new sizes. There, up to kMaxDimensions
            // subscripts are allowed.
            if (dimensioning_ && &e == dimensionTarget_) {
                // A declaration command: the subscripts are the new sizes.
                if (e.kids.size() > kr::kMaxDimensions) return fail(e.pos, "an array has at most 8 dimensions");
            } else if (e.var->dims.empty()) {
                return fail(e.pos, "'" + e.var->name + "' is not an array");
            } else if (e.kids.size() != e.var->dims.size())
                return fail(e.pos, "'" + e.var->name + "' has " + std::to_string(e.var->dims.size()) + " dimension(s), not " +
                                       std::to_string(e.kids.size()));
            for (auto& k : e.kids) {
                if (!check(*k, true)) return false;
                if (k->type != VType::Int) return fail(k->pos, "a subscript must be an integer");
            }
            e.type = e.var->vtype();
            break;
        }
        case Expr::Unary: {
            if (!check(*e.kids[0], inSubscript)) return false;
            VType k = e.kids[0]->type;
            if (!IsNumeric(k)) return fail(e.pos, "'" + e.text + "' needs a number, not a text");
            if (e.text == "~" && k != VType::Int) return fail(e.pos, "'~' needs an integer");
            e.type = e.text == "-" ? k : VType::Int;
            break;
        }
        case Expr::Binary: return checkBinary(e, inSubscript);
        case Expr::Str:
            if (!check(*e.kids[0], inSubscript)) return false;
            if (!IsNumeric(e.kids[0]->type)) return fail(e.pos, "STR() needs a number");
            e.type = VType::Text;
            break;
        case Expr::Num:
            if (!check(*e.kids[0], inSubscript)) return false;
            if (e.kids[0]->type != VType::Text) return fail(e.pos, "NUM() needs a text");
            e.type = VType::Int;
            break;
    }
    if (inSubscript && e.type == VType::Float) return fail(e.pos, "a subscript must be an integer");
    return true;
}

// Checks the innermost left operand first, then walks the spine outward, so each node's left kid
// is typed before the node. Text + text gives Text, and text == or != text gives Int. Every other
// case needs two numbers. Of the numeric operators, only + - * / can give Float: 1 + 2.5 is Float,
// 1 < 2.5 is Int, and "a" + 1 gets the mixing message.
bool ExpressionCompiler::checkBinary(Expr& top, bool inSubscript) {
    std::vector<Expr*> spine = LeftSpine(top);
    if (!check(*spine.back()->kids[0], inSubscript)) return false;
    for (auto n = spine.rbegin(); n != spine.rend(); ++n) {
        Expr& e = **n;
        if (!check(*e.kids[1], inSubscript)) return false;
        VType a = e.kids[0]->type, b = e.kids[1]->type;
        const std::string& op = e.text;
        if (op == "+" && a == VType::Text && b == VType::Text) {
            e.type = VType::Text;
        } else if ((op == "==" || op == "!=") && a == VType::Text && b == VType::Text) {
            e.type = VType::Int;
        } else {
            if (!IsNumeric(a) || !IsNumeric(b)) {
                if (a != b && (op == "+" || op == "==" || op == "!="))
                    return fail(e.pos, "'" + op + "' mixes a text and a number (use STR() or NUM())");
                return fail(e.pos, "'" + op + "' needs numbers");
            }
            if (IsIntegerOnly(op) && (a == VType::Float || b == VType::Float))
                return fail(e.pos, "'" + op + "' needs integers");
            bool numeric = op == "+" || op == "-" || op == "*" || op == "/";
            e.type = numeric && (a == VType::Float || b == VType::Float) ? VType::Float : VType::Int;
        }
        if (inSubscript && e.type == VType::Float) return fail(e.pos, "a subscript must be an integer");
    }
    return true;
}

// Writes the tree in postfix order. a[1,2] becomes OpenElement, 1, Separator, 2, CloseElement. '!'
// is written as x 0 == and '~' as x -1 ^, and binary chains follow the spine order.
void ExpressionCompiler::emit(const Expr& e, std::vector<uint8_t>& out) {
    switch (e.kind) {
        case Expr::IntLit: EmitIntToken(out, e.i); break;
        case Expr::FloatLit: EmitFloatToken(out, e.f); break;
        case Expr::TextLit: EmitTextToken(out, e.text); break;
        case Expr::Var: VarToken(out, ExprOp::ReadVariable, e.prefix, e.var->number); break;
        case Expr::Whole: VarToken(out, ExprOp::WholeVariable, e.prefix, e.var->number); break;
        case Expr::Elem:
            VarToken(out, ExprOp::OpenElement, e.prefix, e.var->number);
            for (size_t k = 0; k < e.kids.size(); ++k) {
                if (k > 0) Token0(out, ExprOp::Separator);
                emit(*e.kids[k], out);
            }
            Token0(out, ExprOp::CloseElement);
            break;
        case Expr::Unary:
            emit(*e.kids[0], out);
            if (e.text == "-") {
                Token0(out, ExprOp::Negate);
            } else if (e.text == "!") {  // logical not: x == 0
                EmitIntToken(out, 0);
                Token0(out, ExprOp::Equal);
            } else {  // bitwise not: x ^ -1
                EmitIntToken(out, -1);
                Token0(out, ExprOp::BitXor);
            }
            break;
        case Expr::Binary: {
            std::vector<const Expr*> spine = LeftSpine(e);
            emit(*spine.back()->kids[0], out);
            for (auto n = spine.rbegin(); n != spine.rend(); ++n) {
                emit(*(*n)->kids[1], out);
                Token0(out, BinaryOpOf((*n)->text));
            }
            break;
        }
        case Expr::Str:
            emit(*e.kids[0], out);
            Token0(out, ExprOp::ToText);
            break;
        case Expr::Num:
            emit(*e.kids[0], out);
            Token0(out, ExprOp::ToNumber);
            break;
    }
}

// dimensionTarget_ is set to the root before check. Whether the expression is floating point is
// decided over the whole tree, and then any integer-only operator outside subscripts is refused. A
// Text result that contains a float, such as STR(1.5), gets kExprTextFloat. target is set when the
// root is a variable form, and constText when the root is a lone text literal.
bool ExpressionCompiler::compile(Expr& e, CompiledExpr& out) {
    dimensionTarget_ = &e;
    if (!check(e, false)) return false;
    const bool floating = HasFloat(e);
    if (floating) {
        if (const Expr* op = IntegerOnlyOperator(e))
            return fail(op->pos, "'" + op->text + "' cannot be used in an expression computed in floating point");
    }
    out = CompiledExpr{};
    emit(e, out.bytes);
    out.valueType = e.type;
    if (e.type == VType::Text) out.exprType = floating ? kr::kExprTextFloat : kr::kExprText;
    else out.exprType = floating ? kr::kExprFloat : kr::kExprInt;
    if (e.kind == Expr::Var || e.kind == Expr::Elem || e.kind == Expr::Whole) out.target = e.var;
    if (e.kind == Expr::TextLit) {
        out.constText = true;
        out.text = e.text;
        out.labelRef = e.labelRef;
    }
    return true;
}

namespace {

// Folds a constant expression as the engine computes it: entirely in integers, or entirely in
// floating point when a real appears anywhere in it (so 7 / 2 + 0.5 is 4.0).
bool Fold(const Expr& e, bool real, VType& type, int64_t& i, double& f) {
    // With real set, integer literals are reported as Float, with f holding their value. Only a
    // unary '-' folds; '!', '~', variables, texts, STR and NUM return false, so any of them makes
    // the expression non-constant. A binary chain is folded along its spine, accumulating into
    // type, i and f.
    switch (e.kind) {
        case Expr::IntLit:
            type = real ? VType::Float : VType::Int;
            i = e.i;
            f = static_cast<double>(e.i);
            return true;
        case Expr::FloatLit: type = VType::Float; f = e.f; i = static_cast<int64_t>(e.f); return true;
        case Expr::Unary: {
            if (e.text != "-") return false;
            if (!Fold(*e.kids[0], real, type, i, f)) return false;
            i = static_cast<int64_t>(0 - static_cast<uint64_t>(i));
            f = -f;
            return true;
        }
        case Expr::Binary: {
            std::vector<const Expr*> spine = LeftSpine(e);
            if (!Fold(*spine.back()->kids[0], real, type, i, f)) return false;
            for (auto n = spine.rbegin(); n != spine.rend(); ++n) {
                VType tb;
                int64_t ib;
                double fb;
                if (!Fold(*(*n)->kids[1], real, tb, ib, fb)) return false;
                if (!FoldBinary((*n)->text, real, i, f, ib, fb, type, i, f)) return false;
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

// real comes from the whole tree: 10 / 4 folds to Int 2, while 10 / 4.0 folds to Float 2.5.
bool ExpressionCompiler::constant(const Expr& e, VType& type, int64_t& i, double& f) {
    return Fold(e, HasFloat(e), type, i, f);
}

}  // namespace krcom
