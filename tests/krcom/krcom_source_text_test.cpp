// Source text krcom must not misread: every line ending (LF, CR LF, a lone CR) and bytes that
// are neither UTF-8 nor Shift-JIS, which are reported with their place instead of replaced.
#include <gtest/gtest.h>

#include "krcom/run_game.h"
#include "test_support.h"

namespace kr {
namespace {

TEST(KrcomSourceText, EveryLineEndingCompilesTheSame) {
    for (const char* eol : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(eol)));
        std::string script = std::string("INT a = 0, b = 0\n*SYSTEM_START\na = 5\nIF a == 5\n    b = 7\nENDIF\nEND\n");
        std::string converted;
        for (char c : script) converted += c == '\n' ? std::string(eol) : std::string(1, c);
        test::GameOptions options;
        options.frames = 2;
        auto run = test::RunGame(converted, options);
        ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
        EXPECT_EQ(test::VarInts(run.vars, 1001), std::vector<int64_t>{7});
    }
}

TEST(KrcomSourceText, InvalidBytesAreReportedWithTheirPlace) {
    struct Case {
        const char* what;
        std::string source;
        const char* error;
    } cases[] = {
        {"a broken sequence in a UTF-8 file", "STR s = \"\"\n*SYSTEM_START\ns = \"日本\xFF語\"\nEND\n",
         "main.krs:3:8: error: byte 0xFF is not valid UTF-8"},
        {"a cut sequence after the mark", "\xEF\xBB\xBFSTR s = \"\"\r\n*SYSTEM_START\r\ns = \"\xE6\x97\"\r\nEND\r\n",
         "main.krs:3:6: error: byte 0xE6 is not valid UTF-8"},
        {"a byte of neither", "STR s = \"\"\r*SYSTEM_START\rs = \"\x82\xA0\xFD\"\rEND\r",
         "main.krs:3:7: error: byte 0xFD is neither UTF-8 nor Shift-JIS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        auto run = test::CompileGame(dir.path(), {{"main.krs", c.source}});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
}

TEST(KrcomSourceText, ShiftJisSourcesStillCompile) {
    // "あ" and the half-width "ｱ" in Shift-JIS, with a lone-CR file.
    test::GameOptions options;
    options.frames = 2;
    auto run = test::RunGame("STR s = \"\"\r*SYSTEM_START\rs = \"\x82\xA0\xB1\"\rEND\r", options);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(test::VarValues(run.vars, 1000), "\"あｱ\"");
}

}  // namespace
}  // namespace kr
