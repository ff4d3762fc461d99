// The typed printf formatter, numbered error texts and reports, and the configuration file.
#include <gtest/gtest.h>

#include "core/format.h"
#include "engine/engine.h"
#include "platform/system.h"
#include "vm/config.h"

namespace kr {
namespace {

// A mismatched type is converted: 12 prints under %s, and 'abc' gives 0 under %d. %u shows -1 as
// its 32-bit unsigned value. A directive without an argument, an unknown conversion and a trailing
// lone % all stay as written.
TEST(FormatText, DirectivesAndTypedArguments) {
    struct Case {
        std::string_view format;
        std::vector<FormatArg> args;
        std::string expected;
    };
    // '%*d' takes its width from the first argument. A width of 99999999 is capped so the field is
    // 512 characters: 511 spaces and the digit.
    const std::vector<Case> cases = {
        {"plain", {}, "plain"},
        {"%d%%", {FormatArg(42)}, "42%"},
        {"[%5d|%-4d|%05d]", {FormatArg(7), FormatArg(3), FormatArg(-12)}, "[    7|3   |-0012]"},
        {"%u %x %X", {FormatArg(-1), FormatArg(255), FormatArg(48879)}, "4294967295 ff BEEF"},
        {"%I64d %lld", {FormatArg(INT64_MIN), FormatArg(INT64_MAX)}, "-9223372036854775808 9223372036854775807"},
        {"%s and %s", {FormatArg("text"), FormatArg(12)}, "text and 12"},   // a number where text is asked
        {"%d", {FormatArg("abc")}, "0"},                                     // text where a number is asked
        {"%.3s|%6s", {FormatArg("abcdef"), FormatArg("ab")}, "abc|    ab"},
        {"%.2f %g", {FormatArg(3.14159), FormatArg(0.5)}, "3.14 0.5"},
        {"%d %d %s", {FormatArg(1)}, "1 %d %s"},                           // missing arguments stay as written
        {"%*d", {FormatArg(4), FormatArg(9)}, "   9"},
        {"%*d", {FormatArg(4)}, "%*d"},
        {"%c%c", {FormatArg(65), FormatArg("BC")}, "AB"},
        {"%n%q", {FormatArg(1)}, "%n%q"},                                  // unknown conversions are text
        {"%99999999d", {FormatArg(1)}, std::string(511, ' ') + "1"},        // widths are capped
        {"end %", {}, "end %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatText(c.format, std::span<const FormatArg>(c.args)), c.expected) << c.format;
}

// The third argument limits the result in bytes. With 4, 'a' plus one two-byte character is 3
// bytes and a second would make 5, so it stops there. A limit of 2 leaves only 'a'.
TEST(FormatText, CutsOnCharacterBoundaries) {
    // "あ" is 0x82 0xA0: a cut at an odd length must not split it.
    std::string text = "a";
    for (int i = 0; i < 10; ++i) text += "\x82\xA0";
    EXPECT_EQ(FormatText(text, {}, 4), "a\x82\xA0");
    EXPECT_EQ(FormatText(text, {}, 5), "a\x82\xA0\x82\xA0");
    EXPECT_EQ(FormatText("%s", {FormatArg(text)}, 2), "a");
}

// Writes 16 zero header bytes with the count stored little-endian at offsets 8 to 11. Each entry
// then follows as its number in 4 little-endian bytes, its text and a zero byte. The count is
// written as given, so it can disagree with the entries.
std::vector<uint8_t> ErrorFile(const std::vector<std::pair<uint32_t, std::string>>& entries, uint32_t count) {
    std::vector<uint8_t> f(16, 0);
    for (int i = 0; i < 4; ++i) f[8 + i] = static_cast<uint8_t>(count >> (8 * i));
    for (const auto& [n, t] : entries) {
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(n >> (8 * i)));
        f.insert(f.end(), t.begin(), t.end());
        f.push_back(0);
    }
    return f;
}

// platform is declared first, so it is built before the engine that takes a reference to it and
// destroyed after it.
struct ErrorFixture {
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};
};

// Before any file is parsed, a built-in text answers 100010, and an unknown number gets text
// containing the internal-error message. After parsing, the file's texts win for their numbers,
// while 104060 keeps its built-in text.
TEST(NumberedErrors, TextsFromTheGameElseBuiltInElseInternal) {
    ErrorFixture f;
    // Before krbin\kre.kbn: built-in texts, else the internal-error text.
    EXPECT_EQ(Cp932ToUtf8(ErrorText(f.engine.errors, 100010)), "メモリ不足です。");
    EXPECT_NE(Cp932ToUtf8(ErrorText(f.engine.errors, 555555)).find("エラー文字列の指定ミスです。"), std::string::npos);

    ASSERT_EQ(ParseErrorTexts(f.engine.errors, ErrorFile({{555555, "game text %d"}, {100010, "own"}}, 2)), 0);
    EXPECT_EQ(ErrorText(f.engine.errors, 555555), "game text %d");
    EXPECT_EQ(ErrorText(f.engine.errors, 100010), "own");
    EXPECT_EQ(Cp932ToUtf8(ErrorText(f.engine.errors, 104060)), "[%s]ファイルが\n存在しません。");

    // Malformed files are refused whole and leave the loaded table alone.
    EXPECT_EQ(ParseErrorTexts(f.engine.errors, ErrorFile({{1, "x"}}, 2)), -1);   // fewer entries than counted
    EXPECT_EQ(ParseErrorTexts(f.engine.errors, ErrorFile({}, 257)), -1);         // more than the table holds
    auto unterminated = ErrorFile({{1, "x"}}, 1);
    unterminated.pop_back();
    EXPECT_EQ(ParseErrorTexts(f.engine.errors, unterminated), -1);
    // Five bytes are shorter than the 16-byte header.
    EXPECT_EQ(ParseErrorTexts(f.engine.errors, std::vector<uint8_t>(5, 0)), -1);
    EXPECT_EQ(ErrorText(f.engine.errors, 555555), "game text %d");
}

// EngineError returns -1 with or without stop. Only stop sets quitRequested and records
// firstStopNumber. A report without stop sets errorShown but leaves stopReported false.
TEST(NumberedErrors, StopSetsQuitForGoodAndTheDialogShowsOnce) {
    ErrorFixture f;
    ASSERT_EQ(ParseErrorTexts(f.engine.errors, ErrorFile({{500001, "first %s %d"}, {500002, "second"}}, 2)), 0);
    EXPECT_EQ(EngineError(f.engine, 500001, false, {FormatArg("x")}), -1);
    EXPECT_FALSE(f.engine.core.quitRequested.get());
    EXPECT_TRUE(f.engine.errors.errorShown);
    EXPECT_FALSE(f.engine.errors.stopReported);

    EXPECT_EQ(EngineError(f.engine, 500002, true), -1);
    EXPECT_TRUE(f.engine.core.quitRequested.get());
    EXPECT_EQ(f.engine.errors.firstStopNumber, 500002);
    // A later report without stop never clears the pending quit.
    EngineError(f.engine, 500001, false);
    EXPECT_TRUE(f.engine.core.quitRequested.get());
    EXPECT_EQ(f.engine.errors.errorLine, 1);
    EXPECT_FALSE(f.engine.errors.hasErrorFile);
}

// The file name from the location callback is full of % directives and must appear verbatim in
// stderr and in errorFile. Only the game text 'value %d' is formatted, with 7.
TEST(NumberedErrors, ScriptLocationIsNeverAFormat) {
    ErrorFixture f;
    ASSERT_EQ(ParseErrorTexts(f.engine.errors, ErrorFile({{500003, "value %d"}}, 1)), 0);
    f.engine.errors.currentLocation = [](std::string& file, int& line) {
        file = "evil%s%n.txt";
        line = 12;
        return true;
    };
    testing::internal::CaptureStderr();
    ScriptError(f.engine, 500003, true, {FormatArg(7)});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error 500003:"), std::string::npos) << err;
    EXPECT_NE(err.find("evil%s%n.txt"), std::string::npos) << err;
    EXPECT_NE(err.find("12 行目"), std::string::npos) << err;
    EXPECT_NE(err.find("value 7"), std::string::npos) << err;
    EXPECT_EQ(f.engine.errors.errorFile, "evil%s%n.txt");
    EXPECT_EQ(f.engine.errors.errorLine, 12);
}

// Sets preferLooseWhenPacked to 1 on every config. A nonzero cut removes that many bytes from the
// end of the serialized data.
std::string ConfigBytes(int32_t w, int32_t h, int32_t thread, std::string title, size_t cut = 0) {
    EngineConfig c;
    c.screenWidth = w;
    c.screenHeight = h;
    c.tickOnThread = thread;
    c.title = std::move(title);
    c.preferLooseWhenPacked = 1;
    std::string bytes = SerializeConfiguration(c);
    if (cut) bytes.resize(bytes.size() - cut);
    return bytes;
}

TEST(Configuration, ParseAndRefuse) {
    struct Case {
        const char* what;
        std::string bytes;
        int error;
    };
    // Byte 76 is overwritten with 129, and 129 bytes are appended so the data is present. The
    // title is still refused with 901000, the same code as a title cut short.
    std::string longTitle = ConfigBytes(640, 480, 0, "");
    longTitle[76] = static_cast<char>(129);  // claims 129 bytes
    longTitle += std::string(129, 'x');
    // Accepted sizes include 128x16, 8192x8192 and 0x0 for the desktop size. Width 100, height 15,
    // width 8193, width 0 alone and thread switch 2 give 901020, as do a short header and an empty
    // file.
    const Case cases[] = {
        {"plain", ConfigBytes(640, 480, 0, "Game"), 0},
        {"desktop size", ConfigBytes(0, 0, 0, "Game"), 0},
        {"smallest", ConfigBytes(128, 16, 1, "Game"), 0},
        {"largest", ConfigBytes(8192, 8192, 0, "Game"), 0},
        {"width 100", ConfigBytes(100, 480, 0, "Game"), 901020},
        {"height 15", ConfigBytes(640, 15, 0, "Game"), 901020},
        {"width 8193", ConfigBytes(8193, 480, 0, "Game"), 901020},
        {"only width 0", ConfigBytes(0, 480, 0, "Game"), 901020},
        {"thread switch 2", ConfigBytes(640, 480, 2, "Game"), 901020},
        {"title of 129 bytes", longTitle, 901000},
        {"title cut short", ConfigBytes(640, 480, 0, "Game", 2), 901000},
        {"header cut short", std::string(40, '\0'), 901020},
        {"empty file", std::string(), 901020},
    };
    for (const Case& c : cases) {
        EngineConfig config;
        std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(ParseConfiguration(bytes, config), c.error) << c.what;
        EXPECT_EQ(config.loaded, c.error == 0) << c.what;
    }
    EngineConfig config;
    std::string bytes = ConfigBytes(1280, 720, 1, "");
    ASSERT_EQ(ParseConfiguration({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, config), 0);
    // An empty title is stored as one space. A 1280x720 screen gives a 2048x1024 texture.
    EXPECT_EQ(config.title, " ") << "an empty title becomes one space";
    EXPECT_EQ(config.screenWidth, 1280);
    EXPECT_EQ(config.tickOnThread, 1);
    EXPECT_EQ(config.preferLooseWhenPacked, 1);
    EXPECT_EQ(config.textureWidth, 2048);
    EXPECT_EQ(config.textureHeight, 1024);
}

// The parsed fields are compared only when parsing succeeds. frames is -1 when --frames is absent.
TEST(CommandLine, Options) {
    struct Case {
        std::vector<const char*> argv;
        bool ok;
        std::string gameDir;
        bool headless;
        int64_t frames;
        size_t gameArgs;
    };
    // '/krcfg', '/nosuchswitchfolder' and '/info' count as game arguments, while '/tmp' and
    // '/no/such/folder' become the game folder. After '--', even '--headless' is a game argument.
    // --frames refuses a missing value, '12x' and '-1'.
    const Case cases[] = {
        {{"krengine"}, true, "", false, -1, 0},
        {{"krengine", "game", "--headless", "--frames", "120"}, true, "game", true, 120, 0},
        {{"krengine", "/tmp", "/krcfg"}, true, "/tmp", false, -1, 1},
        {{"krengine", "/no/such/folder"}, true, "/no/such/folder", false, -1, 0},
        {{"krengine", "/nosuchswitchfolder"}, true, "", false, -1, 1},
        {{"krengine", "/info"}, true, "", false, -1, 1},
        {{"krengine", "game", "--", "--headless"}, true, "game", false, -1, 1},
        {{"krengine", "--frames"}, false, "", false, -1, 0},
        {{"krengine", "--frames", "12x"}, false, "", false, -1, 0},
        {{"krengine", "--frames", "-1"}, false, "", false, -1, 0},
        {{"krengine", "--bogus"}, false, "", false, -1, 0},
        {{"krengine", "--screenshot"}, false, "", false, -1, 0},
    };
    auto host = CreateHostServices();
    for (const Case& c : cases) {
        EngineOptions o;
        std::string problem = ParseCommandLine(*host, static_cast<int>(c.argv.size()), c.argv.data(), o);
        EXPECT_EQ(problem.empty(), c.ok) << c.argv.back() << ": " << problem;
        if (!c.ok) continue;
        EXPECT_EQ(o.gameDir, c.gameDir) << c.argv.back();
        EXPECT_EQ(o.headless, c.headless) << c.argv.back();
        EXPECT_EQ(o.frames, c.frames) << c.argv.back();
        EXPECT_EQ(o.gameArgs.size(), c.gameArgs) << c.argv.back();
    }
}

// --date takes a real moment as YYYY-MM-DDTHH:MM:SS; anything else is refused by name.
TEST(CommandLine, StartDate) {
    struct Case {
        const char* value;  // null: the option without a value
        bool ok;
        LocalTime expected;
    };
    // The initialiser order is year, month, dayOfWeek, day, then the time fields, so {2024, 2, 4,
    // 29, ...} is Thursday 29 February. Refused values include impossible dates, second 60, year
    // 0, a one-digit month, a space instead of T, missing seconds, a trailing Z and a sign.
    const Case cases[] = {
        {"2024-02-29T23:59:59", true, {2024, 2, 4, 29, 23, 59, 59, 0}},
        {"2000-01-01T00:00:00", true, {2000, 1, 6, 1, 0, 0, 0, 0}},
        {"0001-01-01T00:00:00", true, {1, 1, 1, 1, 0, 0, 0, 0}},
        {"9999-12-31T23:59:59", true, {9999, 12, 5, 31, 23, 59, 59, 0}},
        {"2023-02-29T00:00:00", false, {}},  // not a leap year
        {"1900-02-29T00:00:00", false, {}},  // a century that is not a leap year
        {"2024-04-31T00:00:00", false, {}},
        {"2024-13-01T00:00:00", false, {}},
        {"2024-00-10T00:00:00", false, {}},
        {"2024-01-00T00:00:00", false, {}},
        {"2024-01-01T24:00:00", false, {}},
        {"2024-01-01T23:60:00", false, {}},
        {"2024-01-01T23:59:60", false, {}},
        {"0000-01-01T00:00:00", false, {}},
        {"2024-1-01T00:00:00", false, {}},
        {"2024-01-01 00:00:00", false, {}},
        {"2024-01-01T00:00", false, {}},
        {"2024-01-01T00:00:00Z", false, {}},
        {"+024-01-01T00:00:00", false, {}},
        {"tomorrow", false, {}},
        {nullptr, false, {}},
    };
    auto host = CreateHostServices();
    for (const Case& c : cases) {
        std::vector<const char*> argv{"krengine", "--headless", "--date"};
        if (c.value) argv.push_back(c.value);
        EngineOptions o;
        std::string problem = ParseCommandLine(*host, static_cast<int>(argv.size()), argv.data(), o);
        std::string what = c.value ? c.value : "(no value)";
        EXPECT_EQ(problem.empty(), c.ok) << what << ": " << problem;
        // Every refusal must name --date and the expected pattern, and must leave startDate empty.
        if (!c.ok) {
            EXPECT_NE(problem.find("--date"), std::string::npos) << what;
            EXPECT_NE(problem.find("YYYY-MM-DDTHH:MM:SS"), std::string::npos) << what;
            EXPECT_FALSE(o.startDate.has_value()) << what;
            continue;
        }
        ASSERT_TRUE(o.startDate.has_value()) << what;
        const LocalTime& d = *o.startDate;
        // Comparing two vectors checks all eight fields in one assertion, with milliseconds 0 in
        // every accepted case.
        EXPECT_EQ(std::vector<int>({d.year, d.month, d.day, d.dayOfWeek, d.hour, d.minute, d.second, d.milliseconds}),
                  std::vector<int>({c.expected.year, c.expected.month, c.expected.day, c.expected.dayOfWeek,
                                    c.expected.hour, c.expected.minute, c.expected.second, c.expected.milliseconds}))
            << what;
    }
}

}  // namespace
}  // namespace kr
