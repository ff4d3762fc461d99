// Statements of the script language: declarations, labels, control flow, assignments,
// commands and message text, compiled into instructions.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "core/sjis.h"
#include "expression.h"
#include "krcom.h"
#include "lang/assign_ops.h"
#include "lang/commands.h"
#include "lang/expression_ops.h"
#include "lang/range_checks.h"
#include "lang/system_variables.h"
#include "lexer.h"
#include "platform/system.h"
#include "vm/script_format.h"

namespace krcom {

namespace {

// The limit is counted per kind: pushBlock compares LOOP nesting and IF/WHILE nesting separately,
// so 63 loops inside 63 IF blocks are accepted.
constexpr int kMaxNesting = 63;        // a 64th open block is refused by the engine
// Cap on the product of all dimensions of one array, not on any single size.
constexpr uint32_t kMaxElements = 4000000;
// error() reports this many errors, then one "too many errors" line, then nothing more.
constexpr int kMaxErrors = 100;
using kr::lang::kCmdFltDim;
using kr::lang::kCmdIntDim;
using kr::lang::kCmdStrDim;

// True for any text that the language's assignment-operator table maps to a code. It separates
// assignments and NAME=value arguments from other statements.
bool IsAssignOp(const std::string& text) {
    return kr::lang::AssignOperatorCode(text).has_value();
}

// Names a declaration refuses as variable names. They are upper case because declaration compares
// them after UpperName. Command names are not in the set, so a variable may share a command's
// name.
const std::set<std::string> kReserved = {"IF",  "ELSEIF", "ELSE", "ENDIF", "LOOP",  "NEXT", "WHILE", "WEND", "GOTO",
                                         "GOSUB", "RETURN", "LET", "INT", "FLOAT", "STR",  "NUM",   "LOCAL"};

// One open IF, WHILE or LOOP on the blocks_ stack. The innermost block is at the back, and ELSEIF,
// ELSE, ENDIF, WEND and NEXT look only at that one.
struct Block {
    enum Kind { If, While, Loop } kind;
    uint32_t open = 0;        // index of the opening instruction
    int line = 0, column = 0;
    // -1 means nothing is pending. patch ignores a negative instruction, so ELSE can clear it and
    // later patches need no test. ENDIF fills the opening instruction's second target, not this
    // one.
    int pendingInstr = -1;    // record whose target is the next branch (IF/ELSEIF else target)
    int pendingArg = -1;
    bool elseSeen = false;
};

// One argument as namedArgs reads it, before compilation. id indexes the command's declared
// arguments, op holds the operator code of a NAME+=value form, and pos is used for messages. A
// bare switch has flag set and no expr.
struct ParsedArg {
    int id = 0;
    uint8_t op = 0;
    std::unique_ptr<Expr> expr;
    size_t pos = 0;
    bool flag = false;
};

// Compiles in two passes. collect() gathers labels and declarations for all scripts, then
// compileScript() emits instructions for each one. script_ and line_ mark the current position,
// and text(), error() and lookup() all read them.
class Compiler {
public:
    // Each command name is mapped, in upper case, to its index in the declaration table; that
    // index is the command number emitted. Every named system variable becomes a global Variable
    // and a CompiledVariable entry ahead of any script variable. locals_ holds one map per source.
    Compiler(const std::vector<SourceFile>& sources, CompiledGame& game, Diagnostics& diag)
        : sources_(sources), game_(game), diag_(diag), locals_(sources.size()) {
        auto decls = kr::lang::CommandDeclarations();
        for (size_t c = 0; c < decls.size(); ++c) commands_.emplace(UpperName(std::string(decls[c].name)), static_cast<int>(c));
        for (const kr::lang::NamedSystemVariable& s : kr::lang::NamedSystemVariables()) {
            auto v = std::make_unique<Variable>();
            v->name = s.name;
            v->number = s.number;
            v->type = static_cast<uint8_t>(s.type);
            // A size of 0 means a scalar; any other size makes a one-dimensional array of that
            // length.
            if (s.size != 0) v->dims = {s.size};
            v->system = true;
            v->writable = s.writable;
            CompiledVariable cv;
            cv.number = s.number;
            cv.type = v->type;
            cv.dims = v->dims;
            // Text variables always get an initial value, here an empty text token.
            if (s.type == kr::lang::ValueType::Text) EmitTextToken(cv.initText, "");
            game_.variables.push_back(std::move(cv));
            globals_.emplace(s.name, std::move(v));
        }
    }

    // Refuses the whole run before any parsing when there are too many scripts. Pass 1 then runs
    // over every script before any code is made, so a script can use globals and labels that a
    // later script declares. Any error in pass 1 stops the run before pass 2, so code generation
    // never sees a half-built declaration table.
    bool run() {
        if (sources_.size() > kr::kMaxScriptCount) {
            diag_.error(sources_.back().displayName, 1, 1, "more than 65536 scripts");
            return false;
        }
        for (script_ = 0; script_ < static_cast<int>(sources_.size()); ++script_) collect();
        if (diag_.errors()) return false;
        // Only a warning: the game still compiles without the start label.
        if (!sources_.empty() && !labelSeen_.count("SYSTEM_START"))
            diag_.warning(sources_.front().displayName, 1, 1,
                          "no script defines the label *SYSTEM_START, where the engine starts the game");
        // Sized before pass 2 so that out() can index the current script's entry.
        game_.scripts.resize(sources_.size());
        for (script_ = 0; script_ < static_cast<int>(sources_.size()); ++script_) compileScript();
        // nextNumber_ starts at 1000 and is one past the last number handed out, so nextNumber_ -
        // 1 is the highest variable number.
        if (nextNumber_ - 1 > kr::kMaxVariableNumber) {
            diag_.error(sources_.front().displayName, 1, 1, "more than 64536 script variables");
        }
        if (game_.variables.size() > 0xFFFF) diag_.error(sources_.front().displayName, 1, 1, "more than 65535 variable declarations");
        // Worked example: three declarations leave nextNumber_ at 1003, so highestVariable is 1002
        // and scriptVariableCount is 3. With none, highestVariable stays 999 and the count is 0.
        game_.highestVariable = std::max<uint32_t>(999, nextNumber_ - 1);
        game_.scriptVariableCount = nextNumber_ - 1000;
        return diag_.errors() == 0;
    }

private:
    // --- diagnostics ---------------------------------------------------------------------
    const SourceFile& src() const { return sources_[static_cast<size_t>(script_)]; }
    // line_ is 1-based, so it must be at least 1 whenever a diagnostic or a lexer call reads the
    // line.
    const std::string& text() const { return src().lines[static_cast<size_t>(line_ - 1)]; }
    // The column comes from the byte position through ColumnOf, so it counts as the line is shown
    // rather than in raw bytes.
    void error(size_t pos, const std::string& message) {
        // Messages quote the source, which is Shift-JIS here; the terminal reads UTF-8.
        if (diag_.errors() < kMaxErrors) diag_.error(src().displayName, line_, ColumnOf(text(), pos), kr::Cp932ToUtf8(message));
        else if (diag_.errors() == kMaxErrors) diag_.error(src().displayName, line_, 1, "too many errors; stopping");
        lineFailed_ = true;
    }
    void warning(size_t pos, const std::string& message) {
        diag_.warning(src().displayName, line_, ColumnOf(text(), pos), kr::Cp932ToUtf8(message));
    }

    // Each call builds a fresh expression compiler. Its name lookups see the current script's
    // locals, and its errors go through error(), so they carry the current line.
    ExpressionCompiler exprCompiler() {
        return ExpressionCompiler([this](const std::string& name) { return lookup(name); },
                                  [this](size_t pos, const std::string& m) { error(pos, m); });
    }

    // Expects an upper-case name. The current script's locals are tried before globals, and while
    // script_ is -1 only globals are searched.
    const Variable* lookup(const std::string& upper) const {
        if (script_ >= 0) {
            const auto& locals = locals_[static_cast<size_t>(script_)];
            if (auto it = locals.find(upper); it != locals.end()) return it->second.get();
        }
        if (auto it = globals_.find(upper); it != globals_.end()) return it->second.get();
        return nullptr;
    }

    // Tokenizes the current line from start to its end; on failure it reports at the lexer's
    // position and returns false. Callers read t[0] and t[1] directly and test for Tk::End, so
    // they rely on the list ending in an End token.
    bool lex(size_t start, std::vector<Token>& tokens) {
        LexError e;
        if (!Lex(text(), start, text().size(), tokens, e)) {
            error(e.pos, e.message);
            return false;
        }
        return true;
    }

    // Skips spaces, tabs and the two-byte Shift-JIS ideographic space (0x81 0x40). It returns the
    // line length for a blank line, which callers take as "nothing here".
    static size_t FirstNonSpace(const std::string& s) {
        size_t i = 0;
        while (i < s.size()) {
            if (s[i] == ' ' || s[i] == '\t') ++i;
            else if (static_cast<uint8_t>(s[i]) == 0x81 && i + 1 < s.size() && static_cast<uint8_t>(s[i + 1]) == 0x40) i += 2;
            else break;
        }
        return i;
    }

    // --- pass 1: labels and declarations -------------------------------------------------
    void collect() {
        // Pass 1 skips message lines and records each label with its "file:line". Only lines that
        // start with LOCAL, INT, FLOAT or STR are parsed further; all other statements wait for
        // pass 2.
        for (line_ = 1; line_ <= static_cast<int>(src().lines.size()); ++line_) {
            lineFailed_ = false;
            size_t start = FirstNonSpace(text());
            if (start >= text().size()) continue;
            char first = text()[start];
            if (first == '>') continue;
            if (first == '*') {
                std::string name;
                size_t end = 0;
                if (!labelName(start, name, end)) continue;
                // labelSeen_ spans all scripts, so the same label in two scripts is reported as a
                // duplicate.
                if (auto it = labelSeen_.find(name); it != labelSeen_.end()) {
                    error(start, "label '*" + name + "' is defined twice (first at " + it->second + ")");
                    continue;
                }
                labelSeen_.emplace(name, src().displayName + ":" + std::to_string(line_));
                continue;
            }
            std::vector<Token> tokens;
            if (!lex(start, tokens)) continue;
            // Lines that do not start with a word cannot be declarations; pass 2 reports them.
            if (tokens[0].kind != Tk::Ident) continue;
            std::string word = UpperName(tokens[0].text);
            if (word == "LOCAL" || word == "INT" || word == "FLOAT" || word == "STR") declaration(tokens);
        }
    }

    // Reads identifier bytes after '*'. A Shift-JIS lead byte advances by two, so its trailing
    // byte is never tested alone. Names are limited to 255 bytes, and nothing but the end may
    // follow. It returns false only after an error has been reported.
    bool labelName(size_t star, std::string& name, size_t& end) {
        size_t i = star + 1;
        const std::string& s = text();
        while (i < s.size() && IsIdentChar(static_cast<uint8_t>(s[i]))) i += kr::IsSjisLeadByte(static_cast<uint8_t>(s[i])) ? 2 : 1;
        // A lead byte in the last position steps one past the end; the clamp keeps the substr
        // length in range.
        if (i > s.size()) i = s.size();
        if (i == star + 1) {
            error(star, "expected a label name after '*'");
            return false;
        }
        name = s.substr(star + 1, i - star - 1);
        if (name.size() > 255) {
            error(star, "label name longer than 255 bytes");
            return false;
        }
        std::vector<Token> rest;
        if (!lex(i, rest)) return false;
        if (rest[0].kind != Tk::End) {
            error(rest[0].pos, "a label stands alone on its line");
            return false;
        }
        end = i;
        return true;
    }

    // Grammar: [LOCAL] type name [ [size, ...] ] [= init] {, name ...}. Each name is checked and
    // numbered in order. It stops at the first error, so names earlier on the same line stay
    // declared.
    void declaration(const std::vector<Token>& t) {
        size_t i = 0;
        bool local = false;
        if (UpperName(t[i].text) == "LOCAL") {
            local = true;
            ++i;
        }
        std::string typeWord = t[i].kind == Tk::Ident ? UpperName(t[i].text) : "";
        // Type codes 1, 2 and 3 stand for INT, FLOAT and STR. The same codes are checked later in
        // assignment() and argument().
        uint8_t type = typeWord == "INT" ? 1 : typeWord == "FLOAT" ? 2 : typeWord == "STR" ? 3 : 0;
        if (!type) return error(t[i].pos, "expected INT, FLOAT or STR after LOCAL");
        ++i;
        // `STR(x)` at the start of a line is not a declaration; nor is an assignment to a
        // variable named like a type.
        if (t[i].kind != Tk::Ident) return error(t[i].pos, "expected a variable name");
        auto ec = exprCompiler();
        for (;;) {
            const Token& nameTok = t[i];
            if (nameTok.kind != Tk::Ident) return error(nameTok.pos, "expected a variable name");
            std::string name = UpperName(nameTok.text);
            if (kReserved.count(name)) return error(nameTok.pos, "'" + nameTok.text + "' is a reserved word");
            // lookup sees the current script's locals, every global declared so far and all system
            // variables. A name may therefore not repeat either scope, and a local may not reuse a
            // global declared before it.
            if (const Variable* other = lookup(name)) {
                return error(nameTok.pos, std::string("'") + nameTok.text + "' is already declared" +
                                              (other->system ? " (a system variable)" : ""));
            }
            ++i;
            auto v = std::make_unique<Variable>();
            v->name = name;
            v->type = type;
            // -1 marks a global; a local keeps the index of the script that declared it.
            v->script = local ? script_ : -1;
            if (t[i].is("[")) {
                ++i;
                uint64_t product = 1;
                for (;;) {
                    size_t pos = t[i].pos;
                    auto size = ec.parse(t, i);
                    if (!size) return;
                    VType st;
                    int64_t si;
                    double sf;
                    // Sizes must fold to integer constants at compile time. A real constant such
                    // as 2.0 is refused even though it is whole.
                    if (!ec.constant(*size, st, si, sf) || st != VType::Int)
                        return error(pos, "an array size must be a constant integer");
                    if (si < 1) return error(pos, "an array size must be at least 1");
                    // Checked before the new size is added, so a ninth dimension is refused.
                    if (v->dims.size() == kr::kMaxDimensions) return error(pos, "an array has at most 8 dimensions");
                    // Each size is clamped to one above the cap before multiplying. The running
                    // product is at most 4000000 after every accepted step, so the uint64_t cannot
                    // overflow. Example: [2000, 3000] gives 2000, then 6000000, which is refused
                    // at the second size.
                    product *= static_cast<uint64_t>(std::min<int64_t>(si, kMaxElements + 1));
                    if (product > kMaxElements) return error(pos, "an array has at most 4000000 elements");
                    v->dims.push_back(static_cast<uint32_t>(si));
                    if (t[i].is(",")) {
                        ++i;
                        continue;
                    }
                    if (t[i].is("]")) {
                        ++i;
                        break;
                    }
                    return error(t[i].pos, "expected ',' or ']'");
                }
            }
            CompiledVariable cv;
            // Scope 2 is a local tied to its script; scope 1 is a global, recorded with script 0.
            cv.scope = local ? 2 : 1;
            cv.script = static_cast<uint16_t>(local ? script_ : 0);
            cv.type = type;
            cv.dims = v->dims;
            // Keeps the name as written, while v->name and the lookup keys are upper case.
            cv.name = nameTok.text;
            if (t[i].is("=")) {
                ++i;
                size_t pos = t[i].pos;
                auto init = ec.parse(t, i);
                if (!init) return;
                // A text initial value is compiled as code rather than folded. It must produce
                // text, may read only system variables, and is limited to 0xFFFF bytes.
                if (type == 3) {
                    CompiledExpr ce;
                    if (!ec.compile(*init, ce)) return;
                    if (ce.valueType != VType::Text) return error(pos, "a text variable needs a text initial value");
                    if (!systemOnly(*init)) return error(pos, "an initial value can read system variables only");
                    if (ce.bytes.size() > 0xFFFF) return error(pos, "initial value too long");
                    cv.initText = std::move(ce.bytes);
                } else {
                    VType ct;
                    int64_t ci;
                    double cf;
                    // Number initial values must fold to a constant. INT refuses a real constant,
                    // and FLOAT turns an integer into a real: FLOAT x = 3 stores 3.0.
                    if (!ec.constant(*init, ct, ci, cf)) return error(pos, "an initial value must be a constant number");
                    if (type == 1 && ct != VType::Int) return error(pos, "an integer variable needs an integer initial value");
                    cv.initInt = ci;
                    cv.initFloat = ct == VType::Int ? static_cast<double>(ci) : cf;
                }
            } else if (type == 3) {
                EmitTextToken(cv.initText, "");
            }
            // A number is taken only after the initial value is accepted, so a declaration that
            // fails uses up no number.
            v->number = static_cast<uint16_t>(nextNumber_);
            cv.number = static_cast<uint16_t>(nextNumber_);
            ++nextNumber_;
            game_.variables.push_back(std::move(cv));
            if (local) locals_[static_cast<size_t>(script_)].emplace(name, std::move(v));
            else globals_.emplace(name, std::move(v));
            if (t[i].is(",")) {
                ++i;
                continue;
            }
            if (t[i].kind != Tk::End) return error(t[i].pos, "expected ',' or the end of the line");
            return;
        }
    }

    // True when no node names a non-system variable. Literals, operators and system variables
    // pass, and FindExpr stops at the first script variable.
    static bool systemOnly(const Expr& e) {
        return !FindExpr(e, [](const Expr& n) { return n.var && !n.var->system ? Visit::Found : Visit::Descend; });
    }

    // --- pass 2 ------------------------------------------------------------------------
    CompiledScript& out() { return game_.scripts[static_cast<size_t>(script_)]; }

    // `structural`: an instruction that closes or continues a block is never reported as
    // unreachable.
    uint32_t emit(uint8_t command, std::vector<CompiledArg> args, bool structural = false) {
        // A structural instruction counts as reachable before the check, so ELSE or ENDIF after a
        // GOTO gives no warning.
        if (structural) reachable_ = true;
        // Only the first instruction of an unreachable run is reported, because reachable_ is set
        // again right after.
        if (!reachable_) {
            warning(FirstNonSpace(text()), "unreachable code");
            reachable_ = true;
        }
        CompiledInstruction ins;
        ins.command = command;
        ins.args = std::move(args);
        ins.line = static_cast<uint32_t>(line_);
        out().code.push_back(std::move(ins));
        return static_cast<uint32_t>(out().code.size() - 1);
    }
    // The index the next emitted instruction will get. It serves as a jump target and as a label's
    // position.
    uint32_t here() { return static_cast<uint32_t>(out().code.size()); }
    // Writes a jump target into an argument of an instruction already emitted. A negative instr is
    // ignored.
    void patch(int instr, int arg, uint32_t target) {
        if (instr >= 0) out().code[static_cast<size_t>(instr)].args[static_cast<size_t>(arg)].target = target;
    }

    static CompiledArg TargetArg(uint8_t id) {
        CompiledArg a;
        a.id = id;
        a.isTarget = true;
        return a;
    }
    // Moves the bytes out of ce, so each CompiledExpr can be passed only once.
    static CompiledArg ExprArg(uint8_t id, CompiledExpr& ce, uint8_t op = 0) {
        CompiledArg a;
        a.id = id;
        a.type = ce.exprType;
        a.op = op;
        a.expr = std::move(ce.bytes);
        return a;
    }

    // Per-script pass 2: the block stack and reachability start fresh. Blocks still open at the
    // end are reported at their opening keyword. A final End instruction is appended even when the
    // script had errors.
    void compileScript() {
        CompiledScript& s = out();
        s.listName = src().listName;
        s.lineCount = static_cast<uint32_t>(src().lines.size());
        blocks_.clear();
        reachable_ = true;
        for (line_ = 1; line_ <= static_cast<int>(src().lines.size()); ++line_) {
            lineFailed_ = false;
            statement();
        }
        for (const Block& b : blocks_) {
            static const char* names[] = {"IF", "WHILE", "LOOP"};
            static const char* closers[] = {"ENDIF", "WEND", "NEXT"};
            diag_.error(src().displayName, b.line, b.column,
                        std::string(names[b.kind]) + " without its " + closers[b.kind]);
        }
        // Running past the last line ends the game.
        line_ = static_cast<int>(src().lines.size());
        // For an empty script line_ stays at 1, the same line that end.line uses.
        if (line_ == 0) line_ = 1;
        reachable_ = true;
        CompiledInstruction end;
        end.command = kr::lang::kCmdEnd;
        end.line = static_cast<uint32_t>(src().lines.empty() ? 1 : src().lines.size());
        s.code.push_back(std::move(end));
    }

    // IF and WHILE count as condition blocks and LOOP as a loop block. Labels record both depths
    // at their position.
    int condDepth() const {
        return static_cast<int>(std::count_if(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.kind != Block::Loop; }));
    }
    int loopDepth() const {
        return static_cast<int>(std::count_if(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.kind == Block::Loop; }));
    }

    // Order matters: messages and labels are detected by their first character, then keywords,
    // then LET. A known variable followed by '[' or an assignment operator is an assignment;
    // anything else is looked up as a command. A variable named like a command is therefore
    // assigned only when an operator or '[' follows it.
    void statement() {
        const std::string& s = text();
        size_t start = FirstNonSpace(s);
        if (start >= s.size()) return;
        if (s[start] == '>') return message(start);
        if (s[start] == '*') {
            std::string name;
            size_t end = 0;
            if (!labelName(start, name, end)) return;
            CompiledLabel label;
            label.name = name;
            // The label points at the next instruction emitted, which is the first one after the
            // label line.
            label.instructionIndex = here();
            label.script = static_cast<uint16_t>(script_);
            label.conditionDepth = static_cast<uint8_t>(condDepth());
            label.loopDepth = static_cast<uint8_t>(loopDepth());
            game_.labels.push_back(std::move(label));
            // Code after a label counts as reachable, since a jump can land there.
            reachable_ = true;
            return;
        }
        std::vector<Token> t;
        if (!lex(start, t)) return;
        if (t[0].kind == Tk::End) return;
        if (t[0].kind != Tk::Ident) return error(t[0].pos, "expected a command, a label, a declaration or an assignment");
        std::string word = UpperName(t[0].text);
        // Declarations were taken in the first pass.
        if (word == "LOCAL" || ((word == "INT" || word == "FLOAT" || word == "STR") && t[1].kind == Tk::Ident)) return;
        if (word == "IF") return ifStatement(t);
        if (word == "ELSEIF") return elseIfStatement(t);
        if (word == "ELSE") return elseStatement(t);
        if (word == "ENDIF") return endIfStatement(t);
        if (word == "WHILE") return whileStatement(t);
        if (word == "WEND") return wendStatement(t);
        if (word == "LOOP") return loopStatement(t);
        if (word == "NEXT") return nextStatement(t);
        if (word == "GOTO") return gotoStatement(t);
        if (word == "GOSUB") return callStatement(t, true);
        if (word == "RETURN") return callStatement(t, false);
        if (word == "LET") return assignment(t, 1);
        if (lookup(word) && (t[1].is("[") || (t[1].kind == Tk::Punct && IsAssignOp(t[1].text))))
            return assignment(t, 0);
        auto it = commands_.find(word);
        if (it == commands_.end()) {
            // The word names a variable but has no operator after it, so the error points at the
            // second token.
            if (lookup(word)) return error(t[1].pos, "expected an assignment operator after the variable");
            return error(t[0].pos, "'" + t[0].text + "' is not a command or a declared variable");
        }
        command(t, static_cast<uint8_t>(it->second));
    }

    bool expectEnd(const std::vector<Token>& t, size_t i) {
        if (t[i].kind == Tk::End) return true;
        // A text token is shown as a quote mark instead of its contents.
        error(t[i].pos, "unexpected '" + (t[i].kind == Tk::Text ? std::string("\"") : t[i].text) + "' at the end of the statement");
        return false;
    }

    // Compiles the expression at t[i] (advancing i) into `ce`.
    bool expression(const std::vector<Token>& t, size_t& i, CompiledExpr& ce) {
        // Returns false once the parse or the compile has reported its error; nothing is emitted
        // in that case.
        auto ec = exprCompiler();
        auto e = ec.parse(t, i);
        return e && ec.compile(*e, ce);
    }

    bool condition(const std::vector<Token>& t, size_t& i, CompiledExpr& ce) {
        size_t pos = t[i].pos;
        if (!expression(t, i, ce)) return false;
        // Text conditions are refused; a comparison such as a == b yields a number and is
        // accepted.
        if (ce.valueType == VType::Text) {
            error(pos, "a condition must be a number (compare texts with ==)");
            return false;
        }
        return expectEnd(t, i);
    }

    // The block is pushed even when too deep, so its closer still matches. Depth is counted after
    // the push, so the 64th block of a kind is the one refused.
    void pushBlock(Block::Kind kind, uint32_t open, size_t pos) {
        Block b{kind, open, line_, ColumnOf(text(), pos)};
        blocks_.push_back(b);
        int depth = kind == Block::Loop ? loopDepth() : condDepth();
        if (depth > kMaxNesting) error(pos, "blocks nested deeper than 63 levels");
    }

    // IF and WHILE: the condition with the two jump targets that the block's end fills in.
    // The instruction's number, or -1 after an error.
    int64_t openConditionBlock(const std::vector<Token>& t, Block::Kind kind) {
        // IF and WHILE both emit kCmdIf with two targets: argument 1 for the next branch and
        // argument 2 for the end of the block. WHILE never sets pendingInstr, so only argument 2
        // is filled, by WEND.
        size_t i = 1;
        CompiledExpr cond;
        if (!condition(t, i, cond)) return -1;
        std::vector<CompiledArg> args;
        args.push_back(ExprArg(0, cond));
        args.push_back(TargetArg(1));
        args.push_back(TargetArg(2));
        uint32_t at = emit(kr::lang::kCmdIf, std::move(args));
        // The block records the keyword's position, which is where an unclosed block is reported.
        pushBlock(kind, at, t[0].pos);
        return at;
    }

    void ifStatement(const std::vector<Token>& t) {
        int64_t at = openConditionBlock(t, Block::If);
        if (at < 0) return;
        // The IF's argument 1 stays open until an ELSEIF or ELSE supplies the start of the next
        // branch.
        blocks_.back().pendingInstr = static_cast<int>(at);
        blocks_.back().pendingArg = 1;
    }

    // Only the innermost block counts, so a WHILE or LOOP opened inside an IF must close before
    // ELSE or ENDIF.
    Block* openIf(const Token& tok) {
        if (blocks_.empty() || blocks_.back().kind != Block::If) {
            error(tok.pos, UpperName(tok.text) + " without IF");
            return nullptr;
        }
        return &blocks_.back();
    }

    void elseIfStatement(const std::vector<Token>& t) {
        Block* b = openIf(t[0]);
        if (!b) return;
        if (b->elseSeen) return error(t[0].pos, "ELSEIF after ELSE");
        size_t i = 1;
        CompiledExpr cond;
        // The condition is compiled before anything is emitted, so a bad ELSEIF leaves the code
        // unchanged.
        if (!condition(t, i, cond)) return;
        emit(kr::lang::kCmdElse, {}, true);  // the previous branch ends here
        // The false branch lands on the ELSEIF test itself. For IF a / x / ELSEIF b / y / ENDIF,
        // the instructions are 0 IF, 1 x, 2 ELSE, 3 ELSEIF, 4 y, 5 ENDIF; the IF's argument 1
        // becomes 3 and its argument 2 becomes 5.
        patch(b->pendingInstr, b->pendingArg, here());
        std::vector<CompiledArg> args;
        args.push_back(ExprArg(0, cond));
        args.push_back(TargetArg(1));
        uint32_t at = emit(kr::lang::kCmdElseIf, std::move(args), true);
        b->pendingInstr = static_cast<int>(at);
        b->pendingArg = 1;
    }

    void elseStatement(const std::vector<Token>& t) {
        Block* b = openIf(t[0]);
        if (!b || !expectEnd(t, 1)) return;
        if (b->elseSeen) return error(t[0].pos, "a second ELSE");
        emit(kr::lang::kCmdElse, {}, true);
        // here() is read after the ELSE is emitted, so the false branch starts at the ELSE body's
        // first instruction. Clearing pendingInstr afterwards makes any later patch a no-op.
        patch(b->pendingInstr, b->pendingArg, here());
        b->pendingInstr = -1;
        b->elseSeen = true;
    }

    void endIfStatement(const std::vector<Token>& t) {
        Block* b = openIf(t[0]);
        if (!b || !expectEnd(t, 1)) return;
        uint32_t at = emit(kr::lang::kCmdEndIf, {}, true);
        // Argument 2 of the opening instruction gets the ENDIF's own index.
        patch(static_cast<int>(b->open), 2, at);
        blocks_.pop_back();
    }

    void whileStatement(const std::vector<Token>& t) { openConditionBlock(t, Block::While); }

    // Example: WHILE at 4, body at 5 and 6, BLOCKAGAIN at 7, ENDIF at 8. The opening test's
    // argument 2 becomes 8, the way out when the condition fails.
    void wendStatement(const std::vector<Token>& t) {
        if (blocks_.empty() || blocks_.back().kind != Block::While) return error(t[0].pos, "WEND without WHILE");
        if (!expectEnd(t, 1)) return;
        // Back to the opening test, which evaluates the condition again.
        emit(kr::lang::kCmdBlockAgain, {}, true);
        uint32_t at = emit(kr::lang::kCmdEndIf, {}, true);
        patch(static_cast<int>(blocks_.back().open), 2, at);
        blocks_.pop_back();
    }

    void loopStatement(const std::vector<Token>& t) {
        size_t i = 1;
        CompiledExpr count;
        if (t[1].kind == Tk::End) {
            // LOOP with no count compiles the constant -1.
            EmitIntToken(count.bytes, -1);  // endless
        } else {
            size_t pos = t[1].pos;
            if (!expression(t, i, count)) return;
            if (count.valueType == VType::Text) return error(pos, "the pass count of LOOP must be a number");
            if (!expectEnd(t, i)) return;
        }
        std::vector<CompiledArg> args;
        args.push_back(ExprArg(0, count));
        args.push_back(TargetArg(1));
        // Argument 1 is filled by NEXT with the NEXT instruction's index.
        uint32_t at = emit(kr::lang::kCmdLoop, std::move(args));
        pushBlock(Block::Loop, at, t[0].pos);
    }

    void nextStatement(const std::vector<Token>& t) {
        if (blocks_.empty() || blocks_.back().kind != Block::Loop) return error(t[0].pos, "NEXT without LOOP");
        if (!expectEnd(t, 1)) return;
        uint32_t at = emit(kr::lang::kCmdNext, {}, true);
        patch(static_cast<int>(blocks_.back().open), 1, at);
        blocks_.pop_back();
    }

    // Only constant texts are checked. labelSeen_ holds the labels of every script from pass 1, so
    // forward and cross-script jumps are known; a computed label is not checked.
    void labelTarget(const CompiledExpr& ce, size_t pos) {
        if (ce.constText && !labelSeen_.count(ce.text))
            warning(pos, "unknown label '" + ce.text + "' (it is looked up again when the jump runs)");
    }

    void gotoStatement(const std::vector<Token>& t) {
        size_t i = 1;
        size_t pos = t[1].pos;
        CompiledExpr label;
        if (!expression(t, i, label)) return;
        if (label.valueType != VType::Text) return error(pos, "GOTO needs a label: *NAME or a text");
        if (!expectEnd(t, i)) return;
        labelTarget(label, pos);
        std::vector<CompiledArg> args;
        args.push_back(ExprArg(0, label));
        emit(kr::lang::kCmdGoto, std::move(args));
        // Code after GOTO is unreachable until a label or a structural instruction.
        reachable_ = false;
    }

    // GOSUB *LABEL(p1, p2, ...) and RETURN r1, r2, ...: positional values go to the
    // integer, floating-point or text slot of their position by their type.
    void callStatement(const std::vector<Token>& t, bool isCall) {
        const uint8_t command = isCall ? kr::lang::kCmdGosub : kr::lang::kCmdReturn;
        const auto& decl = kr::lang::CommandDeclarations()[command];
        std::vector<CompiledArg> args;
        std::set<int> ids;
        size_t i = 1;
        if (isCall) {
            size_t pos = t[1].pos;
            CompiledExpr label;
            if (!expression(t, i, label)) return;
            if (label.valueType != VType::Text) return error(pos, "GOSUB needs a label: *NAME or a text");
            labelTarget(label, pos);
            args.push_back(ExprArg(0, label));
            ids.insert(0);
        }
        // Worked example of ids for GOSUB *L(5, 1.5, "a"): the label is 0, 5 in slot 1 is 1, 1.5
        // in slot 2 is 1+1+10 = 12, and "a" in slot 3 is 1+2+20 = 23. RETURN 5 gives id 0.
        const int base = isCall ? 1 : 0;  // id of integer slot 1
        bool parenthesised = t[i].is("(");
        // GOSUB takes positional values only in parentheses. RETURN takes them bare unless the
        // first token looks like a named argument.
        bool positional = parenthesised || (!isCall && t[i].kind != Tk::End && !isNamedArg(t, i, decl));
        if (positional) {
            if (parenthesised) ++i;
            int slot = 1;
            while (!(parenthesised ? t[i].is(")") : t[i].kind == Tk::End)) {
                size_t pos = t[i].pos;
                if (slot > 10) return error(pos, "at most 10 values");
                CompiledExpr ce;
                if (!expression(t, i, ce)) return;
                int id = base + slot - 1 + (ce.valueType == VType::Int ? 0 : ce.valueType == VType::Float ? 10 : 20);
                // The expression type is set from the value type so that the slot chosen and its
                // encoding agree.
                if (ce.valueType == VType::Float) ce.exprType = kr::kExprFloat;
                if (ce.valueType == VType::Text) ce.exprType = kr::kExprText;
                args.push_back(ExprArg(static_cast<uint8_t>(id), ce));
                ids.insert(id);
                ++slot;
                if (t[i].is(",")) ++i;
                else if (!(parenthesised ? t[i].is(")") : t[i].kind == Tk::End)) return error(t[i].pos, "expected ','");
            }
            if (parenthesised) ++i;
        }
        std::vector<ParsedArg> named;
        // Named arguments may follow the values, and ids catches one given both ways.
        if (!namedArgs(t, i, decl, named, false)) return;
        for (auto& a : named) {
            if (!ids.insert(a.id).second) return error(a.pos, "argument given twice");
            CompiledArg ca;
            if (!argument(decl, a, ca)) return;
            args.push_back(std::move(ca));
        }
        if (args.size() > kr::kMaxArgumentsPerInstruction) return error(t[0].pos, "too many arguments");
        emit(command, std::move(args));
        // Control comes back after GOSUB, so only RETURN ends reachability.
        if (!isCall) reachable_ = false;
    }

    // i is 0 for a bare assignment and 1 after LET. The left side is parsed as a full expression,
    // then must be a variable or an array element.
    void assignment(const std::vector<Token>& t, size_t i) {
        auto ec = exprCompiler();
        size_t targetPos = t[i].pos;
        auto target = ec.parse(t, i);
        if (!target) return;
        if (target->kind != Expr::Var && target->kind != Expr::Elem)
            return error(targetPos, "an assignment needs a variable or an array element on the left");
        if (t[i].kind != Tk::Punct || !IsAssignOp(t[i].text)) return error(t[i].pos, "expected an assignment operator");
        size_t opPos = t[i].pos;
        uint8_t op = *kr::lang::AssignOperatorCode(t[i].text);
        ++i;
        const Variable* var = target->var;
        CompiledExpr targetCode, value;
        if (!ec.compile(*target, targetCode)) return;
        size_t valuePos = t[i].pos;
        auto valueExpr = ec.parse(t, i);
        if (!valueExpr || !ec.compile(*valueExpr, value)) return;
        if (!expectEnd(t, i)) return;
        // System variables must be writable and take '=' only. Text variables take '=' or '+='
        // with a text value, and number variables refuse text.
        if (var->system) {
            if (!var->writable) return error(targetPos, "the system variable " + var->name + " cannot be assigned");
            if (op != 0) return error(opPos, "a system variable takes '=' only");
        }
        if (var->type == 3) {
            if (op != kr::lang::kAssignSet && op != kr::lang::kAssignAdd)
                return error(opPos, "a text variable takes '=' or '+=' only");
            if (value.valueType != VType::Text) return error(valuePos, "a text variable needs a text (use STR())");
        } else if (value.valueType == VType::Text) {
            return error(valuePos, "a number variable needs a number (use NUM())");
        } else if (var->type == 1) {
            warnTruncatedConstant(ec, *valueExpr, valuePos);
        }
        // The target is read as an integer reference; its subscripts are integers.
        targetCode.exprType = kr::kExprInt;
        std::vector<CompiledArg> args;
        // The operator code travels in the target's argument, so one LET command covers every
        // operator.
        args.push_back(ExprArg(0, targetCode, op));
        args.push_back(ExprArg(1, value));
        emit(kr::lang::kCmdLet, std::move(args));
    }

    // A real constant stored into an integer variable loses its fraction.
    void warnTruncatedConstant(ExpressionCompiler& ec, const Expr& value, size_t pos) {
        VType type;
        int64_t i;
        double f;
        // Warns only when the value folds to a real constant. x = 2.7 on an INT warns with "2.7",
        // as %g prints it.
        if (!ec.constant(value, type, i, f) || type != VType::Float) return;
        char text[64];
        std::snprintf(text, sizeof text, "%g", f);
        warning(pos, std::string("the real constant ") + text + " is truncated when stored in an integer variable");
    }

    // LOOPBREAK and LOOPAGAIN act on an open LOOP, BLOCKBREAK and BLOCKAGAIN on an open IF or
    // WHILE; outside one they find none when they run.
    void warnOutsideBlock(const Token& name, uint8_t number) {
        using namespace kr::lang;
        // Only warnings: these commands are emitted either way.
        const bool loopCommand = number == kCmdLoopBreak || number == kCmdLoopAgain;
        const bool blockCommand = number == kCmdBlockBreak || number == kCmdBlockAgain;
        if (loopCommand && loopDepth() == 0)
            warning(name.pos, UpperName(name.text) + " outside a LOOP ... NEXT");
        if (blockCommand && condDepth() == 0)
            warning(name.pos, UpperName(name.text) + " outside an IF or WHILE block");
    }

    // NAME followed by an assignment operator is named even when the command has no such argument,
    // so namedArgs can report it. A bare known argument name followed by the end, a comma or
    // another word is a switch.
    bool isNamedArg(const std::vector<Token>& t, size_t i, const kr::lang::CommandDecl& decl) {
        if (t[i].kind != Tk::Ident) return false;
        if (t[i + 1].kind == Tk::Punct && IsAssignOp(t[i + 1].text)) return true;
        return argId(decl, t[i].text) >= 0 && (t[i + 1].kind == Tk::End || t[i + 1].kind == Tk::Ident || t[i + 1].is(","));
    }

    // Case-insensitive search. The position in decl.args is the argument id; -1 means the command
    // has no such argument.
    static int argId(const kr::lang::CommandDecl& decl, const std::string& name) {
        std::string upper = UpperName(name);
        for (size_t k = 0; k < decl.args.size(); ++k)
            if (UpperName(std::string(decl.args[k].name)) == upper) return static_cast<int>(k);
        return -1;
    }

    // NAME=expr, NAME+=expr ... and bare NAME switches; with `allowPositional`, leading
    // values without a name take the argument ids 0, 1, ... in order.
    bool namedArgs(const std::vector<Token>& t, size_t& i, const kr::lang::CommandDecl& decl, std::vector<ParsedArg>& out,
                   bool allowPositional) {
        // Commas are optional separators. Values without a name are allowed only before the first
        // named argument, and they take ids 0, 1, ... up to the declared count.
        int nextPositional = 0;
        bool sawNamed = false;
        auto ec = exprCompiler();
        while (t[i].kind != Tk::End) {
            if (t[i].is(",")) {
                ++i;
                continue;
            }
            ParsedArg a;
            a.pos = t[i].pos;
            if (isNamedArg(t, i, decl)) {
                sawNamed = true;
                a.id = argId(decl, t[i].text);
                if (a.id < 0) {
                    error(t[i].pos, "'" + std::string(decl.name) + "' has no argument '" + t[i].text + "'");
                    return false;
                }
                if (t[i + 1].kind == Tk::Punct && IsAssignOp(t[i + 1].text)) {
                    a.op = *kr::lang::AssignOperatorCode(t[i + 1].text);
                    i += 2;
                    a.expr = ec.parse(t, i);
                    if (!a.expr) return false;
                } else {
                    a.flag = true;
                    ++i;
                }
            } else {
                // A value without a name is refused after a named one, and always when
                // allowPositional is false.
                if (!allowPositional || sawNamed) {
                    error(t[i].pos, sawNamed ? "a value without a name after named arguments" : "expected NAME=value");
                    return false;
                }
                a.id = nextPositional++;
                if (a.id >= static_cast<int>(decl.args.size())) {
                    error(t[i].pos, "'" + std::string(decl.name) + "' takes " + std::to_string(decl.args.size()) +
                                        " argument(s)");
                    return false;
                }
                a.expr = ec.parse(t, i);
                if (!a.expr) return false;
            }
            out.push_back(std::move(a));
        }
        return true;
    }

    // Compiles one argument by the kind that its declaration gives it.
    bool argument(const kr::lang::CommandDecl& decl, ParsedArg& a, CompiledArg& out) {
        const kr::lang::ArgDecl& d = decl.args[static_cast<size_t>(a.id)];
        const std::string label = std::string(decl.name) + " " + std::string(d.name);
        out = CompiledArg{};
        out.id = static_cast<uint8_t>(a.id);
        out.op = a.op;
        // A bare switch compiles as the integer 1, so a text argument cannot be a switch.
        if (a.flag) {
            if (d.kind == kr::lang::ArgKind::Text) {
                error(a.pos, label + " needs a text value");
                return false;
            }
            EmitIntToken(out.expr, 1);
            out.type = kr::kExprInt;
            return true;
        }
        CompiledExpr ce;
        auto ec = exprCompiler();
        // The command number is recovered from decl's position, so decl must refer into the
        // CommandDeclarations() array, as command() and callStatement() pass it.
        const uint8_t command = static_cast<uint8_t>(&decl - kr::lang::CommandDeclarations().data());
        // The first argument of the three DIM commands names the array being dimensioned. It must
        // compile as a target and be a non-system script variable with the matching type code 1, 2
        // or 3.
        const bool declaration = a.id == 0 && (command == kCmdIntDim || command == kCmdFltDim || command == kCmdStrDim);
        ec.setDimensioning(declaration);
        if (!ec.compile(*a.expr, ce)) return false;
        if (declaration) {
            const uint8_t wanted = command == kCmdIntDim ? 1 : command == kCmdFltDim ? 2 : 3;
            if (!ce.target || ce.target->type != wanted || ce.target->system) {
                error(a.pos, label + " needs a script variable of its type");
                return false;
            }
        }
        // Text is refused for a number argument unless it is a variable reference.
        if (d.kind == kr::lang::ArgKind::Int && ce.valueType == VType::Text && !ce.target) {
            error(a.pos, label + " needs a number (use NUM())");
            return false;
        }
        if (d.kind == kr::lang::ArgKind::Text && ce.valueType != VType::Text) {
            // Numbers are written as text.
            ce.bytes.insert(ce.bytes.end(), {kr::lang::OpByte(kr::lang::ExprOp::ToText), 0, 0});
            ce.exprType = ce.exprType == kr::kExprFloat ? kr::kExprTextFloat : kr::kExprText;
        }
        if (d.kind == kr::lang::ArgKind::Int) {
            VType t;
            int64_t v;
            double f;
            int64_t lo, hi;
            // Only integer constants whose check has static bounds are tested here; other values
            // pass this step unchecked.
            if (ec.constant(*a.expr, t, v, f) && t == VType::Int &&
                kr::lang::StaticBounds(kr::lang::RangeCheckOf(d.check), lo, hi)) {
                // Checks 3 to 25 compare the low 32 bits; larger constants are refused outright.
                if (v < lo || v > hi) {
                    error(a.pos, label + " must lie between " + std::to_string(lo) +
                                     (hi == kr::lang::kNoUpperBound ? std::string(" and above") : " and " + std::to_string(hi)));
                    return false;
                }
            }
        }
        out.type = ce.exprType;
        out.expr = std::move(ce.bytes);
        return true;
    }

    // Every argument goes through namedArgs with positional values allowed, then is checked once
    // per id and compiled by its declared kind.
    void command(const std::vector<Token>& t, uint8_t number) {
        const auto& decl = kr::lang::CommandDeclarations()[number];
        size_t i = 1;
        std::vector<ParsedArg> parsed;
        if (!namedArgs(t, i, decl, parsed, true)) return;
        std::vector<CompiledArg> args;
        std::set<int> ids;
        for (auto& a : parsed) {
            if (!ids.insert(a.id).second) return error(a.pos, "argument " + std::string(decl.args[static_cast<size_t>(a.id)].name) + " given twice");
            CompiledArg ca;
            if (!argument(decl, a, ca)) return;
            if (number == 78 && UpperName(std::string(decl.args[static_cast<size_t>(a.id)].name)) == "LABEL") {
                // A task started at a constant label: warn when it does not exist.
                if (a.expr && a.expr->kind == Expr::TextLit && !labelSeen_.count(a.expr->text))
                    warning(a.pos, "unknown label '" + a.expr->text + "'");
            }
            args.push_back(std::move(ca));
        }
        // The count is checked after compilation, so a long list still shows its argument errors
        // first.
        if (args.size() > kr::kMaxArgumentsPerInstruction) return error(t[0].pos, "too many arguments");
        warnOutsideBlock(t[0], number);
        emit(number, std::move(args));
        // After END the next statements are unreachable until a label or a structural instruction.
        if (number == kr::lang::kCmdEnd) reachable_ = false;
    }

    // "> text" appends literal text to the message; {expr} appends a value; ">> text" also
    // ends the message.
    void message(size_t start) {
        // After '>' or '>>', one space is skipped. Literal bytes collect in pending and are
        // flushed as MSGTEXT before each value, each new line and at the end. ">>" adds MSGEND
        // after them.
        const std::string& s = text();
        size_t i = start + 1;
        bool end = false;
        if (i < s.size() && s[i] == '>') {
            end = true;
            ++i;
        }
        if (i < s.size() && s[i] == ' ') ++i;
        std::string pending;
        auto flush = [&]() {
            // A text value holds at most 4095 bytes: long lines become several instructions.
            size_t at = 0;
            while (at < pending.size()) {
                // The cut length comes from SjisCutLength with kMaxTextValue as its limit, and the
                // loop advances by it until every pending byte is emitted.
                size_t n = kr::SjisCutLength(std::string_view(pending).substr(at), kr::kMaxTextValue);
                CompiledArg a;
                a.id = 0;
                a.type = kr::kExprText;
                EmitTextToken(a.expr, pending.substr(at, n));
                std::vector<CompiledArg> args;
                args.push_back(std::move(a));
                emit(kr::lang::kCmdMsgText, std::move(args));
                at += n;
            }
            pending.clear();
        };
        // "\n" breaks the line where it stands: the text so far, then the new-line code.
        auto newLine = [&]() {
            // Flushed first, so the break follows the text written before it.
            flush();
            CompiledArg a;
            // The argument id and command number are looked up by name in the declaration table;
            // NEWLINE is set to 1.
            a.id = static_cast<uint8_t>(kr::lang::ArgId("MSGSET", "NEWLINE"));
            a.type = kr::kExprInt;
            EmitIntToken(a.expr, 1);
            std::vector<CompiledArg> args;
            args.push_back(std::move(a));
            emit(kr::lang::CommandNumber("MSGSET"), std::move(args));
        };
        while (i < s.size()) {
            uint8_t c = static_cast<uint8_t>(s[i]);
            // A lead byte and its trailing byte are copied together, so a trailing byte equal to
            // '\\', '{' or '}' is not taken as markup.
            if (kr::IsSjisLeadByte(c) && i + 1 < s.size()) {
                pending += s.substr(i, 2);
                i += 2;
                continue;
            }
            // Accepted escapes are \n, \t, \\, \{ and \}; any other stops the line with an error.
            // A lone backslash at the end of the line is kept as text.
            if (c == '\\' && i + 1 < s.size()) {
                char e = s[i + 1];
                if (e == 'n') newLine();
                else if (e == 't') pending += '\t';
                else if (e == '\\' || e == '{' || e == '}') pending += e;
                else return error(i, "unknown escape sequence in message text");
                i += 2;
                continue;
            }
            if (c == '{') {
                size_t close = i + 1;
                bool inText = false;
                // Scans for the matching '}' while skipping two-byte characters and quoted text,
                // where a backslash skips the next byte. This way a '}' inside a string does not
                // end the value.
                while (close < s.size()) {
                    uint8_t b = static_cast<uint8_t>(s[close]);
                    if (kr::IsSjisLeadByte(b)) {
                        close += 2;
                        continue;
                    }
                    if (b == '"') inText = !inText;
                    else if (b == '\\' && inText) ++close;
                    else if (b == '}' && !inText) break;
                    ++close;
                }
                if (close >= s.size()) return error(i, "'{' without its '}'");
                std::vector<Token> tokens;
                LexError le;
                // Only the bytes between the braces are lexed, but positions stay relative to the
                // whole line, so error columns are right.
                if (!Lex(s, i + 1, close, tokens, le)) return error(le.pos, le.message);
                size_t k = 0;
                CompiledExpr value;
                if (!expression(tokens, k, value)) return;
                // The value must use every token between the braces.
                if (tokens[k].kind != Tk::End) return error(tokens[k].pos, "expected '}'");
                flush();
                std::vector<CompiledArg> args;
                args.push_back(ExprArg(0, value));
                emit(kr::lang::kCmdMsgValue, std::move(args));
                i = close + 1;
                continue;
            }
            pending += static_cast<char>(c);
            ++i;
        }
        flush();
        if (end) emit(kr::lang::kCmdMsgEnd, {});
    }

    // The sources, game and diagnostics are borrowed references and must outlive the Compiler.
    const std::vector<SourceFile>& sources_;
    CompiledGame& game_;
    Diagnostics& diag_;
    // Upper-case command name to command number.
    std::map<std::string, int> commands_;
    std::map<std::string, std::unique_ptr<Variable>> globals_;
    std::vector<std::map<std::string, std::unique_ptr<Variable>>> locals_;
    // Filled in pass 1 for every script; pass 2 uses it only to warn about unknown constant
    // labels.
    std::map<std::string, std::string> labelSeen_;  // name -> where it is defined
    // Script variables are numbered from 1000, above the system variables.
    uint32_t nextNumber_ = 1000;
    // -1 until run() starts, which makes lookup() search globals only.
    int script_ = -1;
    int line_ = 0;
    bool lineFailed_ = false;
    bool reachable_ = true;
    // Reset per script, so a block cannot span two scripts.
    std::vector<Block> blocks_;
};

}  // namespace

// One compile per call. It returns true only when no errors were reported, though game may already
// hold partial results on failure.
bool Compile(const std::vector<SourceFile>& sources, CompiledGame& game, Diagnostics& diag) {
    Compiler compiler(sources, game, diag);
    return compiler.run();
}

}  // namespace krcom
