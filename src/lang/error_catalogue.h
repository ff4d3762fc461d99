#pragma once
// The error catalogue: every numbered error with its text (UTF-8), and which of them the
// engine carries built in (the texts it needs before or without krbin\kre.kbn) and which
// krcom writes into krbin\kre.kbn. Also the C run-time error texts of krbin\krc.kbn.
#include <cstdint>
#include <span>
#include <string_view>

namespace kr::lang {

enum class ErrorUse : uint8_t {
    Engine,  // built into the engine only
    Game,    // written into krbin\kre.kbn only
    Both,    // built in and written
};

struct ErrorRow {
    int number;
    ErrorUse use;
    const char* utf8;  // printf-style; the arguments the engine passes are noted per row
};

// Every row, in ascending number order.
std::span<const ErrorRow> ErrorCatalogue();
// Whether the engine carries the row's text built in.
constexpr bool BuiltIntoEngine(const ErrorRow& row) {
    return row.use != ErrorUse::Game;
}
// Whether krcom writes the row into krbin\kre.kbn.
constexpr bool WrittenToGame(const ErrorRow& row) {
    return row.use != ErrorUse::Engine;
}

// The text of a number that neither krbin\kre.kbn nor the built-in texts know.
inline constexpr const char* kUnknownErrorText =
    "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";
// The header a report with a script location starts with (file name, line).
inline constexpr const char* kErrorLocationFormat = "[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n";

inline constexpr int kErrnoTextCount = 37;
// The messages of C run-time error numbers 0 to 36 that krbin\krc.kbn carries, indexed by
// the host C library's errno (what a failed save reports).
std::span<const std::string_view> ErrnoTexts();

}  // namespace kr::lang
