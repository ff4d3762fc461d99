/*
 * Turns one Shift-JIS source line into tokens for the script compiler, and provides the character
 * helpers that parsing and diagnostics share. Lex scans bytes from start to stop. It skips blanks,
 * including the double-byte ideographic space, and stops at a ';' or '//' comment. Each token is
 * classified by its first byte: number, text literal, identifier or punctuation. Double-byte
 * characters are stepped over as pairs, so a trail byte is not taken for an ASCII letter or quote.
 * The first bad token ends lexing through Fail with its byte offset; otherwise a Tk::End token
 * closes the list.
 */
#include "lexer.h"

#include <cstdlib>
#include <cstring>

#include "core/sjis.h"

namespace krcom {

// Besides ASCII letters and '_', any Shift-JIS lead byte and the single-byte katakana range
// 0xA1..0xDF start a name, so names may be written in Japanese.
bool IsIdentStart(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || kr::IsSjisLeadByte(c) ||
           (c >= 0xA1 && c <= 0xDF);
}

bool IsIdentChar(uint8_t c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

std::string UpperName(const std::string& name) {
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(out[i]);
        // A trail byte can lie in 'a'..'z' (0x61..0x7A); skipping it keeps the double-byte
        // character unchanged.
        if (kr::IsSjisLeadByte(c)) {
            ++i;
            continue;
        }
        if (c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 32);
    }
    return out;
}

// Counts characters, not bytes. For a line of one double-byte character followed by 'a', pos 2
// gives column 2 and pos 3 gives column 3.
int ColumnOf(const std::string& line, size_t pos) {
    int column = 1;
    for (size_t i = 0; i < pos && i < line.size(); ++i) {
        if (kr::IsSjisLeadByte(static_cast<uint8_t>(line[i]))) ++i;
        ++column;
    }
    return column;
}

namespace {

// The lexer's one failure path: the position and message of the first error, then false.
bool Fail(LexError& error, size_t at, const char* message) {
    error = {at, message};
    return false;
}

// -1 means "not a hexadecimal digit"; the hex literal loop and the \x escape both use it to stop
// or to reject.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two-character operators are tried before single ones, so "+=" becomes one token rather than '+'
// then '='.
const char* const kPuncts2[] = {"+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "==", "!=", "<=", ">=", "&&", "||"};
const char kPuncts1[] = "+-*/%&|^!~<>=()[],`#{}";

}  // namespace

bool Lex(const std::string& line, size_t start, size_t stop, std::vector<Token>& out, LexError& error) {
    out.clear();
    if (stop > line.size()) stop = line.size();
    size_t i = start;
    // Reads as 0 past stop, so lookahead such as at(i + 1) never leaves the range. A 0 matches no
    // digit, letter, quote or operator, which ends every inner loop at stop.
    auto at = [&](size_t k) -> uint8_t { return k < stop ? static_cast<uint8_t>(line[k]) : 0; };
    while (i < stop) {
        uint8_t c = at(i);
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        if (c == 0x81 && at(i + 1) == 0x40) {  // ideographic space
            i += 2;
            continue;
        }
        if (c == ';' || (c == '/' && at(i + 1) == '/')) break;
        Token t;
        t.pos = i;
        if (c >= '0' && c <= '9') {
            // More than 16 digits cannot fit 64 bits and is an error, as is "0x" with no digit.
            // The value is kept unsigned in Token::u.
            if (c == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
                size_t k = i + 2;
                uint64_t v = 0;
                int digits = 0;
                while (HexValue(static_cast<char>(at(k))) >= 0) {
                    if (++digits > 16)
                        return Fail(error, i, "hexadecimal literal longer than 16 digits");
                    v = v << 4 | static_cast<uint64_t>(HexValue(static_cast<char>(at(k))));
                    ++k;
                }
                if (digits == 0)
                    return Fail(error, i, "hexadecimal literal without digits");
                t.kind = Tk::Int;
                t.u = v;
                i = k;
            } else {
                size_t k = i;
                while (at(k) >= '0' && at(k) <= '9') ++k;
                bool isFloat = false;
                // A '.' is a decimal point only when a digit follows it.
                if (at(k) == '.' && at(k + 1) >= '0' && at(k + 1) <= '9') {
                    isFloat = true;
                    ++k;
                    while (at(k) >= '0' && at(k) <= '9') ++k;
                }
                // An exponent counts only when digits follow its optional sign. In "2e" the scan
                // stops at 'e', and the check after the number then reports it.
                if (at(k) == 'e' || at(k) == 'E') {
                    size_t e = k + 1;
                    if (at(e) == '+' || at(e) == '-') ++e;
                    if (at(e) >= '0' && at(e) <= '9') {
                        isFloat = true;
                        k = e;
                        while (at(k) >= '0' && at(k) <= '9') ++k;
                    }
                }
                std::string digits = line.substr(i, k - i);
                if (isFloat) {
                    t.kind = Tk::Float;
                    t.f = std::strtod(digits.c_str(), nullptr);
                } else {
                    uint64_t v = 0;
                    for (char d : digits) {
                        uint64_t digit = static_cast<uint64_t>(d - '0');
                        // Accepts values up to 2^63, one past INT64_MAX. For example,
                        // 9223372036854775808 passes and 9223372036854775809 fails. The first test
                        // keeps v * 10 + digit from wrapping.
                        if (v > (UINT64_MAX - digit) / 10 || v * 10 + digit > (1ull << 63))
                            return Fail(error, i, "integer literal too large for 64 bits");
                        v = v * 10 + digit;
                    }
                    t.kind = Tk::Int;
                    t.u = v;
                }
                i = k;
            }
            // A number run into a name character, such as "12abc" or "0x1G", is an error rather
            // than two tokens.
            if (IsIdentChar(at(i)))
                return Fail(error, i, "unexpected character after a number");
        } else if (c == '.' && at(i + 1) >= '0' && at(i + 1) <= '9') {
            size_t k = i + 1;
            while (at(k) >= '0' && at(k) <= '9') ++k;
            t.kind = Tk::Float;
            t.f = std::strtod(line.substr(i, k - i).c_str(), nullptr);
            i = k;
        } else if (c == '"') {
            size_t k = i + 1;
            std::string text;
            bool closed = false;
            while (k < stop) {
                uint8_t b = at(k);
                if (b == '"') {
                    closed = true;
                    ++k;
                    break;
                }
                // A lead byte whose pair is cut off by stop falls through as one byte, and the
                // literal then ends unclosed.
                if (kr::IsSjisLeadByte(b) && k + 1 < stop) {
                    text += line.substr(k, 2);
                    k += 2;
                    continue;
                }
                if (b == '\\') {
                    uint8_t e = at(k + 1);
                    switch (e) {
                        case 'n': text += '\n'; break;
                        case 't': text += '\t'; break;
                        case 'r': text += '\r'; break;
                        case 'a': text += '\a'; break;
                        case 'b': text += '\b'; break;
                        case 'f': text += '\f'; break;
                        case 'v': text += '\v'; break;
                        case '\\': text += '\\'; break;
                        case '"': text += '"'; break;
                        case '\'': text += '\''; break;
                        case '?': text += '?'; break;
                        // Takes one or two hex digits. "\x41" yields the byte 0x41 and consumes 4
                        // bytes; "\x4z" yields 0x04 and consumes 3.
                        case 'x': {
                            int h1 = HexValue(static_cast<char>(at(k + 2)));
                            int h2 = HexValue(static_cast<char>(at(k + 3)));
                            if (h1 < 0)
                                return Fail(error, k, "\\x needs hexadecimal digits");
                            int v = h2 >= 0 ? h1 * 16 + h2 : h1;
                            if (v == 0)
                                return Fail(error, k, "a text cannot hold the byte 0");
                            text += static_cast<char>(v);
                            k += h2 >= 0 ? 4 : 3;
                            continue;
                        }
                        default:
                            return Fail(error, k, e == '0' ? "a text cannot hold the byte 0" : "unknown escape sequence");
                    }
                    k += 2;
                    continue;
                }
                text += static_cast<char>(b);
                ++k;
            }
            if (!closed)
                return Fail(error, i, "text literal without its closing '\"'");
            t.kind = Tk::Text;
            t.text = std::move(text);
            i = k;
        } else if (IsIdentStart(c)) {
            size_t k = i;
            while (k < stop && IsIdentChar(at(k))) k += kr::IsSjisLeadByte(at(k)) ? 2 : 1;
            if (k > stop) k = stop;
            t.kind = Tk::Ident;
            t.text = line.substr(i, k - i);
            i = k;
        } else {
            bool found = false;
            for (const char* p : kPuncts2) {
                if (at(i) == static_cast<uint8_t>(p[0]) && at(i + 1) == static_cast<uint8_t>(p[1])) {
                    t.kind = Tk::Punct;
                    t.text = p;
                    i += 2;
                    found = true;
                    break;
                }
            }
            // c != 0 is required because strchr matches the terminating NUL of kPuncts1 when
            // searching for 0.
            if (!found && c != 0 && std::strchr(kPuncts1, c)) {
                t.kind = Tk::Punct;
                t.text = std::string(1, static_cast<char>(c));
                ++i;
                found = true;
            }
            if (!found)
                return Fail(error, i, "unexpected character");
        }
        t.end = i;
        out.push_back(std::move(t));
    }
    Token end;
    end.kind = Tk::End;
    // Lands at the comment's start when the loop broke on a comment, otherwise at stop.
    end.pos = end.end = i < stop ? i : stop;
    // A comment still counts as the end of the statement at its position.
    out.push_back(end);
    return true;
}

}  // namespace krcom
