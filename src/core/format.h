#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace kr {

// One typed argument of a printf-style format. Game-supplied formats (error texts) are
// outside input: the formatter consumes arguments only from the list it was given and
// converts between kinds instead of reinterpreting memory.
struct FormatArg {
    enum class Kind : uint8_t { Int, Float, Text };
    Kind kind = Kind::Int;
    int64_t i = 0;
    double f = 0;
    std::string_view s;

    FormatArg(std::string_view v) : kind(Kind::Text), s(v) {}
    FormatArg(const char* v) : kind(Kind::Text), s(v ? std::string_view(v) : std::string_view()) {}
    FormatArg(const std::string& v) : kind(Kind::Text), s(v) {}
    FormatArg(double v) : kind(Kind::Float), f(v) {}
    FormatArg(float v) : kind(Kind::Float), f(v) {}
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
    FormatArg(T v) : kind(Kind::Int), i(static_cast<int64_t>(v)) {}
};

// Formats `format` (printf directives: flags, width, precision including `*`, length
// modifiers h/hh/l/ll/I64/z, conversions d i u x X o c s f F e E g G p %) with `args`.
// A directive without an argument left is written out literally. The result is cut to at
// most `maxBytes` bytes, never inside a Shift-JIS double-byte character.
std::string FormatText(std::string_view format, std::span<const FormatArg> args,
                       size_t maxBytes = SIZE_MAX);

inline std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args,
                              size_t maxBytes = SIZE_MAX) {
    return FormatText(format, std::span<const FormatArg>(args.begin(), args.size()), maxBytes);
}

}  // namespace kr
