// The error catalogue against its users: the engine's built-in texts and the arguments that
// the range checks pass with their errors.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/engine.h"
#include "lang/error_catalogue.h"
#include "lang/range_checks.h"
#include "platform/system.h"

namespace kr::lang {
namespace {

const ErrorRow* Row(int number) {
    for (const ErrorRow& row : ErrorCatalogue())
        if (row.number == number) return &row;
    return nullptr;
}

int Directives(std::string_view text) {
    int n = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '%') n += text[++i] != '%' ? 1 : 0;
    return n;
}

TEST(ErrorCatalogue, TheEngineCarriesOnlyTheTextsMarkedBuiltIn) {
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    const Engine engine{*platform};  // built-in texts only: no krbin\kre.kbn read
    const ErrorState& noGameTexts = engine.errors;
    int builtIn = 0, written = 0;
    for (const ErrorRow& row : ErrorCatalogue()) {
        SCOPED_TRACE(row.number);
        const std::string text = ErrorText(noGameTexts, row.number);
        if (row.use == ErrorUse::Game) {
            EXPECT_NE(text, Utf8ToCp932(row.utf8)) << "a text only the game's kre.kbn carries";
        } else {
            EXPECT_EQ(text, Utf8ToCp932(row.utf8));
            ++builtIn;
        }
        written += WrittenToGame(row) ? 1 : 0;
    }
    // The texts needed before krbin\kre.kbn is read: memory, file and pack errors.
    for (int number : {100010, 104010, 104060, 104100, 106010, 901050}) {
        ASSERT_NE(Row(number), nullptr) << number;
        EXPECT_EQ(Row(number)->use, ErrorUse::Both) << number;
    }
    EXPECT_GE(builtIn, 16);
    EXPECT_LE(written, 256) << "krbin\\kre.kbn holds at most 256 texts";
}

// Each check reports its errors with the arguments its kind passes: command, argument, the
// value as two halves, then the bounds its text shows.
TEST(ErrorCatalogue, RangeCheckErrorsTakeTheArgumentsTheirChecksPass) {
    for (const RangeCheckRow& check : kRangeChecks) {
        SCOPED_TRACE(std::string(check.name));
        int above = 0, below = 0;
        switch (check.kind) {
            case RangeKind::None: continue;
            case RangeKind::AtLeast: below = 5; break;
            case RangeKind::Color: above = below = 4; break;
            case RangeKind::WindowNumber: above = 5, below = 4; break;
            default: above = below = 6; break;
        }
        if (above) {
            ASSERT_NE(Row(check.error), nullptr);
            EXPECT_EQ(Directives(Row(check.error)->utf8), above);
        }
        ASSERT_NE(Row(check.errorBelow), nullptr);
        EXPECT_EQ(Directives(Row(check.errorBelow)->utf8), below);
    }
}

}  // namespace
}  // namespace kr::lang
