/*
 * Expands a printf-style format against a typed argument list, one directive at a time. Plain
 * bytes and whole double-byte characters are copied. Each directive is parsed into flags, width,
 * precision and skipped length modifiers, then rebuilt as a C spec with a 64-bit length that
 * matches the argument once AsInt or AsFloat has converted it. Strings and characters are written
 * directly, with padding and cutting counted in bytes. A directive that cannot be met is copied
 * through unchanged, and the result is finally cut at a Shift-JIS character boundary.
 */
#include "core/format.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "core/sjis.h"
#include "core/forbidden.h"

namespace kr {

namespace {

constexpr int kMaxField = 512;  // widths and precisions beyond this are capped

// Any kind converts: text and NaN give 0, floats at or beyond about ±9.2e18 clamp to the int64
// limits so the cast stays in range, and other floats truncate toward zero, so 2.9 gives 2.
int64_t AsInt(const FormatArg& a) {
    switch (a.kind) {
        case FormatArg::Kind::Int: return a.i;
        case FormatArg::Kind::Float:
            if (std::isnan(a.f)) return 0;
            if (a.f >= 9.2e18) return INT64_MAX;
            if (a.f <= -9.2e18) return INT64_MIN;
            return static_cast<int64_t>(a.f);
        case FormatArg::Kind::Text: return 0;
    }
    return 0;
}

double AsFloat(const FormatArg& a) {
    return a.kind == FormatArg::Kind::Float ? a.f
           : a.kind == FormatArg::Kind::Int ? static_cast<double>(a.i)
                                            : 0.0;
}

}  // namespace

std::string FormatText(std::string_view fmt, std::span<const FormatArg> args, size_t maxBytes) {
    std::string out;
    size_t next = 0;
    auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };

    size_t i = 0;
    while (i < fmt.size()) {
        char c = fmt[i];
        if (c != '%') {
            // Copy a double-byte character whole so that its trail byte is never read as '%'.
            if (IsSjisLeadByte(static_cast<uint8_t>(c)) && i + 1 < fmt.size()) {
                out.append(fmt.substr(i, 2));
                i += 2;
            } else {
                out.push_back(c);
                ++i;
            }
            continue;
        }
        size_t start = i++;
        std::string flags;
        while (i < fmt.size() && std::string_view("-+ #0").find(fmt[i]) != std::string_view::npos)
            flags.push_back(fmt[i++]);
        bool missing = false;
        // Reads a width or precision. A '*' takes the next argument; a negative value adds the '-'
        // flag and uses its magnitude. Digits accumulate with a cap at kMaxField, so "%9999d" gets
        // width 512. When neither is there it returns false and leaves value untouched, so a bare
        // '.' keeps precision 0.
        auto number = [&](int& value) -> bool {
            if (i < fmt.size() && fmt[i] == '*') {
                ++i;
                const FormatArg* a = take();
                if (!a) return missing = true, false;
                int64_t v = AsInt(*a);
                if (v < 0) {
                    flags.push_back('-');
                    v = -v;
                }
                value = static_cast<int>(std::min<int64_t>(v, kMaxField));
                return true;
            }
            bool any = false;
            int64_t v = 0;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                v = std::min<int64_t>(v * 10 + (fmt[i++] - '0'), kMaxField);
                any = true;
            }
            if (any) value = static_cast<int>(v);
            return any;
        };
        int width = -1, precision = -1;
        number(width);
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            precision = 0;
            number(precision);
        }
        // Length modifiers only tell the C size of the argument; typed arguments make them moot.
        while (i < fmt.size()) {
            if (fmt[i] == 'h' || fmt[i] == 'l' || fmt[i] == 'L' || fmt[i] == 'q' || fmt[i] == 'j' ||
                fmt[i] == 'z' || fmt[i] == 't') {
                ++i;
            } else if (fmt.substr(i, 3) == "I64" || fmt.substr(i, 3) == "I32") {
                i += 3;
            } else {
                break;
            }
        }
        if (i >= fmt.size()) {
            out.append(fmt.substr(start));
            break;
        }
        char conv = fmt[i++];
        if (conv == '%') {
            out.push_back('%');
            continue;
        }
        // The spec is rebuilt from the parsed parts only, so the format's own length modifiers
        // never reach snprintf.
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);

        const FormatArg* a = nullptr;
        // Only known conversions take an argument, so "%y" uses up nothing and is copied as "%y".
        if (!missing && std::string_view("diuxXocsfFeEgGpaA").find(conv) != std::string_view::npos) a = take();
        if (!a) {
            out.append(fmt.substr(start, i - start));  // unknown conversion or no argument left
            continue;
        }
        char buf[kMaxField * 2 + 64];
        int n = 0;
        switch (conv) {
            case 'd':
            case 'i': n = std::snprintf(buf, sizeof buf, (spec + PRId64).c_str(), AsInt(*a)); break;
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                // A 32-bit C argument shows its low 32 bits; keep that for values that fit.
                int64_t v = AsInt(*a);
                // Example: -1 lies in the 32-bit range, so %x shows ffffffff, as a 32-bit C
                // argument would; 4294967296 lies outside it and shows all 64 bits as 100000000.
                uint64_t u = (v >= INT32_MIN && v <= UINT32_MAX) ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v);
                const char* len = conv == 'u' ? PRIu64 : conv == 'x' ? PRIx64 : conv == 'X' ? PRIX64 : PRIo64;
                n = std::snprintf(buf, sizeof buf, (spec + len).c_str(), u);
                break;
            }
            case 'p': n = std::snprintf(buf, sizeof buf, "%08" PRIX64, static_cast<uint64_t>(AsInt(*a))); break;
            case 'c': {
                // A text argument gives its first byte, or nothing when it is empty; a number
                // gives its value cast to char.
                if (a->kind == FormatArg::Kind::Text) {
                    out.append(a->s.substr(0, 1));
                } else {
                    out.push_back(static_cast<char>(AsInt(*a)));
                }
                continue;
            }
            case 's': {
                std::string text;
                // A number passed to %s is written with std::to_string, so a float shows six
                // decimals. Precision is a byte limit that never splits a double-byte character,
                // padding counts bytes, and the '0' flag has no effect.
                if (a->kind == FormatArg::Kind::Text) {
                    text.assign(a->s);
                } else if (a->kind == FormatArg::Kind::Int) {
                    text = std::to_string(a->i);
                } else {
                    text = std::to_string(a->f);
                }
                if (precision >= 0) text.resize(SjisCutLength(text, static_cast<size_t>(precision)));
                size_t pad = width > 0 && static_cast<size_t>(width) > text.size() ? width - text.size() : 0;
                bool left = flags.find('-') != std::string::npos;
                if (!left) out.append(pad, ' ');
                out += text;
                if (left) out.append(pad, ' ');
                continue;
            }
            default: n = std::snprintf(buf, sizeof buf, (spec + conv).c_str(), AsFloat(*a)); break;
        }
        // snprintf returns the length it wanted, which can exceed the buffer, so only the bytes
        // actually written are appended.
        if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
        if (out.size() > maxBytes + 4096) break;  // enough: the rest would be cut anyway
    }
    out.resize(SjisCutLength(out, maxBytes));
    return out;
}

}  // namespace kr
