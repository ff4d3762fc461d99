#pragma once
// The assignment operators of LET and of integer arguments: an argument record stores the
// operator's position in this table (0 is a plain "="). Texts take "=" and "+=" only.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kr::lang {

inline constexpr std::array<std::string_view, 9> kAssignOperators = {"=",  "+=", "-=", "*=", "/=",
                                                                    "%=", "&=", "|=", "^="};
inline constexpr uint8_t kAssignSet = 0;
inline constexpr uint8_t kAssignAdd = 1;
static_assert(kAssignOperators[kAssignSet] == "=" && kAssignOperators[kAssignAdd] == "+=");

// The code of the operator spelled `text`, or none.
constexpr std::optional<uint8_t> AssignOperatorCode(std::string_view text) {
    for (size_t i = 0; i < kAssignOperators.size(); ++i)
        if (kAssignOperators[i] == text) return static_cast<uint8_t>(i);
    return std::nullopt;
}

}  // namespace kr::lang
