#pragma once
// Tokens of one source line (Shift-JIS bytes).
#include <cstdint>
#include <string>
#include <vector>

namespace krcom {

enum class Tk { End, Ident, Int, Float, Text, Punct };

struct Token {
    Tk kind = Tk::End;
    std::string text;    // identifier (as written), punctuation, or the decoded text literal
    uint64_t u = 0;      // integer literal (may exceed INT64_MAX only as 2^63)
    double f = 0;        // floating-point literal
    size_t pos = 0;      // byte offset in the line
    size_t end = 0;      // byte offset after the token
    bool is(const char* p) const { return kind == Tk::Punct && text == p; }
};

struct LexError {
    size_t pos = 0;
    std::string message;
};

// Splits line[start, stop) into tokens; a comment (';' or '//') ends the line. The last
// token is always Tk::End. False with `error` filled on a bad token.
bool Lex(const std::string& line, size_t start, size_t stop, std::vector<Token>& out, LexError& error);

// 1-based character column of byte offset `pos` (a double-byte character counts once).
int ColumnOf(const std::string& line, size_t pos);

bool IsIdentStart(uint8_t c);
bool IsIdentChar(uint8_t c);
// Upper-cases ASCII letters; double-byte characters are left alone.
std::string UpperName(const std::string& name);

}  // namespace krcom
